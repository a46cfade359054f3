// Whole runs of the built koldar over trees of real archives made by real
// tools, expanded by the real extractors through the adapters; the expanded
// files, stdout, stderr and the exit code are compared exactly.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "testing/host_files.h"
#include "testing/host_tool.h"
#include "testing/temp_drives.h"
#include "unsfx/unsfx_test_util.h"

namespace koldar {
namespace {

using unsfx_test::have_tool;
using unsfx_test::mz_stub;
using unsfx_test::read_host;
using unsfx_test::sh;
using unsfx_test::write_host;

const std::string DONE = "KOLDAR Success Completions.\n";
const std::string FORCED_STOP = "解凍中またはＣＯＰＹ中にエラーがありました。強制終了します。\n";

class ExpandRun : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"zip", "jlha", "lhasa", "unzip", "arc", "nomarch"}) {
      if (!have_tool(tool)) GTEST_SKIP() << "needs " << tool << " (Debian package of that name, or jlha-utils)";
    }
  }

  std::string c(const std::string& relative) const { return drives_.host_root('C') + "/" + relative; }
  std::string d(const std::string& relative) const { return drives_.host_root('D') + "/" + relative; }

  // Files are made in a scratch directory and packed from there, so the
  // archives hold bare names.
  void make_zip(const std::string& archive, const std::vector<std::pair<std::string, std::string>>& files) {
    pack("zip -q -X", archive, files);
  }
  void make_lzh(const std::string& archive, const std::vector<std::pair<std::string, std::string>>& files) {
    pack("jlha a", archive, files);
  }
  void make_arc(const std::string& archive, const std::vector<std::pair<std::string, std::string>>& files) {
    pack("arc a", archive, files);
  }
  void pack(const std::string& tool, const std::string& archive,
            const std::vector<std::pair<std::string, std::string>>& files) {
    const std::string scratch = drives_.root() + "/scratch";
    sh("rm -rf '" + scratch + "' && mkdir -p '" + scratch + "'");
    std::string names;
    for (const auto& [name, content] : files) {
      write_host(scratch + "/" + name, content);
      names += " '" + name + "'";
    }
    sh("mkdir -p \"$(dirname '" + c(archive) + "')\"");
    ASSERT_TRUE(sh("cd '" + scratch + "' && " + tool + " '" + c(archive) + "'" + names +
                   " </dev/null >/dev/null 2>&1"))
        << tool << " " << archive;
  }

  // The mixed tree: archives of three kinds, a document, an empty directory.
  void make_mixed_tree() {
    make_zip("src/hello.zip", {{"hello.txt", "Hello from a ZIP\r\n"}});
    make_lzh("src/games/puzzle.lzh", {{"rules.txt", "Move the tiles.\r\n"}, {"install.bat", "ECHO OFF\r\n"}});
    make_arc("src/old/old.arc", {{"A.TXT", "from an ARC archive\r\n"}});
    drives_.write_file('C', "src/readme.doc", "Read me first.\r\n");
    drives_.make_dir('C', "src/emptydir");
  }

  testing::ProgramResult koldar(const std::vector<std::string>& args, const std::string& input = "",
                                const std::vector<std::string>& extra_env = {}) {
    std::vector<std::string> env = {"VENTIS_DRIVES=C=" + drives_.host_root('C') + ";D=" + d_mapping_,
                                    "VENTIS_CONSOLE=sjis"};
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    return testing::run_program("koldar", args, env, input, drives_.host_root('C'));
  }

  // What a shell command prints, with the C locale's byte order.
  static std::string sh_out(const std::string& command) {
    return testing::run_host_tool({"sh", "-c", "LC_ALL=C; export LC_ALL; " + command}).out;
  }

  testing::TempDrives drives_{"CD"};
  std::string d_mapping_ = drives_.host_root('D');
};

