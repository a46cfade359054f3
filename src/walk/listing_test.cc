#include "walk/listing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>

#include "platform/dos.h"
#include "walk/settings.h"

namespace koldar {
namespace {

DirEntry entry(const char* name, std::uint16_t date = 0, std::uint16_t time = 0,
               std::uint32_t size = 0, std::uint8_t attribute = ATTR_ARCHIVE) {
  DirEntry e;
  std::strncpy(e.name, name, sizeof e.name - 1);
  e.date = date;
  e.time = time;
  e.size = size;
  e.attribute = attribute;
  return e;
}

SortKeys keys(std::initializer_list<std::uint16_t> codes) {
  SortKeys k;
  for (std::uint16_t code : codes) k.keys[k.count++] = code;
  return k;
}

int sign_of(int value) { return (value > 0) - (value < 0); }

TEST(CompareEntries, OrdersByTheKeyList) {
  struct Case {
    const char* what;
    SortKeys keys;
    DirEntry a, b;
    int expected;  // sign of compare(a, b)
  };
  const Case cases[] = {
      {"underscore 0x5F after Z", keys({SORT_NAME}), entry("_A"), entry("ZZ"), 1},
      {"lead byte after ASCII", keys({SORT_NAME}), entry("\x95\x5C"), entry("ZZZ"), 1},
      {"RNAME reverses", keys({SORT_RNAME}), entry("A"), entry("B"), 1},
      {"no extension first under EXT", keys({SORT_EXT}), entry("README"), entry("A.BAT"), -1},
      {"no extension first under REXT", keys({SORT_REXT}), entry("README"), entry("A.BAT"), -1},
      {"REXT reverses extensions", keys({SORT_REXT}), entry("A.BAT"), entry("A.COM"), 1},
      {"two without extension fall through", keys({SORT_EXT, SORT_NAME}), entry("B"), entry("A"), 1},
      {"TIME: same day by time word", keys({SORT_TIME}), entry("A", 100, 5), entry("B", 100, 4), 1},
      {"TIME: date first", keys({SORT_TIME}), entry("A", 99, 9), entry("B", 100, 0), -1},
      {"RTIME newest first", keys({SORT_RTIME}), entry("A", 99), entry("B", 100), 1},
      {"SIZE then NAME", keys({SORT_SIZE, SORT_NAME}), entry("B", 0, 0, 7), entry("A", 0, 0, 7), 1},
      {"RSIZE largest first", keys({SORT_RSIZE}), entry("A", 0, 0, 1), entry("B", 0, 0, 0xFFFFFFFF), 1},
      {"DIR is neutral", keys({SORT_DIR, SORT_NAME}),
       entry("A"), entry("B", 0, 0, 0, ATTR_DIRECTORY), -1},
      {"no keys: equal", keys({}), entry("A"), entry("B"), 0},
      {"unknown code skipped", keys({12, SORT_NAME}), entry("B"), entry("A"), 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sign_of(compare_entries_by(c.keys, c.a, c.b)), c.expected) << c.what;
  }
}

TEST(WalkConfigure, FindsTheGroupingKey) {
  struct Case {
    SortKeys keys;
    bool present;
    int direction;
  };
  const Case cases[] = {
      {keys({SORT_TIME, SORT_RDIR}), true, -1},
      {keys({SORT_DIR, SORT_NAME}), true, 1},
      {keys({SORT_NAME, SORT_TIME}), false, 1},
  };
  for (const Case& c : cases) {
    walk_configure(true, c.keys, nullptr, nullptr, nullptr, 0, "KOLDAR");
    EXPECT_EQ(walk_settings().grouping_present, c.present);
    EXPECT_EQ(walk_settings().grouping_direction, c.direction);
    EXPECT_FALSE(walk_settings().since_present);
    EXPECT_TRUE(walk_settings().exclusions.empty());
  }
  walk_reset_settings();
}

TEST(GroupDirectories, MovesDirectoriesKeepingEachGroupsOrder) {
  walk_configure(true, keys({SORT_RDIR, SORT_NAME}), nullptr, nullptr, nullptr, 0, "KOLDAR");
  Listing listing = {entry("A"), entry("Y", 0, 0, 0, ATTR_DIRECTORY), entry("B"),
                     entry("X", 0, 0, 0, ATTR_DIRECTORY)};
  group_directories(&listing, -1);
  std::string order;
  for (const DirEntry& e : listing) order += e.name;
  EXPECT_EQ(order, "ABXY");
  group_directories(&listing, 1);
  order.clear();
  for (const DirEntry& e : listing) order += e.name;
  EXPECT_EQ(order, "XYAB");
  walk_reset_settings();
}

}  // namespace
}  // namespace koldar
