// What the runner hands DOSBox: the command tail and the names it reaches.
#include "dosrun/dosbox_words.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dos.h"
#include "testing/host_files.h"
#include "testing/temp_drives.h"

namespace koldar::dosrun {
namespace {

using testing::TempDrives;

TEST(DosrunCommandTail, PassesWordsAsTheyAreOrRefusesThem) {
  struct Row {
    std::vector<std::string> words;
    bool ok;
    std::string result;  // the tail, or the reason
  };
  const std::vector<Row> rows = {
      {{}, true, ""},
      {{"x", "C:\\A.LZH", "D:\\OUT\\"}, true, " x C:\\A.LZH D:\\OUT\\"},
      // Everything DOSBox's shell would act on is only text here: the words
      // never reach a command line of DOSBox.
      {{"%PATH%", "a>b", "<c", "|d", "\"e", "&f", "$(g)"}, true, " %PATH% a>b <c |d \"e &f $(g)"},
      // DOSBox opens and creates no name with a byte of 0x80 or above:
      // double-byte characters, half-width katakana.
      {{"x", "\x83\x7C.TXT"}, false,
       "argument \"\x83\x7C.TXT\" holds a byte of 0x80 or above, which DOSBox can neither create nor open"},
      {{"C:\\\xB1.LZH"}, false,
       "argument \"C:\\\xB1.LZH\" holds a byte of 0x80 or above, which DOSBox can neither create nor open"},
      {{"\xFF"}, false, "argument \"\xFF\" holds a byte of 0x80 or above, which DOSBox can neither create nor open"},
      {{"a", ""}, false, "an empty argument cannot be passed on an MS-DOS command line"},
      {{"a b"}, false, "argument \"a b\" holds a blank, which would split it in two"},
      {{"a\tb"}, false, "argument \"a\tb\" holds a control character"},
      {{"a\rb"}, false, "argument \"a\rb\" holds a control character"},
      {{"x\x7F"}, false, "argument \"x\x7F\" holds a control character"},
      {{"C:\\" HYO_SJIS ".LZH"}, false,
       "argument \"C:\\" HYO_SJIS ".LZH\" holds a byte of 0x80 or above, which DOSBox can neither create nor open"},
      {{std::string(125, 'A')}, true, " " + std::string(125, 'A')},
      {{std::string(126, 'A')}, false,
       "the arguments take 127 characters; an MS-DOS command line holds at most 126"},
      {{std::string(60, 'A'), std::string(64, 'B')}, true, " " + std::string(60, 'A') + " " + std::string(64, 'B')},
  };
  for (const Row& row : rows) {
    std::string tail, why;
    const std::string shown = row.words.empty() ? "(none)" : row.words[0].substr(0, 20);
    ASSERT_EQ(command_tail(row.words, &tail, &why), row.ok) << shown;
    EXPECT_EQ(row.ok ? tail : why, row.result) << shown;
  }
}

// Names DOSBox sees as the host layer does, and those it names otherwise.
TEST(DosrunNames, PathsThroughAliasesAreRefused) {
  TempDrives drives("CD");
  drives.write_file('C', "SRC/data.lzh", "x");
  drives.write_file('C', "SRC/Mixed.Txt", "x");
  drives.write_file('C', "SRC/long file name.lzh", "x");
  drives.write_file('C', "SRC/readme.txt", "x");
  drives.write_file('C', "SRC/README.TXT", "x");
  drives.write_file('C', "SRC/ABC~1.LZH", "x");
  drives.write_file('C', "PLAIN/ABC~1.LZH", "x");
  drives.write_file('C', "Long Directory/inner.txt", "x");
  drives.write_file('D', "OUT/keep.txt", "x");
  ASSERT_EQ(dos()->change_dir("C:\\SRC"), DOSERR_NONE);
  std::string long_alias, dir_alias;
  // The aliases as the host layer gives them, whatever their numbers.
  FindRecord record;
  ASSERT_EQ(dos()->find_first("C:\\SRC\\LONGFI~*.LZH", ATTR_ALL, &record), DOSERR_NONE);
  long_alias = record.name;
  ASSERT_EQ(dos()->find_first("C:\\LONGDI~*", ATTR_ALL, &record), DOSERR_NONE);
  dir_alias = record.name;
  struct Row {
    std::string word;
    std::string why;  // "" when it passes
  };
  const std::vector<Row> rows = {
      {"C:\\SRC\\DATA.LZH", ""},
      {"data.lzh", ""},
      {"C:\\src\\mixed.txt", ""},
      {"..\\SRC\\.\\DATA.LZH", ""},
      {"C:\\SRC\\NEW.LZH", ""},           // not there yet: DOSBox creates it
      {"C:\\NEWDIR\\NEW.LZH", ""},
      {"C:\\SRC\\*.LZH", ""},
      {"D:\\OUT\\", ""},
      {"/x", ""},
      {"x:y", ""},
      {"Q:\\ANY", ""},                   // no drive of ours
      {"C:\\PLAIN\\ABC~1.LZH", ""},      // no long name beside it
      {"C:\\SRC\\" + long_alias,
       "\"C:\\SRC\\" + long_alias + "\": \"" + long_alias +
           "\" stands for the host name \"long file name.lzh\", which DOSBox names its own way"},
      {"C:\\" + dir_alias + "\\INNER.TXT",
       "\"C:\\" + dir_alias + "\\INNER.TXT\": \"" + dir_alias +
           "\" stands for the host name \"Long Directory\", which DOSBox names its own way"},
      {"README.TXT", "\"README.TXT\": the host names \"README.TXT\" and \"readme.txt\" are one name for DOSBox"},
      {"C:\\SRC\\ABC~1.LZH",
       "\"C:\\SRC\\ABC~1.LZH\": \"ABC~1.LZH\" holds \"~\" beside the long host name \"long file name.lzh\", whose "
       "DOSBox alias it may be"},
  };
  for (const Row& row : rows) {
    std::string why;
    EXPECT_EQ(check_dos_path(row.word, &why), row.why.empty()) << row.word;
    EXPECT_EQ(why, row.why) << row.word;
  }
}

TEST(DosrunNames, ShiftJisHostNames) {
  // With UTF-8 host names a Japanese name is other bytes for DOSBox; with
  // Shift-JIS host names it is the same name, which DOSBox cannot open,
  // unless a second byte is a letter that DOSBox would upper-case.
  TempDrives drives("C");
  testing::write_host(drives.host_root('C') + "/" HYO_UTF8 ".txt", "x");
  std::string why;
  EXPECT_FALSE(check_dos_path("C:\\" HYO_SJIS ".TXT", &why));
  EXPECT_EQ(why, "\"C:\\" HYO_SJIS ".TXT\": \"" HYO_SJIS ".TXT\" stands for the host name \"" HYO_UTF8
                 ".txt\", which DOSBox names its own way");
  const std::string root = drives.host_root('C');
  EXPECT_FALSE(dosbox_names_alike(root, "\x83\x41.TXT", "\x83\x41.TXT", &why));
  EXPECT_EQ(why, "the host name \"\x83\x41.TXT\" holds a byte of 0x80 or above, which DOSBox can neither create nor "
                 "open");
  EXPECT_FALSE(dosbox_names_alike(root, HYO_SJIS ".TXT", HYO_SJIS ".TXT", &why));
  EXPECT_EQ(why, "the host name \"" HYO_SJIS ".TXT\" holds a byte of 0x80 or above, which DOSBox can neither create "
                 "nor open");
  EXPECT_FALSE(dosbox_names_alike(root, "\x83\x61.TXT", "\x83\x61.TXT", &why));
  EXPECT_EQ(why, "\"\x83\x61.TXT\" stands for the host name \"\x83\x61.TXT\", which DOSBox names its own way");
}

}  // namespace
}  // namespace koldar::dosrun
