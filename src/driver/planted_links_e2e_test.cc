// Whole runs of the built koldar into destinations where links were
// planted (by an earlier archive, or by anyone): copies, conversions of
// self-extractors, copy_exec targets and expanders never write through a
// link, nothing outside the drive changes, and a refused write is reported
// as the failure it is.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testing/host_tree.h"
#include "testing/temp_drives.h"
#include "unsfx/unsfx_test_util.h"

namespace koldar {
namespace {

using unsfx_test::have_tool;
using unsfx_test::mz_stub;
using unsfx_test::read_host;
using unsfx_test::sh;
using unsfx_test::write_host;

const std::string FORCED_STOP = "解凍中またはＣＯＰＹ中にエラーがありました。強制終了します。\n";

std::string link_target(const std::string& path) {
  char target[4096] = {};
  return readlink(path.c_str(), target, sizeof target - 1) > 0 ? target : "<no link>";
}

bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

class PlantedLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::plant_links(drives_.host_root('D'), outside_));
    before_ = testing::host_tree_listing(outside_);
  }

  std::string c(const std::string& relative) const { return drives_.host_root('C') + "/" + relative; }
  std::string d(const std::string& relative) const { return drives_.host_root('D') + "/" + relative; }

  // A fresh D:\OUT\SRC, the destination of C:\SRC.
  void fresh_destination() {
    sh("rm -rf '" + d("out") + "'");
    sh("mkdir -p '" + d("out/src") + "'");
  }

  // C:\SRC\SETUP.EXE: an MZ stub with a ZIP behind it whose offsets zip -A
  // made file-relative; *plain receives the ZIP alone, as a converter gives it.
  void make_self_extractor(std::string* plain) {
    const std::string stage = drives_.root() + "/stage";
    sh("mkdir -p '" + stage + "' && printf 'installed\\r\\n' > '" + stage + "/setup.txt'");
    ASSERT_TRUE(sh("cd '" + stage + "' && zip -q -X inner.zip setup.txt"));
    *plain = read_host(stage + "/inner.zip");
    drives_.write_file('C', "src/setup.exe", mz_stub(512) + *plain);
    ASSERT_TRUE(sh("zip -q -A '" + c("src/setup.exe") + "'"));
  }

  testing::ProgramResult koldar(const std::vector<std::string>& args, const std::string& input = "") {
    return testing::run_program("koldar", args,
                                {"VENTIS_DRIVES=C=" + drives_.host_root('C') + ";D=" + drives_.host_root('D'),
                                 "VENTIS_CONSOLE=sjis"},
                                input, drives_.host_root('C'));
  }

  void expect_outside_unchanged(const std::string& what) {
    EXPECT_EQ(testing::host_tree_listing(outside_), before_) << what;
  }

  // An archive of lnk/evil, made in a stage directory by pack (a shell
  // command run there), expanded where lnk is a link planted in the
  // destination: the run stops, nothing is converted, and the link and
  // what lies outside stay as they were.
  void expect_planted_link_refused(const std::string& pack) {
    const std::string stage = drives_.root() + "/stage";
    sh("mkdir -p '" + c("src") + "' '" + stage + "/lnk' && printf 'evil\\r\\n' > '" + stage + "/lnk/evil'");
    ASSERT_TRUE(sh("cd '" + stage + "' && " + pack));
    fresh_destination();
    ASSERT_EQ(symlink(outside_.c_str(), d("out/src/lnk").c_str()), 0);
    const testing::ProgramResult run = koldar({"/NOQUIET", "/TOTAL", "C:\\SRC", "D:\\OUT"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(ends_with(run.err, FORCED_STOP)) << run.err;
    EXPECT_NE(run.out.find("1 ファイル中　0 ファイルを変換しました。\n"), std::string::npos) << run.out;
    EXPECT_EQ(link_target(d("out/src/lnk")), outside_);
    expect_outside_unchanged("planted link");
  }

  testing::TempDrives drives_{"CD"};
  std::string outside_ = drives_.root() + "/outside";
  std::string before_;
};

// The destination of a copied file is a link: to a file outside, through a
// chain of relative links climbing out, dangling, to a directory outside.
TEST_F(PlantedLinks, CopiesStopAtALinkInTheirPlace) {
  drives_.write_file('C', "src/readme.doc", "the new text\r\n");
  const struct {
    const char* what;
    std::string target;
  } LINKS[] = {
      {"a link to a file outside", outside_ + "/victim.txt"},
      {"relative links climbing out", "../../fhop2"},
      {"a dangling link", "../../../outside/new.doc"},
      {"a link to a directory outside", outside_},
  };
  for (const char* qualifier : {"/DOC", "/COPY"}) {
    for (const auto& link : LINKS) {
      const std::string what = std::string(qualifier) + ", " + link.what;
      fresh_destination();
      ASSERT_EQ(symlink(link.target.c_str(), d("out/src/readme.doc").c_str()), 0);
      const testing::ProgramResult run = koldar({"/NOQUIET", qualifier, "C:\\SRC", "D:\\OUT"});
      EXPECT_EQ(run.err,
                "KOLDAR: C:\\SRC\\README.DOC: not copied to D:\\OUT\\SRC\\README.DOC: what is there cannot be "
                "replaced (access denied)\n" +
                    FORCED_STOP)
          << what;
      EXPECT_EQ(run.exit_code, 1) << what;
      EXPECT_EQ(link_target(d("out/src/readme.doc")), link.target) << what;
      expect_outside_unchanged(what);
    }
  }
}

// A file of the destination that has another name outside is replaced by
// the copy; the other name keeps its content.
TEST_F(PlantedLinks, ACopyOntoAFileOfSeveralNamesLeavesTheOtherNames) {
  drives_.write_file('C', "src/readme.doc", "the new text\r\n");
  for (const char* qualifier : {"/DOC", "/COPY"}) {
    fresh_destination();
    ASSERT_EQ(link((outside_ + "/hard.txt").c_str(), d("out/src/readme.doc").c_str()), 0);
    const testing::ProgramResult run = koldar({"/NOQUIET", qualifier, "C:\\SRC", "D:\\OUT"});
    EXPECT_EQ(run.err, "") << qualifier;
    EXPECT_EQ(run.exit_code, 0) << qualifier;
    EXPECT_EQ(read_host(d("out/src/readme.doc")), "the new text\r\n") << qualifier;
    expect_outside_unchanged(qualifier);
  }
}

TEST_F(PlantedLinks, SelfExtractorsAreConvertedBesideAPlantedWorkingFile) {
  if (!have_tool("zip")) GTEST_SKIP() << "needs zip (Debian package zip)";
  std::string plain;
  ASSERT_NO_FATAL_FAILURE(make_self_extractor(&plain));
  for (const char* ini : {"[ventis]\nINTERNAL_UNSFX ENABLE\n", "[ventis]\n"}) {
    for (const char* planted : {"link", "file"}) {
      const std::string what = std::string(ini) + planted;
      fresh_destination();
      if (std::string(planted) == "link")
        ASSERT_EQ(symlink((outside_ + "/victim.txt").c_str(), d("out/src/unsfx.tmp").c_str()), 0);
      else
        write_host(d("out/src/unsfx.tmp"), "the user's own file\n");
      drives_.write_file('C', "ventis.ini", ini);
      const testing::ProgramResult run = koldar({"/NOQUIET", "/UNSFX", "C:\\SRC", "D:\\OUT"});
      EXPECT_EQ(run.exit_code, 0) << what << run.err;
      EXPECT_EQ(read_host(d("out/src/setup.zip")), plain) << what;
      if (std::string(planted) == "link")
        EXPECT_EQ(link_target(d("out/src/unsfx.tmp")), outside_ + "/victim.txt") << what;
      else
        EXPECT_EQ(read_host(d("out/src/unsfx.tmp")), "the user's own file\n") << what;
      EXPECT_FALSE(sh("test -e '" + d("out/src/unsfx1.tmp") + "'")) << what;
      expect_outside_unchanged(what);
    }
  }
}

// The converted archive's own name is a planted link: the question is
// asked, and Y replaces the link, never the file it names.
TEST_F(PlantedLinks, AConvertedArchiveReplacesALinkInItsPlace) {
  if (!have_tool("zip")) GTEST_SKIP() << "needs zip (Debian package zip)";
  std::string plain;
  ASSERT_NO_FATAL_FAILURE(make_self_extractor(&plain));
  drives_.write_file('C', "ventis.ini", "[ventis]\nINTERNAL_UNSFX ENABLE\n");
  fresh_destination();
  ASSERT_EQ(symlink((outside_ + "/victim.txt").c_str(), d("out/src/setup.zip").c_str()), 0);
  const testing::ProgramResult run = koldar({"/NOQUIET", "/UNSFX", "C:\\SRC", "D:\\OUT"}, "y");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(read_host(d("out/src/setup.zip")), plain);
  EXPECT_EQ(link_target(d("out/src/setup.zip")), "<no link>");
  expect_outside_unchanged("converted archive");
}

// A copy_exec target is copied under a temporary name that is free: the
// planted names are passed over, and the copy is run and removed.
TEST_F(PlantedLinks, CopyExecTargetsPassOverPlantedNames) {
  drives_.write_file('C', "src/setup.bat", "ECHO ran\r\n");
  drives_.write_file('C', "ventis.ini", "[copy_exec]\nSETUP.BAT\n");
  fresh_destination();
  for (const char* name : {"koldtmp0.bat", "koldtmp1.bat"})
    ASSERT_EQ(symlink((outside_ + "/victim.txt").c_str(), d(std::string("out/src/") + name).c_str()), 0);
  ASSERT_EQ(symlink("../../../outside/new.bat", d("out/src/koldtmp2.bat").c_str()), 0);
  const testing::ProgramResult run = koldar({"/NOQUIET", "C:\\SRC", "D:\\OUT"});
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out.find("ran\n") != std::string::npos, true) << run.out;
  EXPECT_EQ(link_target(d("out/src/koldtmp0.bat")), outside_ + "/victim.txt");
  EXPECT_EQ(link_target(d("out/src/koldtmp1.bat")), outside_ + "/victim.txt");
  EXPECT_EQ(link_target(d("out/src/koldtmp2.bat")), "../../../outside/new.bat");
  EXPECT_FALSE(sh("test -e '" + d("out/src/koldtmp3.bat") + "'"));
  expect_outside_unchanged("copy_exec");
}

