// Whole runs of the built koldar over trees of ISH files: our own ISH
// program run inside koldar (the installed link) and started as a program
// (a copy named ISH on VENTIS_ADAPTERS), which must agree to the byte.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "expand/expander.h"
#include "expand/ish/decode.h"
#include "expand/ish/testing/encoder.h"
#include "platform/dos.h"
#include "testing/host_files.h"
#include "testing/temp_drives.h"

namespace koldar {
namespace {

using testing::IshEncodeOptions;
using testing::read_host;

const std::string DONE = "KOLDAR Success Completions.\n";
const std::string FORCED_STOP = "解凍中またはＣＯＰＹ中にエラーがありました。強制終了します。\n";
const std::string FAILED = "解凍中にエラーがありました。継続しますか。([Y]/N/Q ) : ";
// 1994-03-05 10:20:30 as DOS packs it: the time word, then the date word.
const std::uint16_t TIME = (10 << 11) | (20 << 5) | 15;
const std::uint16_t DATE = (14 << 9) | (3 << 5) | 5;

bool sh(const std::string& command) { return std::system(command.c_str()) == 0; }

std::string random_bytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::string data(size, '\0');
  for (char& c : data) c = static_cast<char>(random());
  return data;
}

IshEncodeOptions options(IshMode mode, const std::string& name) {
  IshEncodeOptions o;
  o.mode = mode;
  o.name = name;
  o.time = static_cast<std::uint32_t>(DATE) << 16 | TIME;
  return o;
}

// A BBS log around the text, with CR LF lines and a final ^Z.
std::string in_a_log(const std::string& text) {
  std::string crlf;
  for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return "\x82\xB1\x82\xF1\x82\xC9\x82\xBF\x82\xCD (hello)\r\nDownload follows.\r\n" + crlf + "NO CARRIER\r\n\x1A";
}

class IshRun : public ::testing::Test {
 protected:
  void SetUp() override {
    started_ = drives_.root() + "/started";
    mkdir(started_.c_str(), 0777);
    // A copy of our program is not ours: koldar starts it.
    const std::string program = std::string(KOLDAR_BINARY_DIR) + "/libexec/ventis/" + EXPANDER_EXECUTABLE;
    testing::write_host(started_ + "/ISH", read_host(program), 0755);
  }

  std::string c(const std::string& relative) const { return drives_.host_root('C') + "/" + relative; }
  std::string d(const std::string& relative) const { return drives_.host_root('D') + "/" + relative; }

  // koldar inside (the installed ISH, run in its own process) or with the
  // started copy.
  testing::ProgramResult koldar(bool inside, const std::vector<std::string>& args, const std::string& input = "") {
    std::vector<std::string> env = {"VENTIS_DRIVES=C=" + drives_.host_root('C') + ";D=" + drives_.host_root('D'),
                                    "VENTIS_CONSOLE=sjis"};
    if (!inside) {
      env.push_back("VENTIS_ADAPTERS=" + started_);
      env.push_back("PATH=" + started_ + ":/usr/bin:/bin");
    }
    return testing::run_program("koldar", args, env, input, drives_.host_root('C'));
  }

  // The same run both ways, into a fresh D:\OUT each time: the same exit
  // code, output and files.
  testing::ProgramResult both(const std::vector<std::string>& args, const std::string& input = "") {
    testing::ProgramResult results[2];
    std::string files[2];
    for (int way = 0; way < 2; ++way) {
      EXPECT_TRUE(sh("rm -rf '" + d("out") + "'"));
      results[way] = koldar(way == 0, args, input);
      EXPECT_TRUE(sh("cd '" + drives_.host_root('D') + "' && find . -type f -exec md5sum {} + | sort > '" +
                     drives_.root() + "/files'"));
      files[way] = read_host(drives_.root() + "/files");
    }
    EXPECT_EQ(results[0].exit_code, results[1].exit_code);
    EXPECT_EQ(results[0].out, results[1].out);
    EXPECT_EQ(results[0].err, results[1].err);
    EXPECT_EQ(files[0], files[1]);
    return results[0];
  }

