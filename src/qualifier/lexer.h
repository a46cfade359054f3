// The command-line lexer: a state machine over delimiter characters. A
// tokenizer hands it the text up to the next delimiter; the current state's
// rows say which delimiters are allowed, which handlers run and which state
// follows. The handlers call six numbered callback slots that the qualifier
// library fills.
#ifndef KOLDAR_QUALIFIER_LEXER_H_
#define KOLDAR_QUALIFIER_LEXER_H_

#include <cstdint>

namespace koldar {

// Handlers and callbacks: 1 or STS_NORMAL go on, 2 goes on without the
// row's action, anything else stops the parse with that value.
using LexHandler = int (*)(const char* token, char ch);

struct LexState {
  std::uint16_t first_row;
  std::uint16_t row_count;
};

struct LexRow {
  const char* delimiter;  // its first character selects the row; "" = end of text
  std::int16_t next_state;  // -1 = stop
  LexHandler check;
  LexHandler action;
};

// Runs the built-in tables with '/' and '\'. 1 or the stopping status.
int cmd_parse_text(const char* text);
// 1 when a stopping row is reached, else the first stopping value of a
// handler, STS_SYNTAX or STS_NONEVALUE. A text longer than the work buffer
// (QUAL_TEXT_LIMIT characters) is refused with STS_OVER.
int cmd_lex(const LexState* states, const LexRow* rows, const char* text);

void lex_set_chars(char switch_char, char path_separator);
void lex_get_chars(char* switch_char, char* path_separator);
// Modes 1 to 6 fill the slots; any other mode ends the process (status 0)
// after "Invaild Set mode" on the error stream.
void lex_set_callback(LexHandler function, int mode);
// Empties every slot.
void lex_clear_callbacks();

// The built-in handlers, for tables of other programs.
int lex_param_check(const char* token, char ch);
int lex_qual_name(const char* token, char ch);
int lex_value_open(const char* token, char ch);
int lex_value_next(const char* token, char ch);
int lex_param_value(const char* token, char ch);
int lex_qual_extra(const char* token, char ch);
int lex_qual_value(const char* token, char ch);

}  // namespace koldar

#endif  // KOLDAR_QUALIFIER_LEXER_H_