TEST_F(ExpandRun, MirroredTreeOfMixedArchivesAndDocuments) {
  make_mixed_tree();
  const std::string doc_stamp_source = c("src/readme.doc");
  ASSERT_TRUE(sh("touch -d '1994-03-05 10:20:31' '" + doc_stamp_source + "'"));
  const testing::ProgramResult run = koldar({"/NOQUIET", "/DOC", "/GTOTAL", "C:\\SRC", "D:\\OUT"});
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, DONE + DONE + DONE +
                         "4 ディレクトリィをサーチし、4 ファイル中　4 ファイルを変換しました。\n");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(read_host(d("out/src/hello.txt")), "Hello from a ZIP\r\n");
  EXPECT_EQ(read_host(d("out/src/readme.doc")), "Read me first.\r\n");
  EXPECT_EQ(read_host(d("out/src/games/rules.txt")), "Move the tiles.\r\n");
  EXPECT_EQ(read_host(d("out/src/games/install.bat")), "ECHO OFF\r\n");
  EXPECT_EQ(read_host(d("out/src/old/a.txt")), "from an ARC archive\r\n");
  EXPECT_FALSE(drives_.exists('D', "out/src/hello.zip"));
  EXPECT_FALSE(drives_.exists('D', "out/src/emptydir"));
  // The copy keeps the date and time, to the DOS resolution of two seconds.
  struct stat copied;
  struct stat source;
  ASSERT_EQ(stat(d("out/src/readme.doc").c_str(), &copied), 0);
  ASSERT_EQ(stat(doc_stamp_source.c_str(), &source), 0);
  EXPECT_EQ(copied.st_mtime, source.st_mtime - 1);
}

// The copies keep the source's permission bits, so a read-only document
// gives a read-only copy; a second run over the unchanged tree finds its
// copies made and is as clean as the first.
TEST_F(ExpandRun, SecondRunOverAnUnchangedTreeWithReadOnlyFilesIsClean) {
  make_mixed_tree();
  drives_.write_file('C', "src/setup.exe", std::string("MZ") + std::string(600, '\0'));
  ASSERT_TRUE(sh("chmod a-w '" + c("src/readme.doc") + "' '" + c("src/setup.exe") + "'"));
  for (int pass = 1; pass <= 2; ++pass) {
    SCOPED_TRACE(pass);
    const testing::ProgramResult run = koldar({"/NOQUIET", "/COPY", "/GTOTAL", "C:\\SRC", "D:\\OUT"});
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, DONE + DONE + DONE +
                           "4 ディレクトリィをサーチし、5 ファイル中　5 ファイルを変換しました。\n");
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(read_host(d("out/src/readme.doc")), "Read me first.\r\n");
    EXPECT_EQ(read_host(d("out/src/setup.exe")).size(), 602u);
  }
  // A changed source cannot replace its read-only copy: the line says why.
  ASSERT_TRUE(sh("chmod u+w '" + c("src/readme.doc") + "' && echo changed > '" + c("src/readme.doc") + "'"));
  const testing::ProgramResult run = koldar({"/NOQUIET", "/COPY", "C:\\SRC", "D:\\OUT"});
  EXPECT_EQ(run.err,
            "KOLDAR: C:\\SRC\\README.DOC: not copied to D:\\OUT\\SRC\\README.DOC: what is there cannot be replaced "
            "(access denied: read-only)\n" +
                FORCED_STOP);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(read_host(d("out/src/readme.doc")), "Read me first.\r\n");
}

