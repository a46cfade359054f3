#include "dosfs/prompt.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/console.h"

namespace koldar {
namespace {

struct PromptRun {
  int result = -1;
  std::string out;
};

std::string drain(int fd) {
  std::string text;
  char buffer[512];
  for (;;) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) break;  // end of a pipe, or EIO once the pty's child is gone
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

int wait_result(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Asks in a child whose standard input is a pipe holding input; the child's
// console writes Shift-JIS unconverted so texts compare byte for byte.
PromptRun prompt_from_pipe(const std::string& input, const char* format, const char* argument) {
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    close(in[0]), close(in[1]), close(out[0]), close(out[1]);
    console_set_raw_sjis(true);
    _exit(confirm_prompt(format, argument, 'Y'));
  }
  close(in[0]);
  close(out[1]);
  if (!input.empty() && write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) ADD_FAILURE();
  close(in[1]);
  PromptRun run;
  run.out = drain(out[0]);
  close(out[0]);
  run.result = wait_result(pid);
  return run;
}

TEST(ConfirmPrompt, AnswersFromAPipe) {
  struct Row {
    std::string input;
    int result;
    std::string out;
  };
  const std::vector<Row> rows = {
      {"\r", 2, "Go? \n"},  // a piped line end is no Enter: nothing was answered
      {"y", 1, "Go? y\n"},
      {"Y", 1, "Go? Y\n"},
      {"n", 0, "Go? n\n"},
      {"N", 0, "Go? N\n"},
      {"q", 2, "Go? q\n"},
      {"Q", 2, "Go? Q\n"},
      {"a", 3, "Go? a\n"},
      {"A", 3, "Go? A\n"},
      {"xn", 0, "Go? x\nGo? n\n"},
      {" y", 1, "Go?  \nGo? y\n"},
      {std::string("\0A", 2), 3, "Go? \nGo? A\n"},  // an extended key whose code is 0x41
      {"\ny\n", 1, "Go? y\n"},                      // the line feed of a piped line is no key
      {"\r\n\r\nn\r\n", 0, "Go? n\n"},              // nor the carriage return before it
      {"\xB1n", 0, "Go? \xB1\nGo? n\n"},            // half-width katakana
      {"\x82\x59y", 1, "Go? \x82\x59\nGo? y\n"},    // its second byte 0x59 is no "Y"
      {"\x82\x59", 2, "Go? \x82\x59\nGo? \n"},
      {"", 2, "Go? \n"},  // end of input: quit, never a default
      {"xx", 2, "Go? x\nGo? x\nGo? \n"},
  };
  for (const Row& row : rows) {
    PromptRun run = prompt_from_pipe(row.input, "Go? ", nullptr);
    EXPECT_EQ(run.result, row.result) << row.out;
    EXPECT_EQ(run.out, row.out);
  }
}

// Three questions in a row, each answer 0-3 in two bits of the exit code.
int three_answers_from_pipe(const std::string& input) {
  int in[2];
  if (pipe(in) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    close(in[0]), close(in[1]);
    const int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    int answers = 0;
    for (int i = 0; i < 3; ++i) answers |= confirm_prompt("Go? ", nullptr, 'Y') << (2 * i);
    _exit(answers);
  }
  close(in[0]);
  if (!input.empty() && write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) ADD_FAILURE();
  close(in[1]);
  return wait_result(pid);
}

// Piped answers one a line (yes Y | ...), with DOS line ends, or as a
// stream of keys answer one question each.
TEST(ConfirmPrompt, PipedAnswersOneALineOrAsAStreamOfKeys) {
  constexpr int YNY = 1 | 0 << 2 | 1 << 4;
  for (const char* input : {"Y\nN\nY\n", "Y\r\nN\r\nY\r\n", "YNY", "y\n\nn\n\ny"})
    EXPECT_EQ(three_answers_from_pipe(input), YNY) << input;
  EXPECT_EQ(three_answers_from_pipe("Y\n"), 1 | 2 << 2 | 2 << 4);  // then the end of input: Q
}

TEST(ConfirmPrompt, FormatsTheQuestion) {
  struct Row {
    const char* format;
    const char* argument;
    std::string out;
  };
  const Row rows[] = {
      {"ファイル(%s)が存在します。上書きしますか。([Y]/N/Q ) : ", "C:\\\x95\x5C\\A%s%d.TXT",
       "ファイル(C:\\\x95\x5C\\A%s%d.TXT)が存在します。上書きしますか。([Y]/N/Q ) : y\n"},
      {"出力ディスクの空き容量がありません。終了しますか。([Y]/N/Q ) : ", "D:\\OUT\\",
       "出力ディスクの空き容量がありません。終了しますか。([Y]/N/Q ) : y\n"},
      {"100%% of %s, then %s ", "X", "100% of X, then %s y\n"},
      {"100%s as it is %% ", nullptr, "100%s as it is %% y\n"},
  };
  for (const Row& row : rows) {
    PromptRun run = prompt_from_pipe("y", row.format, row.argument);
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(run.out, row.out);
  }
}

// On a terminal a cursor key arrives as a zero and its code: the question
// comes again for each, and the next typed key answers.
TEST(ConfirmPrompt, CursorKeyOnATerminalAsksAgain) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios settings;
  ASSERT_EQ(tcgetattr(slave, &settings), 0);
  settings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  ASSERT_EQ(tcsetattr(slave, TCSANOW, &settings), 0);
  const std::string keys = "\x1B[An";
  ASSERT_EQ(write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  pid_t pid = fork();
  if (pid == 0) {
    close(master);
    dup2(slave, 0);
    dup2(slave, 1);
    close(slave);
    console_set_raw_sjis(true);
    _exit(confirm_prompt("Go? ", nullptr, 'Y'));
  }
  close(slave);
  std::string out = drain(master);
  close(master);
  EXPECT_EQ(wait_result(pid), 0);
  EXPECT_EQ(out, "Go? \nGo? \nGo? n\n");
}

}  // namespace
}  // namespace koldar
