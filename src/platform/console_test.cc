#include "platform/console.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace koldar {
namespace {

// Puts a pipe in place of a standard descriptor for the span of a test.
class PipedDescriptor {
 public:
  explicit PipedDescriptor(int fd) : fd_(fd), saved_(dup(fd)) {
    int ends[2];
    EXPECT_EQ(pipe(ends), 0);
    read_end_ = ends[0];
    write_end_ = ends[1];
    dup2(fd == STDIN_FILENO ? read_end_ : write_end_, fd);
  }
  ~PipedDescriptor() {
    dup2(saved_, fd_);
    ::close(saved_);
    ::close(read_end_);
    if (write_end_ >= 0) ::close(write_end_);
  }
  // The bytes written to an output so far.
  std::string drain() {
    std::string text;
    fcntl(read_end_, F_SETFL, O_NONBLOCK);
    char buffer[256];
    for (ssize_t got; (got = ::read(read_end_, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
    return text;
  }
  // Feeds an input and ends it.
  void feed(const std::string& text) {
    EXPECT_EQ(::write(write_end_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(write_end_);
    write_end_ = -1;
    dup2(saved_, saved_);
  }

 private:
  int fd_, saved_, read_end_, write_end_;
};

struct Captured {
  std::vector<std::pair<ConsoleStream, std::string>> writes;
  Captured() {
    console_set_sink([this](ConsoleStream stream, std::string_view text) { writes.emplace_back(stream, std::string(text)); });
  }
  ~Captured() { console_set_sink({}); }
};

TEST(Console, SinkReceivesShiftJisUnconverted) {
  Captured captured;
  console_printf(CON_OUT, "%s %d\n", "\x95\x5C", 42);
  console_write(CON_ERR, "%KOLDAR-E-X, text\n");
  ASSERT_EQ(captured.writes.size(), 2u);
  EXPECT_EQ(captured.writes[0], std::make_pair(CON_OUT, std::string("\x95\x5C 42\n")));
  EXPECT_EQ(captured.writes[1], std::make_pair(CON_ERR, std::string("%KOLDAR-E-X, text\n")));
}

TEST(Console, OutputIsUtf8AndJoinsSplitCharacters) {
  console_set_raw_sjis(false);
  PipedDescriptor out(STDERR_FILENO);
  console_write(CON_ERR, "A\x95");  // the trail byte comes with the next write
  console_write(CON_ERR, "\x5C" "B\n");
  EXPECT_EQ(out.drain(), "A\xE8\xA1\xA8" "B\n");
  console_set_raw_sjis(true);
  console_write(CON_ERR, "\x95\x5C\n");
  console_set_raw_sjis(false);
  EXPECT_EQ(out.drain(), "\x95\x5C\n");
}

TEST(Console, ArgumentsBecomeShiftJis) {
  console_set_raw_sjis(false);
  EXPECT_EQ(console_argument("\xE8\xA1\xA8.TXT"), "\x95\x5C.TXT");
  EXPECT_EQ(console_argument("\xF0\x9F\x98\x80"), "\xF0\x9F\x98\x80");  // kept, not lost
  console_set_raw_sjis(true);
  EXPECT_EQ(console_argument("\x95\x5C"), "\x95\x5C");
  console_set_raw_sjis(false);
}

// A name keeps no control byte and no byte that is not Shift-JIS, byte for
// byte; a text of lines keeps its line ends and tabs. A double-byte
// character whose second byte is a control-range value does not exist: its
// lead byte goes on its own.
TEST(Console, ShownTextsHoldNoControlByte) {
  struct Row {
    std::string text, name, lines;
  } rows[] = {
      {"A\x1B[2JB\aC\rD\nE.TXT", "A?[2JB?C?D?E.TXT", "A?[2JB?C?D\nE.TXT"},
      {"tab\there\r\nend\x7F", "tab?here??end?", "tab\there\nend?"},
      {std::string("nul\0byte", 8), "nul?byte", "nul?byte"},
      {"\x95\x5C\x83\x5C", "\x95\x5C\x83\x5C", "\x95\x5C\x83\x5C"},  // 表ソ: second bytes 0x5C
      {"\xB1\xDF", "\xB1\xDF", "\xB1\xDF"},                          // half-width kana
      {"\x80\xA0\xFD\xFE\xFF", "?????", "?????"},                     // no character at all
      {"\x81\x0A\x9B\x1B[0m", "????[0m", "?\n??[0m"},                 // a lead byte before a control
      {"end\x95", "end?", "end?"},                                    // a lead byte alone at the end
  };
  for (const Row& row : rows) {
    EXPECT_EQ(console_shown(row.text), row.name) << row.text;
    EXPECT_EQ(console_shown_lines(row.text), row.lines) << row.text;
  }
}

// Whatever a write holds, no control sequence reaches the terminal: the
// program's own line ends pass, every other control byte is '?', and so
// is every byte of the converted text that is no UTF-8 (a pair CP932 does
// not map is copied as its bytes by the conversion) or a C1 control.
TEST(Console, NoWriteReachesTheTerminalWithAControlSequence) {
  console_set_raw_sjis(false);
  PipedDescriptor out(STDERR_FILENO);
  console_write(CON_ERR, "a\x1B[2J\a\r\n\x85\x40 \x80\x9B\x1B" "b\tc\n");
  console_write_host(CON_ERR, "\xE8\xA1\xA8\xC2\x9B\x1B\n\xC2\xA0\xFF");  // 表, CSI, ESC, LF, NBSP, a stray byte
  console_line(CON_ERR, "x\ny");
  EXPECT_EQ(out.drain(), "a?[2J?\n?@ ???b\tc\n\xE8\xA1\xA8???\xC2\xA0?x?y\n");
  console_set_raw_sjis(true);
  console_write(CON_ERR, "\x1B\x95\x5C\x80\n");
  console_write_host(CON_ERR, "\x95\x5C\n");
  console_set_raw_sjis(false);
  EXPECT_EQ(out.drain(), "?\x95\x5C?\n\x95\x5C?");
}

// printf's own text passes; each %s is a name, whatever its width or
// precision, and a precision may end a text that has no NUL.
TEST(Console, PrintfShowsEveryStringArgument) {
  Captured captured;
  const char unterminated[] = {'\a', 'o', 'k', '\n'};
  console_printf(CON_OUT, "[%s|%-6s|%.3s|%.*s|%5s] %d %lu %llu %zu %c %02x %% %.1f\n", "a\x1B", "b\n", "c\r\ndef", 3,
                 unterminated, "\x95\x5C", -5, 7ul, 8ull, static_cast<std::size_t>(9), 'x', 10, 0.25);
  ASSERT_EQ(captured.writes.size(), 1u);
  EXPECT_EQ(captured.writes[0].second, "[a?|b?    |c??|?ok|   \x95\x5C] -5 7 8 9 x 0a % 0.2\n");
}

// Piped line ends (LF, CR LF, or a lone CR) are no keys.
TEST(Console, KeysFromAPipeAreEchoedAndEndInMinusOne) {
  Captured captured;
  PipedDescriptor in(STDIN_FILENO);
  in.feed("y\nN\r\n\r\rq\x1B");
  EXPECT_TRUE(console_key_available());
  std::vector<int> keys;
  for (int i = 0; i < 6; ++i) keys.push_back(console_read_key());
  EXPECT_EQ(keys, (std::vector<int>{'y', 'N', 'q', 0x1B, -1, -1}));
  ASSERT_EQ(captured.writes.size(), 3u);  // control keys are not echoed
  EXPECT_EQ(captured.writes[0].second, "y");
  EXPECT_EQ(captured.writes[1].second, "N");
  EXPECT_EQ(captured.writes[2].second, "q");
}

// A pseudo-terminal as standard input: keys arrive without Enter, and
// the terminal settings are back as they were after each key.
TEST(Console, TerminalKeysExtendedAndDoubleByte) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  int slave = ::open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  int saved = dup(STDIN_FILENO);
  dup2(slave, STDIN_FILENO);
  termios before{};
  tcgetattr(STDIN_FILENO, &before);
  const std::string typed = "y\x1B[A\xE8\xA1\xA8\x1B[3~\x1BOP";  // y, cursor up, 表, Delete, F1
  ASSERT_EQ(::write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  std::vector<int> keys;
  {
    Captured captured;
    EXPECT_TRUE(console_key_available());
    for (int i = 0; i < 9; ++i) keys.push_back(console_read_key());
    ASSERT_EQ(captured.writes.size(), 2u);
    EXPECT_EQ(captured.writes[0].second, "y");
    EXPECT_EQ(captured.writes[1].second, "\x95\x5C");
  }
  termios after{};
  tcgetattr(STDIN_FILENO, &after);
  dup2(saved, STDIN_FILENO);
  ::close(saved);
  ::close(slave);
  ::close(master);
  EXPECT_EQ(keys, (std::vector<int>{'y', 0, 72, 0x95, 0x5C, 0, 83, 0, 59}));
  EXPECT_EQ(after.c_lflag, before.c_lflag);
}

}  // namespace
}  // namespace koldar