TEST_F(ExpandRun, DestinationQualifiers) {
  make_mixed_tree();
  struct Case {
    std::vector<std::string> qualifiers;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  const Case cases[] = {
      {{"/MKDIR", "/DOC"},
       {"out/src/hello/hello.txt", "out/src/games/puzzle/rules.txt", "out/src/old/old/a.txt", "out/src/readme.doc"},
       {"out/src/hello.txt", "out/src/readme"}},
      {{"/IGNORE", "/DOC"}, {"out/hello.txt", "out/rules.txt", "out/a.txt", "out/readme.doc"}, {"out/src"}},
      {{"/EMPTY"}, {"out/src/emptydir", "out/src/hello.txt"}, {"out/src/readme.doc"}},
  };
  for (const Case& c : cases) {
    sh("rm -rf '" + d("out") + "'");
    std::vector<std::string> args = {"/NOQUIET"};
    args.insert(args.end(), c.qualifiers.begin(), c.qualifiers.end());
    args.push_back("C:\\SRC");
    args.push_back("D:\\OUT");
    const testing::ProgramResult run = koldar(args);
    EXPECT_EQ(run.err, "") << c.qualifiers[0];
    EXPECT_EQ(run.exit_code, 0) << c.qualifiers[0];
    for (const std::string& path : c.present) EXPECT_TRUE(drives_.exists('D', path)) << c.qualifiers[0] << " " << path;
    for (const std::string& path : c.absent) EXPECT_FALSE(drives_.exists('D', path)) << c.qualifiers[0] << " " << path;
  }
}

// The target carries the names the source has on the host: a directory
// whose host name no 8.3 name holds is mirrored under that name (its DOS
// alias only names it to the program), two such names that share an alias
// prefix stay apart, any other directory is made under its DOS name, and
// a directory an older run made under an alias is left as it was.
TEST_F(ExpandRun, TheTargetCarriesTheLongNamesOfTheSourceDirectories) {
  make_zip("src/mandelbrot-one/deep zoom/zoom.zip", {{"zoom.txt", "zoom\r\n"}});
  make_zip("src/mandelbrot-two/two.zip", {{"two.txt", "two\r\n"}});
  make_zip("src/Games/g.zip", {{"g.txt", "game\r\n"}});
  drives_.make_dir('C', "src/Empty Long Name");
  drives_.write_file('D', "out/src/mandel~1/old.txt", "from an older run");
  const testing::ProgramResult run = koldar({"/NOQUIET", "/EMPTY", "/GTOTAL", "C:\\SRC", "D:\\OUT"});
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, DONE + DONE + DONE + "6 ディレクトリィをサーチし、3 ファイル中　3 ファイルを変換しました。\n");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(read_host(d("out/src/mandelbrot-one/deep zoom/zoom.txt")), "zoom\r\n");
  EXPECT_EQ(read_host(d("out/src/mandelbrot-two/two.txt")), "two\r\n");
  EXPECT_EQ(read_host(d("out/src/games/g.txt")), "game\r\n");
  EXPECT_TRUE(sh("test -d '" + d("out/src/Empty Long Name") + "'"));
  EXPECT_EQ(sh_out("cd '" + d("out/src") + "' && find . | sort"),
            ".\n./Empty Long Name\n./games\n./games/g.txt\n./mandelbrot-one\n./mandelbrot-one/deep zoom\n"
            "./mandelbrot-one/deep zoom/zoom.txt\n./mandelbrot-two\n./mandelbrot-two/two.txt\n./mandel~1\n"
            "./mandel~1/old.txt\n");

  // The user's names stay as they are with VENTIS_NEWNAMES=upper too,
  // while the names the program makes are upper case.
  sh("rm -rf '" + d("out") + "'");
  const testing::ProgramResult upper = koldar({"/NOQUIET", "C:\\SRC", "D:\\OUT"}, "", {"VENTIS_NEWNAMES=upper"});
  EXPECT_EQ(upper.err, "");
  EXPECT_EQ(upper.exit_code, 0);
  EXPECT_EQ(read_host(d("OUT/SRC/mandelbrot-one/deep zoom/ZOOM.TXT")), "zoom\r\n");
  EXPECT_EQ(read_host(d("OUT/SRC/GAMES/G.TXT")), "game\r\n");
}

// /MKDIR gives an archive whose host name no 8.3 name holds a directory
// named after the stem of that name, also with /IGNORE; an 8.3 one gets
// its DOS name as before. Two names sharing an alias prefix stay apart.
TEST_F(ExpandRun, MkdirNamesTheDirectoryOfAnArchiveAfterItsHostName) {
  make_lzh("src/Mandel-2019.lzh", {{"set.txt", "2019\r\n"}});
  make_lzh("src/Mandel-2020.lzh", {{"set.txt", "2020\r\n"}});
  make_zip("src/PLAIN.ZIP", {{"p.txt", "plain\r\n"}});
  for (const bool ignore : {false, true}) {
    SCOPED_TRACE(ignore ? "/IGNORE" : "mirrored");
    sh("rm -rf '" + d("out") + "'");
    std::vector<std::string> args = {"/NOQUIET", "/MKDIR", "C:\\SRC", "D:\\OUT"};
    if (ignore) args.insert(args.begin() + 1, "/IGNORE");
    const testing::ProgramResult run = koldar(args);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exit_code, 0);
    const std::string below = ignore ? "out" : "out/src";
    EXPECT_EQ(read_host(d(below + "/Mandel-2019/set.txt")), "2019\r\n");
    EXPECT_EQ(read_host(d(below + "/Mandel-2020/set.txt")), "2020\r\n");
    EXPECT_EQ(read_host(d(below + "/plain/p.txt")), "plain\r\n");
    EXPECT_EQ(sh_out("ls '" + d(below) + "'"), "Mandel-2019\nMandel-2020\nplain\n");
  }
  // Declining the archive's own directory still makes the mirrored one
  // under the source's names; the question shows the DOS names.
  make_zip("src/mandelbrot/m.zip", {{"m.txt", "m\r\n"}});
  sh("rm -rf '" + d("out") + "' && mkdir '" + d("out") + "'");
  const testing::ProgramResult declined = koldar({"/NOQUIET", "/MKDIR", "/CONF=MKDIR", "C:\\SRC\\MANDEL~1", "D:\\OUT"}, "N");
  EXPECT_EQ(declined.out, "ディレクトリィ(D:\\OUT\\SRC\\MANDEL~1\\M)を作成しますか　([Y]/N/Q ) : N\n" + DONE);
  EXPECT_EQ(declined.exit_code, 0);
  EXPECT_EQ(read_host(d("out/src/mandelbrot/m.txt")), "m\r\n");
}

