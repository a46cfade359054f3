#include "qualifier/qualifier.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "platform/sjis.h"
#include "qualifier/lexer.h"

namespace koldar {

namespace {

struct QualifierLibrary {
  QualifierDef* table = nullptr;
  std::vector<IndexEntry> index;
  QualifierDef* current = nullptr;  // the qualifier the lexer is filling
  int param_row = -1;
  int param_count = 0;
};
QualifierLibrary library;

// True when name begins with prefix, the ASCII letters compared without case
// and double-byte characters compared whole.
bool starts_with_nocase(std::string_view name, std::string_view prefix) {
  if (prefix.size() > name.size()) return false;
  std::size_t i = 0;
  while (i < prefix.size()) {
    std::size_t length = sjis_char_length(prefix, i);
    if (length == 2) {
      if (i + 1 >= name.size() || name[i] != prefix[i] || name[i + 1] != prefix[i + 1]) return false;
    } else if (ascii_upper(name[i]) != ascii_upper(prefix[i])) {
      return false;
    }
    i += length;
  }
  return true;
}

// Slot 1: a parameter word begins.
int on_param_start(const char*, char) {
  if (library.param_row < 0) return STS_SYNTAX;
  const QualifierDef& row = library.table[library.param_row];
  if (row.values != nullptr && row.list == 0) return STS_SYNTAX;
  return 1;
}

// Slot 2: a qualifier name, with its NO or cancel ("-") form.
int on_qual_name(const char* name, char ch) {
  enum class Form { PLAIN, NO, CANCEL } form = Form::PLAIN;
  if (ascii_upper(name[0]) == 'N' && ascii_upper(name[1]) == 'O') {
    form = Form::NO;
    name += 2;
  } else if (name[0] == '-') {
    form = Form::CANCEL;
    name += 1;
  }
  int row_number = 0;
  StatusCode found = qual_lookup(name, &row_number);
  if (found != STS_NORMAL) return found;
  QualifierDef* row = &library.table[row_number];
  library.current = row;
  switch (form) {
    case Form::NO:
      if (row->negatable == 0) return STS_NONEGAOPT;
      row->negated = 1;
      row->present = 0;
      break;
    case Form::PLAIN:
      row->present = 1;
      row->negated = 0;
      break;
    case Form::CANCEL:
      row->present = ch == '=' ? 1 : 0;
      row->negated = 0;
      qual_free_values(row);
      break;
  }
  return STS_NORMAL;
}

// Slot 3: a value is about to be stored for the current qualifier.
int on_value_check(const char*, char ch) {
  QualifierDef* row = library.current;
  if (row == nullptr) return STS_SYNTAX;
  if (row->negated != 0) return STS_NONEGAOPT;
  if (row->takes_value == 0) return STS_NONEVALUE;
  if (row->values != nullptr && row->list == 0) {
    if (ch != ' ' && ch != '\t') return STS_SYNTAX;
    qual_free_values(row);
  }
  return 1;
}

// Slot 4: a parameter word.
int on_param_value(const char* value, char ch) {
  if (library.param_row < 0) return STS_SYNTAX;
  QualifierDef* row = &library.table[library.param_row];
  int result = qual_append_value(row, value, ch);
  bool stays = (row->list != 0 && (ch == ',' || ch == '+')) || (library.param_count == 1 && ch == ' ');
  if (!stays) qual_next_param(library.table, &library.param_row);
  return result;
}

// Slot 6: a qualifier value.
int on_qual_value(const char* value, char ch) {
  if (library.current == nullptr) return STS_SYNTAX;
  return qual_append_value(library.current, value, ch);
}

}  // namespace

int qual_row_count(const QualifierDef* table) {
  int count = 0;
  while (table[count].name != nullptr) ++count;
  return count;
}

int qual_build_index(QualifierDef* table) {
  library.index.clear();
  library.param_count = 0;
  std::vector<IndexEntry> index;
  for (int row = 0; table[row].name != nullptr; ++row) {
    if (table[row].parameter != 0) ++library.param_count;
    index.push_back(IndexEntry{&table[row], static_cast<std::int16_t>(row)});
  }
  std::sort(index.begin(), index.end(),
            [](const IndexEntry& a, const IndexEntry& b) { return std::strcmp(a.def->name, b.def->name) < 0; });
  library.index = std::move(index);
  return 1;
}

void qual_next_param(const QualifierDef* table, int* row) {
  int next = *row + 1;
  for (; table[next].name != nullptr; ++next) {
    if (table[next].parameter != 0) {
      *row = next;
      return;
    }
  }
  *row = -1;
}

void qual_register(QualifierDef* table) {
  library.param_row = -1;
  library.table = table;
  library.current = nullptr;
  qual_build_index(table);
  qual_next_param(table, &library.param_row);
  lex_set_callback(on_param_start, 1);
  lex_set_callback(on_qual_name, 2);
  lex_set_callback(on_value_check, 3);
  lex_set_callback(on_param_value, 4);
  lex_set_callback(on_qual_value, 6);
}

StatusCode qual_parse(QualifierDef* table, const char* text) {
  qual_register(table);
  if (std::strlen(text) > QUAL_TEXT_LIMIT) return STS_OVER;
  int result = cmd_parse_text(text);
  return result == 1 ? STS_NORMAL : static_cast<StatusCode>(result);
}

StatusCode qual_lookup(const char* name, int* row) {
  std::string_view given(name);
  const std::vector<IndexEntry>& index = library.index;
  std::size_t found = 0;
  while (found < index.size() && !starts_with_nocase(index[found].def->name, given)) ++found;
  if (found == index.size()) return STS_INVOPT;
  const char first = index[found].def->name[0];
  for (std::size_t i = found + 1; i < index.size() && index[i].def->name[0] == first; ++i)
    if (starts_with_nocase(index[i].def->name, given)) return STS_AMBOPT;
  *row = index[found].row;
  return STS_NORMAL;
}

StatusCode qual_present(const char* name) {
  int row_number = 0;
  StatusCode found = qual_lookup(name, &row_number);
  if (found != STS_NORMAL) return found;
  QualifierDef& row = library.table[row_number];
  row.cursor = nullptr;
  if (row.values != nullptr) {
    row.cursor = row.values;
    return STS_PRESENT;
  }
  if (row.present != 0) return STS_PRESENT;
  if (row.negated != 0) return STS_NEGATED;
  if (row.default_value != nullptr) return STS_DEFAULTED;
  return STS_ABSENT;
}

StatusCode qual_value(const char* name, std::string* value) {
  int row_number = 0;
  StatusCode found = qual_lookup(name, &row_number);
  if (found != STS_NORMAL) return found;
  QualifierDef& row = library.table[row_number];
  ValueNode* node = row.cursor;
  if (node == nullptr) {
    if (row.default_value == nullptr) return STS_ABSENT;
    *value = row.default_value;
    return STS_DEFAULTED;
  }
  if (node->text.size() >= QUAL_VALUE_SIZE) return STS_INVVALUE;
  *value = node->text;
  if (node->next == nullptr) {
    row.cursor = nullptr;
    qual_free_values(&row);
    return STS_NORMAL;
  }
  row.cursor = node->next;
  return node->delimiter == '+' ? STS_CONCAT : STS_COMMA;
}

int qual_append_value(QualifierDef* row, const char* text, char delimiter) {
  ValueNode* node = new (std::nothrow) ValueNode{nullptr, std::string(text), delimiter};
  if (node == nullptr) return STS_OVER;
  if (row->values_tail != nullptr)
    row->values_tail->next = node;
  else
    row->values = node;
  row->values_tail = node;
  return 1;
}

void qual_free_values(QualifierDef* row) {
  ValueNode* node = row->values;
  while (node != nullptr) {
    ValueNode* next = node->next;
    delete node;
    node = next;
  }
  row->values = nullptr;
  row->values_tail = nullptr;
  row->cursor = nullptr;
}

void qual_release() {
  for (IndexEntry& entry : library.index) qual_free_values(entry.def);
  library.index.clear();
  library.table = nullptr;
  library.current = nullptr;
  library.param_row = -1;
  library.param_count = 0;
}

}  // namespace koldar
