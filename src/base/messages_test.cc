#include "base/messages.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/console.h"
#include "testing/host_files.h"

namespace koldar {
namespace {

struct FormatCase {
  std::uint16_t code;
  const char* facility;
  int nargs;
  std::vector<std::string> args;
  const char* line;
};

std::string format_with(const FormatCase& c) {
  std::string line;
  switch (c.args.size()) {
    case 0:
      msg_format(&line, c.code, c.facility, c.nargs, {});
      break;
    case 1:
      msg_format(&line, c.code, c.facility, c.nargs, {c.args[0]});
      break;
    default:
      msg_format(&line, c.code, c.facility, c.nargs, {c.args[0], c.args[1]});
      break;
  }
  return line;
}

TEST(MsgFormat, BuildsTheWholeLine) {
  const FormatCase cases[] = {
      {STS_SYNTAX, "KOLDAR", 0, {}, "%KOLDAR-E-SYNTAX, 区切り記号の指定が正しくない。\n"},
      {STS_OVER, "KOLDAR", 0, {}, "%KOLDAR-F-OVER, 作業域が確保できません。\n"},
      {STS_NOPARAM, "KOLDAR", 0, {}, "%KOLDAR-E-NOPARAM, パラメータがありません。\n"},
      {STS_DEFAULTED, "KOLDAR", 0, {}, "%KOLDAR-F-NOMESSAGE, -No Message : Sts : 4101\n"},
      {STS_NORMAL, "KOLDAR", 0, {}, "%KOLDAR-F-NOMESSAGE, -No Message : Sts : 4097\n"},
      {0x2000, "EXCLUDE", 0, {}, "%EXCLUDE-F-NOMESSAGE, -No Message : Sts : 8192\n"},
      {STS_ABSENT, "KOLDAR", 0, {}, "%KOLDAR-E-ABSENT, キーワード( %s ) の指定が正しくありません。\n"},
      {STS_ABSENT, "KOLDAR", 1, {"CONF"}, "%KOLDAR-E-ABSENT, キーワード( CONF ) の指定が正しくありません。\n"},
      {STS_IGNORE, "KOLDAR", 2, {"/UNSFX", "/EXEC"}, "%KOLDAR-W-IGNORE, (/UNSFX) は、(/EXEC)と同時に指定できない。\n"},
      {STS_ASSUMED, "KOLDAR", 1, {"/EXEC"}, "%KOLDAR-I-ASSUMED, オプション(/EXEC) が指定されたものと仮定する。\n"},
      {STS_NOTOPEND, "KOLDAR", 1, {"A.RSP"}, "%KOLDAR-E-NOTOPEND, ファイル名( A.RSP) がオープンできませんでした。\n"},
      {STS_INVDIRECTORY, "KOLDAR", 0, {}, "%KOLDAR-E-INVDIRECTORY,  ディレクトリィの指定が正しくありません。\n"},
      {STS_INVFILE, "EXCLUDE", 1, {"*.C"}, "%EXCLUDE-E-INVFILE,  ファイル名の指定が正しくありません。\n"},
      {STS_NOT_CRE_DIRECTORY, "KOLDAR", 1, {"D:\\OUT\\表"},
       "%KOLDAR-E-NOT_CRE_DIRECTORY,  ディレクトリィ(D:\\OUT\\表)が作成できませんでした。\n"},
      // A null facility drops the prefix of a found code only.
      {STS_SYNTAX, nullptr, 0, {}, "SYNTAX, 区切り記号の指定が正しくない。\n"},
      {STS_DEFAULTED, nullptr, 0, {}, "%-F-NOMESSAGE, -No Message : Sts : 4101\n"},
      // Fewer arguments than placeholders: the rest stay as written, and
      // nargs never reaches beyond the arguments passed.
      {STS_IGNORE, "KOLDAR", 1, {"/UNSFX", "/EXEC"}, "%KOLDAR-W-IGNORE, (/UNSFX) は、(%s)と同時に指定できない。\n"},
      {STS_IGNORE, "KOLDAR", 2, {"/UNSFX"}, "%KOLDAR-W-IGNORE, (/UNSFX) は、(%s)と同時に指定できない。\n"},
      // An argument is never read as a format.
      {STS_NOTENV, "KOLDAR", 1, {"%s%n%%"}, "%KOLDAR-E-NOTENV, 環境変数( %s%n%% )がみつかりません。\n"},
  };
  for (const FormatCase& c : cases) EXPECT_EQ(format_with(c), c.line) << c.code;
}

TEST(MsgFormat, EveryMessageIsOneLine) {
  for (std::uint16_t code = 0x1000; code <= 0x1020; ++code) {
    std::string line;
    msg_format(&line, code, "KOLDAR", 0, {});
    EXPECT_EQ(line.find('\n'), line.size() - 1) << code;
    EXPECT_EQ(line.rfind("%KOLDAR-", 0), 0u) << code;
  }
}

TEST(MsgFormat, LongArgumentsAreKeptWhole) {
  std::string name(400, 'N');
  std::string line;
  msg_format(&line, STS_NOTOPEND, "KOLDAR", 1, {name});
  EXPECT_EQ(line, "%KOLDAR-E-NOTOPEND, ファイル名( " + name + ") がオープンできませんでした。\n");
}

TEST(MsgCompose, UsesTheGivenSeverityAndText) {
  std::string line;
  msg_compose(&line, "KOLDAR", "I", "HELLO, %s and %s.\n", 2, {"A", "B"});
  EXPECT_EQ(line, "%KOLDAR-I-HELLO, A and B.\n");
  msg_compose(&line, "KOLDAR", "W", "RAW, 100%s\n", 0, {"X"});
  EXPECT_EQ(line, "%KOLDAR-W-RAW, 100%s\n");
}

class ConsoleCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    console_set_sink([this](ConsoleStream stream, std::string_view text) {
      written.emplace_back(stream, std::string(text));
    });
  }
  void TearDown() override { console_set_sink({}); }
  std::vector<std::pair<ConsoleStream, std::string>> written;
};