// A document (/DOC) or a copied file (/COPY) whose host name no 8.3 name
// holds is copied under that host name, as the directories of the target
// are made; a file of the alias's name there is another file and stays.
// DOS sees the copy under its DOS name in the target: the overwrite
// question of a later run names that one.
TEST_F(ExpandRun, CopiesKeepTheHostNamesOfTheirSources) {
  const std::string japanese = testing::utf8(u8"日本語の説明.doc");
  for (const char* qualifier : {"/DOC", "/COPY"}) {
    SCOPED_TRACE(qualifier);
    sh("rm -rf '" + c("src") + "' '" + d("out") + "'");
    drives_.write_file('C', "src/Read Me First.txt", "read me\r\n");
    drives_.write_file('C', "src/" + japanese, "setsumei\r\n");
    drives_.write_file('C', "src/plain.doc", "plain\r\n");
    drives_.write_file('D', "out/src/readme~1.txt", "an older file");
    const testing::ProgramResult run = koldar({"/NOQUIET", qualifier, "C:\\SRC", "D:\\OUT"});
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, DONE);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(sh_out("cd '" + d("out/src") + "' && ls"), "Read Me First.txt\nplain.doc\nreadme~1.txt\n" + japanese + "\n");
    EXPECT_EQ(read_host(d("out/src/Read Me First.txt")), "read me\r\n");
    EXPECT_EQ(read_host(d("out/src/" + japanese)), "setsumei\r\n");
    EXPECT_EQ(read_host(d("out/src/readme~1.txt")), "an older file");
  }
  // A second run with a changed source asks about its copy by its DOS
  // name in the target (not about the copies that hold their sources
  // already), and N keeps it, Y replaces it.
  drives_.write_file('C', "src/Read Me First.txt", "changed\r\n");
  for (const char* answer : {"N", "Y"}) {
    SCOPED_TRACE(answer);
    const testing::ProgramResult again = koldar({"/NOQUIET", "/COPY", "/CONF=OVER", "C:\\SRC", "D:\\OUT"}, answer);
    EXPECT_EQ(again.err, "");
    EXPECT_EQ(again.out, "ファイル(D:\\OUT\\SRC\\README~2.TXT)が存在します。上書きしますか。([Y]/N/Q ) : " +
                             std::string(answer) + "\n" + DONE);
    EXPECT_EQ(again.exit_code, 0);
    EXPECT_EQ(read_host(d("out/src/Read Me First.txt")), *answer == 'Y' ? "changed\r\n" : "read me\r\n");
    EXPECT_EQ(sh_out("cd '" + d("out/src") + "' && ls"),
              "Read Me First.txt\nplain.doc\nreadme~1.txt\n" + japanese + "\n");
  }
}

// Japanese names: UTF-8 on the host, and the Shift-JIS bytes of
// VENTIS_HOSTNAMES=sjis, with 表 (whose second byte is a backslash) in a
// directory's name.
TEST_F(ExpandRun, JapaneseNamesOfDirectoriesAndArchivesReachTheTarget) {
  for (const bool sjis : {false, true}) {
    SCOPED_TRACE(sjis ? "Shift-JIS host names" : "UTF-8 host names");
    sh("rm -rf '" + c("src") + "' '" + d("out") + "'");
    // Plain literals are Shift-JIS here, u8 ones UTF-8.
    const std::string archive = sjis ? "日本語の書庫" : testing::utf8(u8"日本語の書庫");
    const std::string directory = sjis ? "表計算のデータ" : testing::utf8(u8"表計算のデータ");
    make_zip("src/" + archive + ".zip", {{"a.txt", "archive\r\n"}});
    make_zip("src/" + directory + "/sheet.zip", {{"b.txt", "sheet\r\n"}});
    std::vector<std::string> env;
    if (sjis) env.push_back("VENTIS_HOSTNAMES=sjis");
    const testing::ProgramResult run = koldar({"/NOQUIET", "/MKDIR", "C:\\SRC", "D:\\OUT"}, "", env);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(read_host(d("out/src/" + archive + "/a.txt")), "archive\r\n");
    EXPECT_EQ(read_host(d("out/src/" + directory + "/sheet/b.txt")), "sheet\r\n");
  }
}