  void expect_stamp(const std::string& host_path) const {
    struct stat st;
    ASSERT_EQ(stat(host_path.c_str(), &st), 0) << host_path;
    EXPECT_EQ(st.st_mtime, dos_time_to_host(TIME, DATE)) << host_path;
  }

  testing::TempDrives drives_{"CD"};
  std::string started_;
};

TEST_F(IshRun, ATreeOfIshFilesAndAMultiVolumeSet) {
  const std::string a = random_bytes(5000, 1), b = random_bytes(777, 2), big = random_bytes(50000, 3);
  const std::string kana = std::string("\xB6\xC5.TXT");  // ｶﾅ.TXT
  drives_.write_file('C', "src/one.ish", in_a_log(testing::ish_encode_text(a, options(ISH_JIS7, "A.BIN"))));
  // Two files in one text, in two modes.
  drives_.write_file('C', "src/docs/two.ish",
                     in_a_log(testing::ish_encode_text(b, options(ISH_SJIS, "README.DOC")) + "--\n" +
                              testing::ish_encode_text(a, options(ISH_NONKANA, kana))));
  // A set of four volumes, each an .ISH file of its own, named out of order.
  IshEncodeOptions set = options(ISH_JIS8, "BIG.DAT");
  set.volume_size = 3 * 66 * 66 - 2;
  std::vector<testing::IshText> volumes = testing::ish_encode(big, set);
  ASSERT_EQ(volumes.size(), 4u);
  const char* names[] = {"src/set/d.ish", "src/set/b.ish", "src/set/a.ish", "src/set/c.ish"};
  for (std::size_t v = 0; v < volumes.size(); ++v) drives_.write_file('C', names[v], in_a_log(volumes[v].join()));

  const testing::ProgramResult run = both({"/NOQUIET", "/GTOTAL", "C:\\SRC", "D:\\OUT"});
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, DONE + DONE + DONE + "3 ディレクトリィをサーチし、6 ファイル中　6 ファイルを変換しました。\n");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_TRUE(read_host(d("out/src/a.bin")) == a);
  EXPECT_TRUE(read_host(d("out/src/docs/readme.doc")) == b);
  EXPECT_TRUE(read_host(d("out/src/docs/\xEF\xBD\xB6\xEF\xBE\x85.txt")) == a);  // the host name in UTF-8
  EXPECT_TRUE(read_host(d("out/src/set/big.dat")) == big);
  expect_stamp(d("out/src/a.bin"));
  expect_stamp(d("out/src/set/big.dat"));

  // A second run over the same tree finds every file already there, the
  // same: nothing to do, nothing to say.
  const testing::ProgramResult again = koldar(true, {"/NOQUIET", "/GTOTAL", "C:\\SRC", "D:\\OUT"});
  EXPECT_EQ(again.err, "");
  EXPECT_EQ(again.exit_code, 0);
  EXPECT_EQ(again.out, run.out);
}

TEST_F(IshRun, AnIncompleteSetFailsEachOfItsVolumes) {
  IshEncodeOptions set = options(ISH_JIS7, "PART.DAT");
  set.volume_size = 60 * 60 - 2;
  std::vector<testing::IshText> volumes = testing::ish_encode(random_bytes(4 * 3598, 4), set);
  ASSERT_EQ(volumes.size(), 4u);
  drives_.write_file('C', "src/v1.ish", volumes[0].join());
  drives_.write_file('C', "src/v3.ish", volumes[2].join());
  const std::string missing =
      ": member 1 (PART.DAT) at offset 102: volumes 2 and 4 of 4 are missing (looked for in this file and the other files of "
      "C:\\SRC\\)\n";
  const testing::ProgramResult run = both({"/NOQUIET", "/CONF=ABORT", "/GTOTAL", "C:\\SRC", "D:\\OUT"}, "YY");
  EXPECT_EQ(run.err, "ISH: C:\\SRC\\V1.ISH" + missing + "ISH: C:\\SRC\\V3.ISH" + missing);
  EXPECT_EQ(run.out, FAILED + "Y\n" + FAILED + "Y\n" + DONE +
                         "1 ディレクトリィをサーチし、2 ファイル中　0 ファイルを変換しました。\n");
  EXPECT_EQ(run.exit_code, 1);  // both left undone
  EXPECT_FALSE(drives_.exists('D', "out/src/part.dat"));
}

