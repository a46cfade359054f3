// The qualifier library: a program declares its command-line vocabulary as a
// table of QualifierDef rows, parses one command text against it, and then
// asks qualifier by qualifier what was given.
#ifndef KOLDAR_QUALIFIER_QUALIFIER_H_
#define KOLDAR_QUALIFIER_QUALIFIER_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/status.h"

namespace koldar {

// The parser works on at most this many characters of command text.
constexpr std::size_t QUAL_TEXT_LIMIT = 256;
// The value buffers of the callers hold this many bytes with the NUL, so a
// value handed out is at most QUAL_VALUE_SIZE - 1 characters long.
constexpr std::size_t QUAL_VALUE_SIZE = 88;

struct ValueNode {
  ValueNode* next;
  std::string text;
  char delimiter;  // the character that ended the value in the command text
};

struct QualifierDef {
  const char* name;  // capitals; a null name ends the table
  std::uint8_t negatable;
  std::uint8_t list;
  std::uint8_t takes_value;
  std::uint8_t parameter;
  const char* default_value;
  // Run-time fields, zero in the constant table.
  std::uint8_t negated;
  std::uint8_t present;
  ValueNode* values;
  ValueNode* values_tail;
  ValueNode* cursor;
};

struct IndexEntry {
  QualifierDef* def;
  std::int16_t row;
};

// Parses text against table (used in place: parsing writes into its rows).
// STS_NORMAL, or the first error of the lexer; a text longer than
// QUAL_TEXT_LIMIT does not fit the work area and is refused whole with
// STS_OVER, never cut into a shorter command (the table is registered all
// the same, so the queries and qual_release work).
StatusCode qual_parse(QualifierDef* table, const char* text);
void qual_register(QualifierDef* table);
// 1, or STS_OVER with the index left empty.
int qual_build_index(QualifierDef* table);
StatusCode qual_lookup(const char* name, int* row);
StatusCode qual_present(const char* name);
// Copies the next value (or the default) into *value. A value longer than
// QUAL_VALUE_SIZE - 1 is refused with STS_INVVALUE and not handed out.
StatusCode qual_value(const char* name, std::string* value);
void qual_next_param(const QualifierDef* table, int* row);
int qual_append_value(QualifierDef* row, const char* text, char delimiter);
void qual_free_values(QualifierDef* row);
void qual_release();

// The number of rows before the null name.
int qual_row_count(const QualifierDef* table);

// The program's 21 rows and the null row; copy it to parse into it.
// Parameters fill INPUT first, then OUTPUT.
inline constexpr QualifierDef KOLDAR_QUALIFIERS[22] = {
    {"INPUT", 0, 1, 1, 1, nullptr, 0, 0, nullptr, nullptr, nullptr},
    {"OUTPUT", 0, 0, 1, 1, nullptr, 0, 0, nullptr, nullptr, nullptr},
    {"SINCE", 0, 0, 1, 0, "TODAY", 0, 0, nullptr, nullptr, nullptr},
    {"BEFORE", 0, 0, 1, 0, "TODAY", 0, 0, nullptr, nullptr, nullptr},
    {"EXCLUDE", 0, 1, 1, 0, nullptr, 0, 0, nullptr, nullptr, nullptr},
    {"SORT", 1, 1, 1, 0, "NAME", 0, 0, nullptr, nullptr, nullptr},
    {"CONF", 1, 1, 1, 0, "ALL", 0, 0, nullptr, nullptr, nullptr},
    {"HELP", 1, 0, 0, 0, nullptr, 0, 0, nullptr, nullptr, nullptr},
    {"?", 1, 0, 0, 0, nullptr, 0, 0, nullptr, nullptr, nullptr},
    {"MKDIR", 1, 0, 0, 0, nullptr, 0, 0, nullptr, nullptr, nullptr},
    {"COPY", 1, 0, 0, 0, nullptr, 0, 0, nullptr, nullptr, nullptr},
    {"IGNORE", 1, 0, 0, 0, nullptr, 0, 0, nullptr, nullptr, nullptr},
    {"INFOMATIONS", 1, 0, 0, 0, nullptr, 0, 0, nullptr, nullptr, nullptr},
    {"RECURSE", 1, 0, 0, 0, nullptr, 0, 0, nullptr, nullptr, nullptr},
    {"EMPTY", 1, 0, 0, 0, nullptr, 0, 0, nullptr, nullptr, nullptr},
    {"DOC", 1, 0, 0, 0, nullptr, 0, 0, nullptr, nullptr, nullptr},
    {"EXEC", 1, 0, 0, 0, nullptr, 0, 0, nullptr, nullptr, nullptr},
    {"UNSFX", 1, 0, 0, 0, nullptr, 0, 0, nullptr, nullptr, nullptr},
    {"QUIET", 1, 0, 0, 0, nullptr, 0, 0, nullptr, nullptr, nullptr},
    {"TOTAL", 1, 1, 1, 0, "ALL", 0, 0, nullptr, nullptr, nullptr},
    {"GTOTAL", 1, 1, 1, 0, "ALL", 0, 0, nullptr, nullptr, nullptr},
    {nullptr, 0, 0, 0, 0, nullptr, 0, 0, nullptr, nullptr, nullptr},
};

}  // namespace koldar

#endif  // KOLDAR_QUALIFIER_QUALIFIER_H_