TEST_F(ExpandRun, RuleListsAndImplicitRules) {
  make_mixed_tree();
  struct Case {
    const char* ini;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  const Case cases[] = {
      {"[copy_only]\n*.DOC SAVE\n[not_copy]\n*.ARC\n", {"out/save/readme.doc", "out/src/hello.txt"},
       {"out/src/readme.doc", "out/src/old"}},
      {"[copy_only]\n*.DOC \\SAVE\n", {"save/readme.doc"}, {"out/save", "out/src/readme.doc"}},
      // An implicit rule takes ZIP files from the handler row: unzip called
      // by name, the archive and the destination in the marked places.
      {"[implicit_rules]\nZIP \"unzip -q -o &P1 -d &P2\"\n", {"out/src/hello.txt"}, {}},
      // Without &P2 the rule runs in the destination.
      {"[implicit_rules]\nZIP \"unzip -q -o &P1\"\n", {"out/src/hello.txt"}, {}},
  };
  for (const Case& c : cases) {
    sh("rm -rf '" + d("out") + "' '" + d("save") + "'");
    drives_.write_file('C', "ventis.ini", c.ini);
    const testing::ProgramResult run = koldar({"/NOQUIET", "C:\\SRC", "D:\\OUT"});
    EXPECT_EQ(run.err, "") << c.ini;
    EXPECT_EQ(run.exit_code, 0) << c.ini;
    for (const std::string& path : c.present) EXPECT_TRUE(drives_.exists('D', path)) << c.ini << path;
    for (const std::string& path : c.absent) EXPECT_FALSE(drives_.exists('D', path)) << c.ini << path;
  }
}

TEST_F(ExpandRun, SelfExtractorsConvertedInternallyAndByTheUnsfxProgram) {
  make_zip("stage/inner.zip", {{"setup.txt", "installed\r\n"}});
  // A self-extractor: an MS-DOS image of 512 bytes, the ZIP behind it, its
  // offsets made relative to the whole file.
  const std::string plain = read_host(c("stage/inner.zip"));
  drives_.write_file('C', "src/setup.exe", mz_stub(512) + plain);
  ASSERT_TRUE(sh("zip -q -A '" + c("src/setup.exe") + "'"));
  sh("rm -rf '" + c("stage") + "'");
  for (const char* ini : {"[ventis]\nINTERNAL_UNSFX ENABLE\n", "[ventis]\n"}) {
    sh("rm -rf '" + d("out") + "'");
    drives_.write_file('C', "ventis.ini", ini);
    const testing::ProgramResult run = koldar({"/NOQUIET", "/UNSFX", "C:\\SRC", "D:\\OUT"});
    EXPECT_EQ(run.exit_code, 0) << ini << run.err;
    EXPECT_EQ(read_host(d("out/src/setup.zip")), plain) << ini;
  }
}

// The converter's question and koldar's own read a piped answer alike:
// one a line (yes Y |), with DOS line ends, or as a stream of keys.
TEST_F(ExpandRun, EveryQuestionTakesPipedAnswersAlike) {
  make_zip("stage/inner.zip", {{"setup.txt", "installed\r\n"}});
  const std::string plain = read_host(c("stage/inner.zip"));
  sh("rm -rf '" + c("stage") + "'");
  for (const char* sfx : {"src/a.exe", "src/b.exe"}) {
    drives_.write_file('C', sfx, mz_stub(512) + plain);
    ASSERT_TRUE(sh("zip -q -A '" + c(sfx) + "'"));
  }
  drives_.write_file('C', "src/readme.doc", "new\r\n");
  for (const char* input : {"Y\nY\nY\n", "Y\r\nY\r\nY\r\n", "YYY"}) {
    SCOPED_TRACE(input);
    drives_.write_file('D', "out/src/a.zip", "converted before, differently");
    drives_.write_file('D', "out/src/b.zip", "converted before, differently");
    drives_.write_file('D', "out/src/readme.doc", "old\r\n");
    const testing::ProgramResult run =
        koldar({"/NOQUIET", "/UNSFX", "/DOC", "/CONF=OVER", "/TOTAL", "C:\\SRC", "D:\\OUT"}, input);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(read_host(d("out/src/a.zip")), plain);
    EXPECT_EQ(read_host(d("out/src/b.zip")), plain);
    EXPECT_EQ(read_host(d("out/src/readme.doc")), "new\r\n");
    EXPECT_NE(run.out.find("3 ファイル中　3 ファイルを変換しました。\n"), std::string::npos) << run.out;
  }
}

// A second /UNSFX run over a converted tree finds each converted archive
// made: no question (standard input is at its end), counted, exit code 0.
TEST_F(ExpandRun, SecondUnsfxRunOverAConvertedTreeIsClean) {
  make_zip("stage/inner.zip", {{"setup.txt", "installed\r\n"}});
  const std::string plain = read_host(c("stage/inner.zip"));
  sh("rm -rf '" + c("stage") + "'");
  drives_.write_file('C', "src/setup.exe", mz_stub(512) + plain);
  ASSERT_TRUE(sh("zip -q -A '" + c("src/setup.exe") + "'"));
  for (const char* ini : {"[ventis]\nINTERNAL_UNSFX ENABLE\n", "[ventis]\n"}) {
    SCOPED_TRACE(ini);
    sh("rm -rf '" + d("out") + "'");
    drives_.write_file('C', "ventis.ini", ini);
    for (int run_number = 1; run_number <= 2; ++run_number) {
      const testing::ProgramResult run = koldar({"/NOQUIET", "/UNSFX", "/TOTAL", "C:\\SRC", "D:\\OUT"});
      EXPECT_EQ(run.err, "") << run_number;
      EXPECT_EQ(run.out, DONE + "1 ファイル中　1 ファイルを変換しました。\n") << run_number;
      EXPECT_EQ(run.exit_code, 0) << run_number;
      EXPECT_EQ(read_host(d("out/src/setup.zip")), plain);
    }
  }
}

// A program whose image is followed by a Borland font ("PK" 08 08 "BGI")
// holds no ZIP: it is no self-extractor, so /UNSFX leaves it alone. A
// conversion that does fail says so on a line naming the file.
TEST_F(ExpandRun, SelfExtractorFalsePositiveAndFailedConversions) {
  drives_.write_file('C', "demo/rscribe.exe", mz_stub(1024) + "PK\x08\x08" "BGI Stroked font" + std::string(64, '\0'));
  testing::ProgramResult run = koldar({"/NOQUIET", "/UNSFX", "/TOTAL", "C:\\DEMO", "D:\\OUT"});
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, DONE + "1 ファイル中　0 ファイルを変換しました。\n");
  EXPECT_EQ(run.exit_code, 0);

  make_zip("stage/inner.zip", {{"setup.txt", "installed\r\n"}});
  const std::string plain = read_host(c("stage/inner.zip"));
  sh("rm -rf '" + c("stage") + "'");
  drives_.write_file('C', "src/setup.exe", mz_stub(512) + plain);
  ASSERT_TRUE(sh("zip -q -A '" + c("src/setup.exe") + "'"));
  const char* kept = "C:\\SRC\\SETUP.EXE: an archive of the converted name exists and was kept; not converted\n";
  for (const auto& [ini, facility] : {std::pair{"[ventis]\nINTERNAL_UNSFX ENABLE\n", "KOLDAR: "},
                                      std::pair{"[ventis]\n", "UNSFX: "}}) {
    SCOPED_TRACE(ini);
    drives_.write_file('C', "ventis.ini", ini);
    drives_.write_file('D', "out/src/setup.zip", "another archive");
    run = koldar({"/NOQUIET", "/UNSFX", "C:\\SRC", "D:\\OUT"}, "N");
    EXPECT_EQ(run.err, facility + std::string(kept) + FORCED_STOP);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(read_host(d("out/src/setup.zip")), "another archive");
  }
}

