#include "qualifier/lexer.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/status.h"
#include "base/token.h"
#include "platform/console.h"
#include "qualifier/qualifier.h"

namespace koldar {

namespace {

// The switch character lives in a string of its own so that the rows for it
// can point at it and follow lex_set_chars.
char switch_string[2] = "/";
char path_separator = '\\';

LexHandler callbacks[7] = {};  // slots 1 to 6; 0 is unused

struct QuoteFlags {
  bool opened = false;
  bool closed = false;
};
QuoteFlags quote;

int call_slot(int slot, const char* token, char ch) {
  LexHandler function = callbacks[slot];
  return function != nullptr ? function(token, ch) : 1;
}

bool goes_on(int r) { return r == 1 || r == STS_NORMAL || r == 2; }

// The delimiter set: the switch character, then ( , + ) = blank tab quote.
std::string full_delimiters() {
  std::string set(1, switch_string[0]);
  set.append("(,+)= \t'");
  return set;
}

constexpr LexState BUILTIN_STATES[4] = {{0, 6}, {6, 5}, {11, 6}, {17, 6}};

constexpr LexRow BUILTIN_ROWS[23] = {
    // 0: between items, parameter words
    {switch_string, 1, lex_param_check, lex_param_value},
    {" ", 0, lex_param_check, lex_param_value},
    {"\t", 0, lex_param_check, lex_param_value},
    {",", 0, lex_param_check, lex_param_value},
    {"+", 0, lex_param_check, lex_param_value},
    {"", -1, lex_param_check, lex_param_value},
    // 1: a qualifier name was read
    {"=", 2, lex_qual_name, lex_qual_extra},
    {switch_string, 1, lex_qual_name, lex_qual_extra},
    {" ", 0, lex_qual_name, lex_qual_extra},
    {"\t", 0, lex_qual_name, lex_qual_extra},
    {"", -1, lex_qual_name, lex_qual_extra},
    // 2: after "="
    {"(", 3, lex_value_open, lex_qual_value},
    {" ", 0, lex_value_open, lex_qual_value},
    {"\t", 0, lex_value_open, lex_qual_value},
    {switch_string, 1, lex_value_open, lex_qual_value},
    {"", -1, lex_value_open, lex_qual_value},
    {"'", 3, lex_value_open, lex_qual_value},
    // 3: inside "(...)" or a quoted value
    {",", 3, lex_value_next, lex_qual_value},
    {"+", 3, lex_value_next, lex_qual_value},
    {" ", 3, lex_value_next, lex_qual_value},
    {"\t", 3, lex_value_next, lex_qual_value},
    {")", 0, lex_value_next, lex_qual_value},
    {"'", 0, lex_value_next, lex_qual_value},
};

}  // namespace

void lex_set_chars(char switch_char, char separator) {
  switch_string[0] = switch_char;
  path_separator = separator;
}

void lex_get_chars(char* switch_char, char* separator) {
  if (switch_char != nullptr) *switch_char = switch_string[0];
  if (separator != nullptr) *separator = path_separator;
}

void lex_set_callback(LexHandler function, int mode) {
  if (mode < 1 || mode > 6) {
    console_write(CON_ERR, "Invaild Set mode");
    std::exit(0);
  }
  callbacks[mode] = function;
}

void lex_clear_callbacks() {
  for (LexHandler& slot : callbacks) slot = nullptr;
}

int lex_param_check(const char* token, char ch) {
  if (token[0] == '\0' && (ch == switch_string[0] || ch == ' ' || ch == '\0')) return 2;
  return call_slot(1, token, ch);
}

int lex_qual_name(const char* token, char ch) {
  if (token[0] == '\0') return STS_INVOPT;
  return call_slot(2, token, ch);
}

int lex_value_open(const char* token, char ch) {
  if (token[0] != '\0') return call_slot(3, token, ch);
  if (ch == '(' || ch == '\'') return 1;
  return STS_SYNTAX;
}

int lex_value_next(const char* token, char ch) {
  // Inside parentheses a quote can only open a quoted value, which the list
  // syntax does not allow; only the quote that closes a quoted value is good.
  if (ch == '\'' && !quote.closed) return STS_SYNTAX;
  if (token[0] != '\0') return call_slot(3, token, ch);
  if (ch == '\'') return 1;
  return STS_SYNTAX;
}

int lex_param_value(const char* token, char ch) { return token[0] != '\0' ? call_slot(4, token, ch) : 1; }

int lex_qual_extra(const char* token, char ch) { return token[0] != '\0' ? call_slot(5, token, ch) : 1; }

int lex_qual_value(const char* token, char ch) { return token[0] != '\0' ? call_slot(6, token, ch) : 1; }

int cmd_lex(const LexState* states, const LexRow* rows, const char* text) {
  std::size_t length = std::strlen(text);
  if (length > QUAL_TEXT_LIMIT) return STS_OVER;
  std::vector<char> work(text, text + length + 1);
  // The tokenizer holds its position between calls; when the work buffer
  // goes away the position is parked on a static empty text, so a later
  // call without a text can only see the end.
  struct ParkTokenizer {
    ~ParkTokenizer() {
      static char end_of_text[1] = "";
      next_token(end_of_text, "", nullptr, nullptr);
    }
  } park;
  quote = QuoteFlags{};
  char used_switch = switch_string[0];
  std::string delimiters = full_delimiters();
  int state = 0;
  char ch = '\0';
  char* token = next_token(work.data(), delimiters.c_str(), &ch, nullptr);
  for (;;) {
    const LexState& current = states[state];
    const LexRow* row = nullptr;
    for (std::uint16_t i = 0; i < current.row_count; ++i) {
      const LexRow& candidate = rows[current.first_row + i];
      if (candidate.delimiter[0] == ch) {
        row = &candidate;
        break;
      }
    }
    if (row == nullptr) return ch == '=' ? STS_NONEVALUE : STS_SYNTAX;
    if (ch == '\'') {
      if (!quote.opened)
        quote.opened = true;
      else
        quote.closed = true;
    }
    int r = row->check != nullptr ? row->check(token, ch) : 1;
    if ((r == 1 || r == STS_NORMAL) && row->action != nullptr) r = row->action(token, ch);
    if (!goes_on(r)) return r;
    if (row->next_state < 0) return 1;
    // Past the end every token is empty; a table that does not stop there
    // would loop for ever.
    if (ch == '\0') return STS_SYNTAX;
    state = row->next_state;
    if (quote.opened && !quote.closed) {
      delimiters = "'";
    } else if (quote.opened && quote.closed) {
      quote = QuoteFlags{};
      used_switch = switch_string[0];
      delimiters = full_delimiters();
    } else if (used_switch != switch_string[0]) {
      used_switch = switch_string[0];
      delimiters = full_delimiters();
    }
    token = next_token(nullptr, delimiters.c_str(), &ch, nullptr);
  }
}

int cmd_parse_text(const char* text) {
  lex_set_chars('/', '\\');
  return cmd_lex(BUILTIN_STATES, BUILTIN_ROWS, text);
}

}  // namespace koldar
