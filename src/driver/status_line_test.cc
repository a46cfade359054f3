#include "driver/status_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/console.h"

namespace koldar {
namespace {

TEST(StatusText, FitsTheColumnsItIsGiven) {
  RunCounters counters;
  counters.dirs_searched = 12;
  counters.files_done = 340;
  counters.archives_expanded = 25;
  const std::string counts = "Directories 12  Files 340  Expanded 25  ";  // 40 bytes
  struct Row {
    std::string place;
    std::size_t columns;
    std::string line;
  } rows[] = {
      {"C:\\SRC\\GAMES\\", 79, counts + "C:\\SRC\\GAMES\\"},
      {"C:\\SRC\\GAMES\\", 53, counts + "C:\\SRC\\GAMES\\"},
      // The place loses its beginning, up to a backslash where there is one.
      {"C:\\SRC\\GAMES\\", 52, counts + "...\\GAMES\\"},
      {"C:\\SRC\\GAMES\\", 50, counts + "...\\GAMES\\"},
      {"C:\\SRC\\GAMES\\", 49, counts + "...GAMES\\"},
      // A double-byte character is never cut: 表 (0x95 0x5C) ends the place.
      {"C:\\SRC\\\x95\x5C", 49, counts + "C:\\SRC\\\x95\x5C"},
      {"C:\\SRC\\\x95\x5C", 48, counts + "...\\\x95\x5C"},
      {"C:\\SRC\\\x95\x5C", 44, counts + "..."},
      {"C:\\SRC\\\x95\x5C", 43, counts + "..."},
      {"C:\\SRC\\\x95\x5C", 42, counts.substr(0, 42)},
      // Too narrow for the counts: the line loses its end.
      {"C:\\SRC\\", 20, "Directories 12  File"},
      {"C:\\SRC\\", 0, ""},
  };
  for (const Row& row : rows) {
    const std::string line = status_text(counters, row.place, row.columns);
    EXPECT_EQ(line, row.line) << row.columns;
    EXPECT_LE(line.size(), row.columns);
  }
}

// Drawn at once, then at most once in STATUS_INTERVAL_MS of the run's
// clock; erased before any other line and at the end; never when the run
// keeps no status line.
class StatusLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    console_set_sink([this](ConsoleStream stream, std::string_view text) {
      written.push_back((stream == CON_ERR ? "err " : "out ") + std::string(text));
    });
    config.status_line = true;
    state.status.clock = [this] { return now; };
  }
  void TearDown() override {
    status_end();
    console_set_sink({});
  }
  RunConfig config;
  RunState state;
  std::int64_t now = 1000;
  std::vector<std::string> written;
};

TEST_F(StatusLineTest, DrawnAtMostTenTimesASecondAndErasedBeforeOtherLines) {
  const std::string erase = "err \r\x1B[K";
  const auto drawn = [](const std::string& text) { return "err \r" + text + "\x1B[K"; };
  status_update(config, &state, "C:", "\\A\\");
  now += 50;
  state.counters.files_done = 1;
  status_update(config, &state, "C:", "\\B\\");  // too soon
  now += 49;
  status_update(config, &state, "C:", "\\C\\");  // still too soon
  now += 1;
  status_update(config, &state, "C:", "\\D\\");
  console_write(CON_OUT, "a line\n");
  console_write(CON_ERR, "another\n");  // nothing left to erase
  now += 100;
  state.counters.archives_expanded = 1;
  status_update(config, &state, "C:", "\\E\x1B[2J\a\r\n\\");  // its names pass console_shown
  console_status_erase();
  status_end();  // erased already
  const std::vector<std::string> expected = {
      drawn("Directories 0  Files 0  Expanded 0  C:\\A\\"),
      drawn("Directories 0  Files 1  Expanded 0  C:\\D\\"),
      erase,
      "out a line\n",
      "err another\n",
      drawn("Directories 0  Files 1  Expanded 1  C:\\E?[2J???\\"),
      erase,
  };
  EXPECT_EQ(written, expected);
}

TEST_F(StatusLineTest, NeverDrawnWhenTheRunKeepsNone) {
  config.status_line = false;
  for (int i = 0; i < 3; ++i, now += 1000) status_update(config, &state, "C:", "\\A\\");
  console_write(CON_OUT, "a line\n");
  status_end();
  EXPECT_EQ(written, std::vector<std::string>{"out a line\n"});
}

}  // namespace
}  // namespace koldar