TEST_F(ExpandRun, QuestionsAnsweredThroughAPipe) {
  drives_.write_file('C', "src/readme.doc", "new\r\n");
  drives_.write_file('D', "out/src/readme.doc", "old\r\n");
  const std::string overwrite = "ファイル(D:\\OUT\\SRC\\README.DOC)が存在します。上書きしますか。([Y]/N/Q ) : N\n";
  testing::ProgramResult run = koldar({"/NOQUIET", "/DOC", "/CONF=OVER", "/TOTAL", "C:\\SRC", "D:\\OUT"}, "N");
  EXPECT_EQ(run.out, overwrite + DONE + "1 ファイル中　1 ファイルを変換しました。\n");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(read_host(d("out/src/readme.doc")), "old\r\n");

  // Damaged archives: Y goes on without counting the file, A answers every
  // later question of the kind; what was left undone makes the exit code 1.
  sh("rm -rf '" + c("src") + "'");
  drives_.write_file('C', "src/bad1.lzh", "not an archive at all, just text");
  drives_.write_file('C', "src/bad2.lzh", "not an archive either");
  drives_.write_file('C', "src/bad3.lzh", "and not this one");
  const std::string failed = "解凍中にエラーがありました。継続しますか。([Y]/N/Q ) : ";
  run = koldar({"/NOQUIET", "/CONF=ABORT", "/TOTAL", "C:\\SRC", "D:\\OUT"}, "YA");
  EXPECT_EQ(run.out, failed + "Y\n" + failed + "A\n" + DONE + "3 ファイル中　0 ファイルを変換しました。\n");
  EXPECT_EQ(run.exit_code, 1);

  // The end of input answers Q: the run stops. The directory's completion
  // line still follows, as after every directory that held files.
  run = koldar({"/NOQUIET", "/CONF=ABORT", "C:\\SRC", "D:\\OUT"}, "");
  EXPECT_EQ(run.out, failed + "\n" + DONE);
  ASSERT_GE(run.err.size(), FORCED_STOP.size());
  EXPECT_EQ(run.err.substr(run.err.size() - FORCED_STOP.size()), FORCED_STOP);
  EXPECT_EQ(run.exit_code, 1);
}