// Archives whose members would go through a link: one planted in the
// destination, and one that an earlier archive of the same directory
// carries as a link member.
TEST_F(PlantedLinks, ArchiveMembersNeverGoThroughALink) {
  if (!have_tool("zip") || !have_tool("unzip")) GTEST_SKIP() << "needs zip and unzip (Debian packages)";
  expect_planted_link_refused("zip -q -X '" + c("src/two.zip") + "' lnk/evil");
  if (HasFatalFailure()) return;

  // The link comes from an archive expanded first (a.zip sorts before two.zip).
  const std::string stage = drives_.root() + "/stage";
  sh("rm -rf '" + stage + "' && mkdir -p '" + stage + "'");
  ASSERT_EQ(symlink("../../../outside", (stage + "/lnk").c_str()), 0);
  ASSERT_TRUE(sh("cd '" + stage + "' && zip -q -X -y '" + c("src/a.zip") + "' lnk"));
  fresh_destination();
  const testing::ProgramResult run = koldar({"/NOQUIET", "/TOTAL", "C:\\SRC", "D:\\OUT"});
  EXPECT_EQ(run.out.find("2 ファイル中　2 ファイルを変換しました"), std::string::npos) << run.out;
  EXPECT_NE(run.exit_code, 0);
  expect_outside_unchanged("link member");
}

TEST_F(PlantedLinks, LzhMembersNeverGoThroughALink) {
  if (!have_tool("jlha") || !have_tool("lhasa")) GTEST_SKIP() << "needs jlha and lhasa (Debian packages jlha-utils, lhasa)";
  expect_planted_link_refused("jlha a '" + c("src/two.lzh") + "' lnk/evil </dev/null >/dev/null 2>&1");
}

}  // namespace
}  // namespace koldar
