#include "dosfs/measure.h"

#include <gtest/gtest.h>

#include <string>

namespace koldar {
namespace {

struct PatternRow {
  std::string pattern;
  int result;
  int name_length, name_kind, extension_length, extension_kind;
};

TEST(MeasurePattern, NameAndExtensionParts) {
  const PatternRow rows[] = {
      {"AB??.C*", 0, 4, WILD_ONE, 3, WILD_STAR},
      {"[AB]?.TXT", 1, 2, WILD_ONE, 4, WILD_NONE},
      {"README", 0, 6, WILD_NONE, 1, WILD_NONE},
      {"*.*", 0, 1, WILD_STAR, 2, WILD_STAR},
      {"A.[TX]XT", 1, 1, WILD_NONE, 4, WILD_ONE},
      {"*[AB].LZH", 1, 2, WILD_STAR, 4, WILD_NONE},
      {"A.B.C", 0, 1, WILD_NONE, 4, WILD_NONE},  // the extension runs from the first dot
      // ー is 0x81 0x5B: its second byte is no "[".
      {"ーー.TXT", 0, 4, WILD_NONE, 4, WILD_NONE},
      {"表[AB].X", 1, 1, WILD_ONE, 2, WILD_NONE},  // a double-byte character beside a set adds nothing
  };
  for (const PatternRow& row : rows) {
    std::uint16_t name_length = 99, extension_length = 99;
    std::uint8_t name_kind = 99, extension_kind = 99;
    EXPECT_EQ(measure_pattern(row.pattern, &name_length, &name_kind, &extension_length, &extension_kind), row.result)
        << row.pattern;
    EXPECT_EQ(name_length, row.name_length) << row.pattern;
    EXPECT_EQ(name_kind, row.name_kind) << row.pattern;
    EXPECT_EQ(extension_length, row.extension_length) << row.pattern;
    EXPECT_EQ(extension_kind, row.extension_kind) << row.pattern;
  }
}

TEST(MeasurePattern, OpenSetsAndOverlongPatternsAreRefused) {
  std::uint16_t length = 0;
  std::uint8_t kind = 0;
  for (const std::string& pattern : {std::string("AB[C"), std::string("A.[B"), std::string(130, 'A')})
    EXPECT_EQ(measure_pattern(pattern, &length, &kind, &length, &kind), -1) << pattern;
  EXPECT_EQ(measure_pattern(std::string(129, 'A'), &length, &kind, &length, &kind), 0);
}

struct PartRow {
  std::string part;
  bool with_set;
  int length, kind;
};

TEST(MeasurePart, LengthAndKind) {
  const PartRow rows[] = {
      {"*A?", false, 3, WILD_STAR},  // the scan ends at the star
      {"A?*", false, 3, WILD_STAR},  {"A?", false, 2, WILD_ONE},     {"", false, 0, WILD_NONE},
      {"表?", false, 3, WILD_ONE},   {"\x81*", false, 2, WILD_NONE},  // "*" as a second byte
      {"[AB]C", true, 2, WILD_ONE},  {"[A]*[B]", true, 3, WILD_STAR}, {"表[A]", true, 1, WILD_ONE},
  };
  for (const PartRow& row : rows) {
    std::uint16_t length = 99;
    std::uint8_t kind = 99;
    if (row.with_set)
      measure_set_part(row.part, &length, &kind);
    else
      measure_part(row.part, &length, &kind);
    EXPECT_EQ(length, row.length) << row.part;
    EXPECT_EQ(kind, row.kind) << row.part;
  }
}

TEST(MeasureNameExt, MeasuresTheStandardSplit) {
  const PatternRow rows[] = {
      {"C:\\DIR\\AB?.TXT", 0, 3, WILD_ONE, 4, WILD_NONE},
      {"README", 0, 6, WILD_NONE, 0, WILD_NONE},
      {"VERYLONGNAME.*", 0, 8, WILD_NONE, 2, WILD_STAR},
      {"D.IR\\A.B.C", 0, 3, WILD_NONE, 2, WILD_NONE},
  };
  for (const PatternRow& row : rows) {
    std::uint16_t name_length = 99, extension_length = 99;
    std::uint8_t name_kind = 99, extension_kind = 99;
    measure_name_ext(row.pattern, &name_length, &name_kind, &extension_length, &extension_kind);
    EXPECT_EQ(name_length, row.name_length) << row.pattern;
    EXPECT_EQ(name_kind, row.name_kind) << row.pattern;
    EXPECT_EQ(extension_length, row.extension_length) << row.pattern;
    EXPECT_EQ(extension_kind, row.extension_kind) << row.pattern;
  }
}

}  // namespace
}  // namespace koldar