TEST_F(ExpandRun, MissingExpanderStopsTheRun) {
  make_zip("src/hello.zip", {{"hello.txt", "Hello\r\n"}});
  // Our own PKUNZIP needs no host tool: with nothing on PATH the ZIP is
  // expanded all the same.
  testing::ProgramResult run = koldar({"/NOQUIET", "C:\\SRC", "D:\\OUT"}, "", {"PATH=/nonexistent"});
  EXPECT_EQ(run.out, DONE);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(read_host(d("out/src/hello.txt")), "Hello\r\n");
  // Without an adapters directory that holds it, and no command
  // interpreter to fall back on, nothing can be started: the run stops.
  const std::string empty = drives_.root() + "/no-adapters";
  sh("mkdir -p '" + empty + "'");
  sh("rm -rf '" + d("out") + "'");
  run = koldar({"/NOQUIET", "C:\\SRC", "D:\\OUT"}, "", {"PATH=/nonexistent", "VENTIS_ADAPTERS=" + empty});
  EXPECT_EQ(run.out, DONE);
  EXPECT_EQ(run.err, "KOLDAR: C:\\SRC\\HELLO.ZIP: PKUNZIP cannot be started, nor the command interpreter\n" + FORCED_STOP);
  EXPECT_EQ(run.exit_code, 1);
}

TEST_F(ExpandRun, NearlyFullDriveWithInformations) {
  make_zip("src/hello.zip", {{"hello.txt", "Hello\r\n"}});
  d_mapping_ = drives_.host_root('D') + ",free=1000";
  const testing::ProgramResult run = koldar({"/NOQUIET", "/INFOMATIONS", "C:\\SRC", "D:\\OUT"});
  const std::string shown = std::regex_replace(run.out, std::regex("Memory : [0-9]+ bytes"), "Memory : N bytes");
  EXPECT_EQ(shown,
            "Configuration File : none\n"
            "\nStart Expand filename C:\\SRC\\HELLO.ZIP    -->  Extract Target.\n"
            "Available Memory : N bytes.\n"
            "出力ディスクの空き容量が1000 Bytes しかありません。強制終了します。\n" + DONE);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_FALSE(drives_.exists('D', "out/src/hello.txt"));
}

TEST_F(ExpandRun, FullFileSystemDuringACopyLeavesNoPartialFile) {
  const std::string small = drives_.root() + "/small";
  mkdir(small.c_str(), 0777);
  if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
  }
  drives_.write_file('C', "src/big.doc", std::string(300 * 1024, 'x'));
  d_mapping_ = small;
  const testing::ProgramResult run = koldar({"/NOQUIET", "/DOC", "C:\\SRC", "D:\\OUT"});
  const bool partial = sh("test -e '" + small + "/out/src/big.doc'");
  umount(small.c_str());
  EXPECT_EQ(run.err, "KOLDAR: C:\\SRC\\BIG.DOC: not copied to D:\\OUT\\SRC\\BIG.DOC: the copy stopped short (disk full?)\n" +
                         FORCED_STOP);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_FALSE(partial);
}

