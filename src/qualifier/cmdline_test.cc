#include "qualifier/cmdline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config.h"
#include "platform/console.h"
#include "testing/temp_drives.h"

namespace koldar {
namespace {

class CmdlineTest : public ::testing::Test {
 protected:
  CmdlineTest() {
    console_set_sink([this](ConsoleStream stream, std::string_view text) {
      (stream == CON_OUT ? out_ : err_).append(text);
    });
    config_reset();
  }
  ~CmdlineTest() override { console_set_sink({}); }

  // cmdline_build over "Z:\KOLDAR" and args, starting from defaults.
  int build(const std::vector<std::string>& args, const std::string& defaults = "") {
    std::vector<const char*> argv = {"Z:\\KOLDAR"};
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    text_ = CommandText{defaults, false};
    return cmdline_build(static_cast<int>(argv.size()), argv.data(), &text_);
  }

  testing::TempDrives drives_{"CZ"};
  CommandText text_;
  std::string out_;
  std::string err_;
};

TEST_F(CmdlineTest, ArgumentsFollowTheDefaults) {
  EXPECT_EQ(build({}, "/NOQUIET "), 1);
  EXPECT_EQ(text_.text, "/NOQUIET  ");
  EXPECT_EQ(build({"/A", "C:\\SRC", "D:\\OUT"}), 1);
  EXPECT_EQ(text_.text, " /A C:\\SRC D:\\OUT ");
}

struct ResponseCase {
  const char* name;
  std::string file;
  std::string text;  // the command text for /A @F.RSP /B
};

TEST_F(CmdlineTest, ResponseFiles) {
  const std::vector<ResponseCase> cases = {
      {"head lines", "/X\n/Y # comment\n", " /A /X /Y /B "},
      {"head only, sections ignored", "# intro\n/RECURSE\n[other]\n/EMPTY\n[koldar]\n/DOC\n", " /A /RECURSE /B "},
      {"first section named after the program",
       "[other]\n/EMPTY\n[KOLDAR]\n/DOC\n[koldar]\n/COPY\n", " /A /DOC /B "},
      {"a long comment is no head", "# " + std::string(300, 'c') + "\n[koldar]\n/DOC\n", " /A /DOC /B "},
      {"a name that begins with the base name", "[koldarx]\n/DOC\n", " /A /DOC /B "},
      {"no section of the program", "[other]\n/EMPTY\n", " /A /B "},
      {"no nesting", "@G.RSP\n/A @G.RSP\n", " /A /A @G.RSP /B "},
      {"parameters are not taken", "C:\\SRC\n  /INDENTED\n/X\n", " /A /X /B "},
      {"UTF-8 text", "/EXCLUDE=\xE8\xA1\xA8.TXT\n", " /A /EXCLUDE=\x95\x5C.TXT /B "},
      {"Shift-JIS text", "/EXCLUDE=\x95\x5C.TXT\n", " /A /EXCLUDE=\x95\x5C.TXT /B "},
      {"empty file", "", " /A /B "},
  };
  for (const ResponseCase& c : cases) {
    drives_.write_file('C', "F.RSP", c.file);
    EXPECT_EQ(build({"/A", "@F.RSP", "/B"}), 1) << c.name;
    EXPECT_EQ(text_.text, c.text) << c.name;
    EXPECT_EQ(err_, "") << c.name;
  }
}

// A line over 255 characters is read as pieces, each a line of its own;
// the line saying so carries the program's base name.
TEST_F(CmdlineTest, ResponseFileLongLineComesInPieces) {
  drives_.write_file('C', "F.RSP", "\n/X" + std::string(253, ' ') + "/Y\n/Z\n");
  const char* argv[] = {"Z:\\KTOOL.EXE", "@F.RSP"};
  text_ = CommandText{};
  EXPECT_EQ(cmdline_build(2, argv, &text_), 1);
  EXPECT_EQ(text_.text, " /X /Y /Z ");
  EXPECT_EQ(err_,
            "KTOOL: C:\\F.RSP: line 2 is longer than 255 characters; it is read as pieces of at most 255, each "
            "taken as a line of its own\n");
}

TEST_F(CmdlineTest, ResponseFileThatCannotBeOpened) {
  EXPECT_EQ(build({"/A", "@NONE.RSP", "/B"}), 0);
  EXPECT_EQ(err_, std::string("%KOLDAR-E-NOTOPEND, ファイル名( NONE.RSP) がオープンできませんでした。\n"));
  err_.clear();
  EXPECT_EQ(build({"@"}), 0);
  EXPECT_EQ(err_, std::string("%KOLDAR-E-NOTOPEND, ファイル名( ) がオープンできませんでした。\n"));
}

TEST_F(CmdlineTest, OverflowIsRefusedWithAMessage) {
  const std::string word(300, 'W');
  EXPECT_EQ(build({"/" + word, "/" + word}), 0);
  EXPECT_EQ(text_.text, " /" + word + " ");
  EXPECT_EQ(err_, std::string("%KOLDAR-F-OVER, 作業域が確保できません。\n"));
}

TEST(CmdlineAppend, RefusesAnItemThatDoesNotFit) {
  CommandText text{std::string(COMMAND_TEXT_LIMIT - 3, 'x'), false};
  cmdline_append(&text, "ab");
  EXPECT_EQ(text.text.size(), COMMAND_TEXT_LIMIT);
  EXPECT_FALSE(text.overflow);
  cmdline_append(&text, "");
  EXPECT_EQ(text.text.size(), COMMAND_TEXT_LIMIT);
  EXPECT_TRUE(text.overflow);
}

TEST(ProgramBaseName, FileNameWithoutExtension) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Z:\\KOLDAR", "KOLDAR"},
      {"C:\\BIN\\KOLDAR.EXE", "KOLDAR"},
      {"KOLDAR", "KOLDAR"},
      {"C:KOLDAR.EXE", "KOLDAR"},
      {"C:/BIN/VERYLONGNAME.EXE", "VERYLONG"},
      {"C:\\\x95\x5C" "A.EXE", "\x95\x5C" "A"},
      {"", ""},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(program_base_name(path), name) << path;
}

}  // namespace
}  // namespace koldar
