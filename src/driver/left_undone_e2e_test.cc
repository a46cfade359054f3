// A run that leaves anything undone ends with exit code 1, also when it
// went on after it: a directory it cannot read or walk, a destination it
// cannot make, a command it refused or a failure answered "go on". Each
// such thing is named on its own line, and the rest of the tree is done.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "testing/host_files.h"
#include "testing/temp_drives.h"

namespace koldar {
namespace {

const std::string DONE = "KOLDAR Success Completions.\n";
const std::string INVDIRECTORY = "%KOLDAR-E-INVDIRECTORY,  ディレクトリィの指定が正しくありません。\n";
const std::string GO_ON = "解凍中にエラーがありました。継続しますか。([Y]/N/Q ) : ";

// A target of 63 characters, as deep as a target can be entered.
const std::string DEEP_TARGET = "D:\\TTTTTTTT.TTT\\TTTTTTTT.TTT\\TTTTTTTT.TTT\\TTTTTTTT.TTT\\TTTTTTTT";
const std::string DEEP_TARGET_HOST = "tttttttt.ttt/tttttttt.ttt/tttttttt.ttt/tttttttt.ttt/tttttttt";

std::vector<std::string> environment(const testing::TempDrives& drives) {
  return {"VENTIS_CONSOLE=sjis", "VENTIS_DRIVES=C=" + drives.host_root('C') + ";D=" + drives.host_root('D')};
}

TEST(LeftUndone, EveryRunThatGoesOnAfterALossEndsWithOne) {
  std::string deep_host = "src/deep";
  std::string deep = "C:\\SRC\\DEEP\\";
  for (int i = 0; i < 7; ++i) {
    deep_host += "/dddddddd";
    deep += "DDDDDDDD\\";
  }
  const std::string value(79, 'V');  // the longest value a rule takes
  struct Row {
    const char* name;
    std::function<void(testing::TempDrives&)> setup;
    std::vector<std::string> args;
    std::string input;
    std::string out, err;
    int exit_code;
  };
  const std::vector<Row> rows = {
      {"everything done", [](testing::TempDrives&) {}, {"/NOQUIET", "/DOC", "C:\\SRC", "D:\\OUT"}, "", DONE, "", 0},
      {"a directory too deep to walk",
       [&](testing::TempDrives& drives) { drives.write_file('C', deep_host + "/f.doc", "f"); },
       {"/NOQUIET", "/DOC", "C:\\SRC", "D:\\OUT"},
       "",
       DONE,
       INVDIRECTORY + "KOLDAR: " + deep + ": directory has 73 characters; at most 65 can be walked\n",
       1},
      {"a destination too long to make",
       [&](testing::TempDrives& drives) {
         drives.make_dir('D', DEEP_TARGET_HOST);
         drives.write_file('C', "VENTIS.INI", "[copy_only]\nREAD.DOC " + value + "\n");
       },
       {"/NOQUIET", "/DOC", "C:\\SRC", DEEP_TARGET},
       "",
       DONE,
       "%KOLDAR-E-NOT_CRE_DIRECTORY,  ディレクトリィ(" + DEEP_TARGET + "\\" + value +
           ")が作成できませんでした。\n"
           "KOLDAR: C:\\SRC\\READ.DOC: destination has 143 characters; at most 136 can be made\n",
       1},
      {"a refused command answered to go on",
       [](testing::TempDrives& drives) {
         drives.write_file('C', "VENTIS.INI", "[implicit_rules]\nRAR \"TOOL 1 2 3 4 5 6 &P1 &P2\"\n");
         drives.write_file('C', "src/a.rar", "rar");
       },
       {"/NOQUIET", "/DOC", "/CONF=ABORT", "C:\\SRC", "D:\\OUT"},
       "Y",
       GO_ON + "Y\n" + DONE,
       "KOLDAR: C:\\SRC\\A.RAR: command line has 9 words; at most 8 can be passed\n",
       1},
      {"a failed expansion answered to go on",
       [](testing::TempDrives& drives) { drives.write_file('C', "src/data.lzh", "garbage"); },
       {"/NOQUIET", "/DOC", "/CONF=ABORT", "C:\\SRC", "D:\\OUT"},
       "Y",
       GO_ON + "Y\n" + DONE,
       "LHA: C:\\SRC\\DATA.LZH: not an LZH archive: neither a member header nor the end of the archive\n",
       1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testing::TempDrives drives{"CD"};
    drives.write_file('C', "src/read.doc", "read me");
    row.setup(drives);
    const testing::ProgramResult result =
        testing::run_program("koldar", row.args, environment(drives), row.input, drives.host_root('C'));
    EXPECT_EQ(result.out, row.out);
    EXPECT_EQ(result.err, row.err);
    EXPECT_EQ(result.exit_code, row.exit_code);
  }
}

// Directory permissions bind only a user without the power to override
// them; run as root, koldar is started as nobody (uid and gid 65534).
std::vector<std::string> unprivileged(const std::string& program) {
  if (geteuid() != 0) return {program};
  return {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", program};
}

TEST(LeftUndone, UnreadableDirectoryIsNamedAndTheWalkGoesOnBesideIt) {
  testing::TempDrives drives{"CD"};
  const std::vector<std::string> words = unprivileged(testing::bin_dir() + "/koldar");
  if (words.size() > 1 && access(words[0].c_str(), X_OK) != 0) GTEST_SKIP() << "no " << words[0];
  // The test's directories are its own; nobody must reach them to run.
  chmod(drives.host_root('C').c_str(), 0755);
  chmod((drives.host_root('C') + "/..").c_str(), 0755);
  chmod(drives.host_root('D').c_str(), 0777);
  drives.write_file('C', "src/aaa/lost.doc", "lost");
  drives.write_file('C', "src/bbb/kept.doc", "kept");
  drives.write_file('C', "src/zzz/also.doc", "also");
  const std::string locked = drives.host_root('C') + "/src/aaa";
  const std::vector<std::string> env = environment(drives);
  auto koldar = [&](const std::vector<std::string>& args) {
    std::vector<std::string> all(words.begin() + 1, words.end());
    all.insert(all.end(), args.begin(), args.end());
    return testing::run_program(words[0], all, env, "", drives.host_root('C'));
  };
  const testing::ProgramResult usable = koldar({"/NOQUIET"});
  if (usable.exit_code != 1 || usable.err != "%KOLDAR-E-NOPARAM, パラメータがありません。\n") {
    GTEST_SKIP() << "koldar cannot be run as an unprivileged user here: " << usable.err;
  }
  // Neither listed (x only) nor looked into (r only), or neither.
  for (const mode_t mode : {0000, 0111, 0444}) {
    SCOPED_TRACE(mode);
    chmod(locked.c_str(), mode);
    const testing::ProgramResult result = koldar({"/NOQUIET", "/DOC", "/GTOTAL", "C:\\SRC", "D:\\OUT"});
    chmod(locked.c_str(), 0755);
    EXPECT_EQ(result.err, "KOLDAR: C:\\SRC\\AAA\\: cannot be read (access denied)\n");
    // \SRC\, \SRC\BBB\ and \SRC\ZZZ\ were searched; \SRC\AAA\ was not.
    EXPECT_EQ(result.out, DONE + DONE + "3 ディレクトリィをサーチし、2 ファイル中　2 ファイルを変換しました。\n");
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(drives.read_file('D', "out/src/bbb/kept.doc"), "kept");
    EXPECT_EQ(drives.read_file('D', "out/src/zzz/also.doc"), "also");
    EXPECT_FALSE(testing::host_exists(drives.host_root('D') + "/out/src/aaa"));
  }
}

}  // namespace
}  // namespace koldar
