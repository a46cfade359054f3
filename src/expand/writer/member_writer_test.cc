#include "expand/writer/member_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace koldar {
namespace {

TEST(MemberWriterTest, SplitMemberNameKeepsDoubleByteCharactersWhole) {
  struct Case {
    std::string stored;
    bool utf8;
    std::vector<std::string> parts;
  };
  const Case cases[] = {
      {"A\\B/C.TXT", false, {"A", "B", "C.TXT"}},
      {"\x95\x5C.TXT", false, {"\x95\x5C.TXT"}},           // 表: 0x5C is its second byte
      {"DIR\\\x83\x5C\\F", false, {"DIR", "\x83\x5C", "F"}},  // ソ
      {"\\ABS", false, {"", "ABS"}},
      {"A\\\\B", false, {"A", "", "B"}},
      {"\xE8\xA1\xA8\\x", true, {"\xE8\xA1\xA8", "x"}},
      {"\x81/", false, {"\x81", ""}},  // a lead byte before "/" is no character
  };
  for (const Case& c : cases) {
    std::vector<NameComponent> parts = split_member_name(c.stored, c.utf8);
    std::vector<std::string> got;
    for (const NameComponent& part : parts) {
      got.push_back(part.bytes);
      EXPECT_EQ(part.utf8, c.utf8);
    }
    EXPECT_EQ(got, c.parts) << c.stored;
  }
}

}  // namespace
}  // namespace koldar