TEST_F(ExpandRun, TargetInsideTheSourceIsNeverCopiedIntoItself) {
  make_zip("src/hello.zip", {{"hello.txt", "Hello\r\n"}});
  drives_.write_file('C', "src/readme.doc", "doc\r\n");
  const std::string not_copy = "%KOLDAR-W-NOT_COPY, 再帰コピーが発生する。オプション(/DOC)を無視する。\n";
  // The target below the source, named on the same drive, and through a
  // second letter whose root lies inside the first drive: the canonical
  // names show the overlap either way.
  struct Case {
    const char* target;
    std::string mapping;
  };
  const Case rows[] = {{"C:\\SRC\\OUT", drives_.host_root('D')},
                        {"D:\\", drives_.host_root('C') + "/src/out"}};
  for (const Case& row : rows) {
    sh("rm -rf '" + c("src/out") + "'");
    sh("mkdir -p '" + c("src/out") + "'");
    d_mapping_ = row.mapping;
    const testing::ProgramResult run = koldar({"/NOQUIET", "/DOC", "C:\\SRC", row.target});
    EXPECT_EQ(run.err, not_copy) << row.target;
    EXPECT_EQ(run.exit_code, 0) << row.target;
    // Archives are still expanded; documents are not copied into the tree
    // they come from.
    EXPECT_EQ(read_host(c("src/out/src/hello.txt")), "Hello\r\n") << row.target;
    EXPECT_FALSE(sh("test -e '" + c("src/out/src/readme.doc") + "'")) << row.target;
  }
}

TEST_F(ExpandRun, NamesThatAShellWouldActOnRunNothingElse) {
  // A program that must never run: anything that took these names for
  // shell words would start it.
  const std::string trap = drives_.root() + "/trap";
  sh("mkdir -p '" + trap + "'");
  write_host(trap + "/x", "#!/bin/sh\ntouch '" + drives_.root() + "/ran'\n");
  sh("chmod +x '" + trap + "/x'");
  make_zip("src/$(x).zip", {{"one.txt", "one\r\n"}});
  make_zip("src/a&x.zip", {{"two.txt", "two\r\n"}});
  make_zip("src/`x`.zip", {{"three.txt", "three\r\n"}});
  const std::vector<std::string> env = {"PATH=" + trap + ":/usr/bin:/bin"};
  for (const char* ini : {"", "[implicit_rules]\nZIP \"unzip -q -o &P1 -d &P2 > NUL\"\n"}) {
    sh("rm -rf '" + d("out") + "'");
    drives_.write_file('C', "ventis.ini", ini);
    const testing::ProgramResult run = koldar({"/NOQUIET", "C:\\SRC", "D:\\OUT"}, "", env);
    EXPECT_EQ(run.err, "") << ini;
    EXPECT_EQ(run.exit_code, 0) << ini;
    EXPECT_EQ(read_host(d("out/src/one.txt")), "one\r\n") << ini;
    EXPECT_EQ(read_host(d("out/src/two.txt")), "two\r\n") << ini;
    EXPECT_EQ(read_host(d("out/src/three.txt")), "three\r\n") << ini;
    EXPECT_FALSE(sh("test -e '" + drives_.root() + "/ran'")) << ini;
  }
}

TEST_F(ExpandRun, CtrlCLetsTheCurrentActionFinishAndTouchesNothingMore) {
  // A slow expander: it works for a while, then leaves a mark for its archive.
  const std::string tools = drives_.root() + "/tools";
  sh("mkdir -p '" + tools + "'");
  const std::string started = drives_.root() + "/started";
  write_host(tools + "/SLOW", "#!/bin/sh\ntouch '" + started + "'\nsleep 1\ntouch \"$2/$(basename \"$1\").done\"\n");
  sh("chmod +x '" + tools + "/SLOW'");
  for (const char* name : {"a.zzz", "b.zzz", "c.zzz"}) drives_.write_file('C', std::string("src/") + name, "data");
  drives_.write_file('C', "ventis.ini", "[implicit_rules]\nZZZ \"SLOW &P1 &P2\"\n");
  const std::string drives = "VENTIS_DRIVES=C=" + drives_.host_root('C') + ";D=" + drives_.host_root('D');
  const pid_t pid = testing::start_program("koldar", {"/NOQUIET", "C:\\SRC", "D:\\OUT"},
                                           {drives, "VENTIS_ADAPTERS=" + tools, "PATH=/usr/bin:/bin"},
                                           drives_.host_root('C'));
  ASSERT_GT(pid, 0);
  // Interrupted while the first archive's expander is at work.
  for (int waited = 0; waited < 600 && !sh("test -e '" + started + "'"); ++waited) usleep(50 * 1000);
  kill(pid, SIGINT);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_TRUE(sh("test -e '" + d("out/src/a.zzz.done") + "'"));
  EXPECT_FALSE(sh("test -e '" + d("out/src/b.zzz.done") + "'"));
  EXPECT_FALSE(sh("test -e '" + d("out/src/c.zzz.done") + "'"));
}

}  // namespace
}  // namespace koldar