TEST_F(ConsoleCapture, ReportAndEmitWriteOneLineToTheErrorStream) {
  msg_report(STS_IGNORE, "KOLDAR", 2, "/UNSFX", std::string("/EXEC"));
  msg_emit("KOLDAR", "E", "OWN, text\n", 0, {});
  using Written = std::vector<std::pair<ConsoleStream, std::string>>;
  EXPECT_EQ(written, (Written{{CON_ERR, "%KOLDAR-W-IGNORE, (/UNSFX) は、(/EXEC)と同時に指定できない。\n"},
                              {CON_ERR, "%KOLDAR-E-OWN, text\n"}}));
}

TEST_F(ConsoleCapture, RefusalIsOneLineNamingTheSubjectAndTheReason) {
  msg_refusal("KOLDAR", "C:\\SRC\\A.LZH", msg_over_limit("command line", 9, "words", 8, "passed"));
  msg_refusal("KOLDAR", "D:\\" HYO_SJIS, "cannot be entered");
  using Written = std::vector<std::pair<ConsoleStream, std::string>>;
  EXPECT_EQ(written, (Written{{CON_ERR, "KOLDAR: C:\\SRC\\A.LZH: command line has 9 words; at most 8 can be passed\n"},
                              {CON_ERR, "KOLDAR: D:\\" HYO_SJIS ": cannot be entered\n"}}));
}

// A name in a message, from an archive or a directory, is one piece of
// its line: it can neither end the line nor send the terminal a sequence.
TEST_F(ConsoleCapture, NamesInMessagesHoldNoControlByte) {
  const std::string evil = "C:\\E\x1B[2J\a\r\n.LZH";
  msg_report(STS_NOT_CRE_DIRECTORY, "KOLDAR", 1, evil);
  msg_refusal("KOLDAR", evil, "its member \"B\x1B]0;x\a\r\nC\" is too deep");
  using Written = std::vector<std::pair<ConsoleStream, std::string>>;
  EXPECT_EQ(written, (Written{{CON_ERR, "%KOLDAR-E-NOT_CRE_DIRECTORY,  ディレクトリィ(C:\\E?[2J???.LZH)が作成できませんでした。\n"},
                              {CON_ERR, "KOLDAR: C:\\E?[2J???.LZH: its member \"B?]0;x???C\" is too deep\n"}}));
}

}  // namespace
}  // namespace koldar