TEST_F(IshRun, ADamagedFileWithConfAbort) {
  const std::string good = random_bytes(3000, 5);
  testing::IshText text = testing::ish_encode(random_bytes(9000, 6), options(ISH_JIS8, "LOST.BIN")).front();
  // Three data lines of the second block lost: beyond repair.
  std::vector<testing::IshLine> kept;
  for (const testing::IshLine& line : text.lines)
    if (!(line.kind == testing::IshLine::DATA && line.block == 1 && line.number >= 10 && line.number < 13))
      kept.push_back(line);
  text.lines = kept;
  drives_.write_file('C', "src/bad.ish", in_a_log(text.join()));
  drives_.write_file('C', "src/good.ish", testing::ish_encode_text(good, options(ISH_JIS7, "GOOD.BIN")));
  const std::string line =
      "ISH: C:\\SRC\\BAD.ISH: member 1 (LOST.BIN): block 2 of 3 cannot be repaired (missing or damaged: data lines "
      "10-12): not written\n";

  // Y: go on without it, which leaves it undone.
  testing::ProgramResult run = both({"/NOQUIET", "/CONF=ABORT", "/TOTAL", "C:\\SRC", "D:\\OUT"}, "Y");
  EXPECT_EQ(run.err, line);
  EXPECT_EQ(run.out, FAILED + "Y\n" + DONE + "2 ファイル中　1 ファイルを変換しました。\n");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_FALSE(drives_.exists('D', "out/src/lost.bin"));
  EXPECT_TRUE(read_host(d("out/src/good.bin")) == good);
  // Nothing of it is left behind, not even a temporary file.
  EXPECT_TRUE(sh("ls -A '" + d("out/src") + "' > '" + drives_.root() + "/left'"));
  EXPECT_EQ(read_host(drives_.root() + "/left"), "good.bin\n");

  // The end of input answers Q: the run stops.
  run = both({"/NOQUIET", "/CONF=ABORT", "C:\\SRC", "D:\\OUT"}, "");
  EXPECT_EQ(run.out, FAILED + "\n" + DONE);
  EXPECT_EQ(run.err, line + FORCED_STOP);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_FALSE(drives_.exists('D', "out/src/lost.bin"));

  // Without /CONF=ABORT the first failure stops the run at once.
  run = both({"/NOQUIET", "C:\\SRC", "D:\\OUT"});
  EXPECT_EQ(run.err, line + FORCED_STOP);
  EXPECT_EQ(run.exit_code, 1);
}

// The program as a user types it: several files, /m, a destination; its
// exit codes.
TEST_F(IshRun, TheIshProgramByHand) {
  const std::string a = random_bytes(100, 7);
  drives_.write_file('C', "a.ish", testing::ish_encode_text(a, options(ISH_SJIS, "A.BIN")));
  drives_.write_file('C', "note.txt", "no ISH here\r\n");
  const std::vector<std::string> env = {"VENTIS_DRIVES=C=" + drives_.host_root('C') + ";D=" + drives_.host_root('D'),
                                        "VENTIS_CONSOLE=sjis"};
  const std::string ish = std::string(KOLDAR_BINARY_DIR) + "/libexec/ventis/ISH";
  testing::ProgramResult run = testing::run_program(ish, {"A.ISH", "/m", "D:\\OUT\\"}, env, "", drives_.host_root('C'));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_TRUE(read_host(d("out/a.bin")) == a);
  run = testing::run_program(ish, {"A.ISH", "NOTE.TXT", "D:\\OUT\\"}, env, "", drives_.host_root('C'));
  EXPECT_EQ(run.err, "ISH: NOTE.TXT: no ISH header found: this is no ISH text\n");
  EXPECT_EQ(run.exit_code, 3);
  // Into the current directory.
  run = testing::run_program(ish, {"A.ISH"}, env, "", drives_.host_root('C'));
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(read_host(c("a.bin")) == a);
}

}  // namespace
}  // namespace koldar
