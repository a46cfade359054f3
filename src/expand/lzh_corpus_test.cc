// Every LZH, LZS and LZH self-extractor of the shared corpus of archives
// made by the original tools: what the reader finds in each, and for those
// lhasa decodes rightly, byte-identical files against lhasa's output, and
// through the whole program the same tree of names as lhasa's where lhasa
// names them rightly.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "expand/expander.h"
#include "expand/lzh/reader.h"
#include "expand/writer/recording_writer_test_util.h"
#include "platform/console.h"
#include "testing/corpus.h"
#include "testing/host_files.h"
#include "testing/temp_drives.h"

namespace koldar {
namespace {

namespace fs = std::filesystem;
using testing::RecordingWriter;

const std::string CORPUS = koldar::testing::corpus_dir();
const std::string LHASA = "/usr/bin/lhasa";

struct CorpusCase {
  const char* file;
  int members;           // handed to the writer
  int files_ok;          // file members decoded with the right CRC and length
  std::string problem;   // the one problem line's text, or empty
  std::string bad_why;   // the why of the one member that fails, or empty
  // Whether lhasa's output is the reference; when not, why not.
  const char* lhasa_wrong = nullptr;
  // The problem is a note of form that lost nothing (the exit code stays 0).
  bool problem_is_note = false;
};

const CorpusCase CASES[] = {
    {"commons-compress/test-msdos-l0-lz4.lzs", 1, 1, "", ""},
    {"commons-compress/test-msdos-l0.lha", 5, 2, "", ""},
    {"commons-compress/test-msdos-l1.lha", 5, 2, "", ""},
    {"commons-compress/test-msdos-l2.lha", 5, 2, "", ""},
    {"lhasa/explzh_723/h0_lh6.lzh", 1, 1, "", ""},
    {"lhasa/explzh_723/h0_lh7.lzh", 1, 1, "", ""},
    {"lhasa/explzh_723/h1_lh5.lzh", 1, 1, "", ""},
    {"lhasa/explzh_723/h2_lh5.lzh", 1, 1, "", ""},
    // The archive 512 bytes past the image end, behind the extractor's
    // own block; a stray -lhd- in its code at 24002.
    {"lhasa/explzh_723/declha_sfx_ansi.exe", 1, 1, "", "", "lhasa finds no archive in it (0 files, exit 0)"},
    {"lhasa/generated/lzs/lzs.lzs", 1, 1, "", ""},
    {"lhasa/larc333/initial.lzs", 1, 1, "", ""},
    {"lhasa/larc333/lz4.lzs", 1, 1, "", ""},
    {"lhasa/larc333/lz5.lzs", 1, 1, "", ""},
    {"lhasa/larc333/sfx.com", 1, 1, "", ""},
    {"lhasa/larc333/subdir.lzs", 1, 1, "", ""},
    {"lhasa/lengths/lh1-0.lzh", 1, 1, "", ""},
    {"lhasa/lengths/lz5-0.lzs", 1, 1, "", ""},
    {"lhasa/lh2_222/eas.lzh", 3, 3, "", ""},
    {"lhasa/lh2_222/sfx.exe", 1, 1, "", ""},  // OS/2 NE: the archive at the image end, past 16 KiB
    {"lhasa/lha213/lh0.lzh", 1, 1, "", ""},
    {"lhasa/lha213/lh5.lzh", 1, 1, "", ""},
    {"lhasa/lha213/sfx.exe", 1, 1, "", ""},
    {"lhasa/lha213/subdir.lzh", 1, 1, "", ""},
    {"lhasa/lha255e/lh5.lzh", 1, 1, "", ""},
    {"lhasa/lha255e/sfx.exe", 1, 1, "", ""},
    {"lhasa/lha255e/subdir.lzh", 1, 1, "", ""},
    {"lhasa/lha_amiga_122/lh4.lzh", 1, 1, "", ""},
    {"lhasa/lha_amiga_122/sfx.run", 0, 0, "not an LZH archive: it begins with an end byte", "",
     "an Amiga program with archives inside; no DOS self-extractor, so the archive must begin at 0"},
    {"lhasa/lha_os2_208/h3_lh5.lzh", 1, 1, "", ""},
    {"lhasa/lha_x68k_213/sfx.x", 0, 0, "not an LZH archive: neither a member header nor the end of the archive", "",
     "a Human68k program, no DOS self-extractor"},
    {"lhasa/lharc113/lh0.lzh", 1, 1, "", ""},
    {"lhasa/lharc113/lh1.lzh", 1, 1, "", ""},
    {"lhasa/lharc113/sfx.com", 1, 1, "", ""},
    {"lhasa/lharc113/subdir.lzh", 1, 1, "", ""},
    {"lhasa/lharc_atari_313a/lz5.lzh", 1, 1, "", ""},
    {"lhasa/lharc_atari_313a/sfx.tos", 0, 0, "not an LZH archive: neither a member header nor the end of the archive",
     "", "an Atari program, no DOS self-extractor"},
    {"lhasa/lhark04d/lh7.lzh", 1, 0, "", "packed data are damaged (0 of 18092 bytes)",
     "LHARK's own -lh7-, not LHA's: no decoder gets it right"},
    {"lhasa/lhmelt_16536/sfx_winsfx_213.exe", 1, 1, "", ""},
    {"lhasa/lhmelt_16536/sfx_winsfx32_213.exe", 1, 1, "", ""},  // Win32 PE: level 2 at the image end
    {"lhasa/pmarc2/pm2.pma", 1, 1, "", ""},
    {"lhasa/pmarc2/sfx.com", 0, 0, "no LZH archive found in this self-extractor", "",
     "an MSX self-extractor of -pm2-, which the probe does not look for"},
    {"lhasa/regression/abspath.lzh", 1, 1, "", ""},
    {"lhasa/regression/dotdot.lzh", 2, 2, "", ""},
    {"lhasa/regression/truncated.lzh", 0, 0, "the packed data (7004 bytes) run past the end of the archive", "",
     "lhasa writes the cut member partly"},
    {"lhasa/regression/unixsep.lzh", 1, 1, "", ""},
    {"lhasa/unlha32/h2_lhx.lzh", 1, 1, "", ""},
    {"lhasa/unlha32/lh2.lzh", 1, 0, "", "method -lh2- is not supported", "neither decodes -lh2-"},
    {"lhasa/unlha32/lh3.lzh", 1, 0, "", "method -lh3- is not supported", "neither decodes -lh3-"},
    {"libarchive/test_read_format_lha_bugfix_0.lzh", 1, 1, "", ""},
    // lhasa splits 表 (95 5C) into a directory "\x95" holding ".txt": the
    // files' bytes agree, their names do not.
    {"libarchive/test_read_format_lha_filename_cp932.lzh", 2, 2, "", ""},
    {"libarchive/test_read_format_lha_header0.lzh", 6, 2, "", ""},
    {"libarchive/test_read_format_lha_header1.lzh", 6, 2, "", ""},
    {"libarchive/test_read_format_lha_header2.lzh", 6, 2, "", ""},
    {"libarchive/test_read_format_lha_header3.lzh", 4, 2, "", ""},
    {"libarchive/test_read_format_lha_lh6.lzh", 6, 2, "", ""},
    {"libarchive/test_read_format_lha_lh7.lzh", 6, 2, "", ""},
    {"libarchive/test_read_format_lha_withjunk.lzh", 6, 2, "14 bytes after the end of the archive are no part of it", "",
     nullptr, true},
    {"libarchive/test_read_format_rar_sfx.exe", 0, 0, "no LZH archive found in this self-extractor", "",
     "a RAR self-extractor"},
};

std::string read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// The bytes of every regular file under a directory, sorted.
std::vector<std::string> regular_files(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(dir, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    if (it->is_symlink() || !it->is_regular_file()) continue;
    out.push_back(read_whole(it->path().string()));
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(LzhCorpusTest, EveryArchiveOfTheCorpus) {
  KOLDAR_REQUIRE_CORPUS();
  bool have_lhasa = ::access(LHASA.c_str(), X_OK) == 0;
  if (!have_lhasa) std::printf("lhasa not found at %s: no comparison with its output\n", LHASA.c_str());
  testing::TempDrives drives("C");
  int compared = 0;
  for (const CorpusCase& c : CASES) {
    SCOPED_TRACE(c.file);
    std::string bytes = read_whole(CORPUS + "/" + c.file);
    ASSERT_FALSE(bytes.empty());
    MemoryArchiveInput input(bytes);
    RecordingWriter writer;
    read_lzh(input, c.file, writer);
    ASSERT_EQ(writer.members.size(), static_cast<std::size_t>(c.members));
    int ok = 0;
    std::vector<std::string> ours;
    for (const testing::RecordedMember& m : writer.members) {
      if (m.info.kind != MEMBER_FILE) {
        EXPECT_FALSE(m.ended);
        continue;
      }
      ASSERT_TRUE(m.ended);
      if (m.outcome == OUTCOME_OK) {
        ++ok;
        EXPECT_EQ(m.data.size(), m.info.size.value_or(~0ull));
        ours.push_back(m.data);
      } else {
        EXPECT_EQ(m.why, c.bad_why);
      }
    }
    EXPECT_EQ(ok, c.files_ok);
    if (c.problem.empty()) {
      EXPECT_TRUE(writer.problems.empty()) << writer.problems[0].text;
    } else {
      ASSERT_EQ(writer.problems.size(), 1u);
      EXPECT_EQ(writer.problems[0].text, c.problem);
      EXPECT_EQ(writer.problems[0].level == PROBLEM_NOTE, c.problem_is_note);
    }
    if (!have_lhasa || c.lhasa_wrong != nullptr) continue;
    std::string out = drives.host_root('C') + "/" + std::to_string(compared);
    ASSERT_TRUE(fs::create_directory(out));
    testing::ProgramResult lhasa = testing::run_program(LHASA, {"xw=" + out, CORPUS + "/" + c.file});
    EXPECT_EQ(lhasa.exit_code, 0) << lhasa.out << lhasa.err;
    std::sort(ours.begin(), ours.end());
    EXPECT_EQ(ours, regular_files(out));
    ++compared;
  }
  std::printf("compared %d archives with lhasa's output\n", compared);
}

// "dir/" and "dir/name=data" of every directory and file under root
// (links left out), sorted.
std::vector<std::string> tree_of(const std::string& root) {
  std::vector<std::string> out;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    std::string rel = fs::relative(it->path(), root).string();
    if (it->is_symlink()) continue;
    if (it->is_directory())
      out.push_back(rel + "/");
    else
      out.push_back(rel + "=" + read_whole(it->path().string()));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Where the program's run differs from lhasa's: an exit code that is not
// 0, and names that differ with the reason (then only the files' bytes are
// compared).
struct ProgramException {
  const char* file;
  int exit_code;
  const char* names_differ;
};

const ProgramException PROGRAM_EXCEPTIONS[] = {
    {"lhasa/lh2_222/eas.lzh", 0,
     "lhasa keeps the OS/2 case of EAS and Apply-Ea.Cmd; 8.3 names are made host names in lower case"},
    {"lhasa/pmarc2/pm2.pma", 0, "lhasa lower-cases GPL-2.; a name ending in a dot is no 8.3 name and is kept whole"},
    {"lhasa/regression/abspath.lzh", 1, nullptr},  // the leading backslash is removed, with a line
    {"lhasa/regression/dotdot.lzh", 1,
     "lhasa makes foo\\..\\..\\evil2.txt evil2.txt; removing the .. parts leaves foo\\evil2.txt"},
    {"libarchive/test_read_format_lha_filename_cp932.lzh", 0,
     "lhasa splits 表 at its second byte 5C and writes raw Shift-JIS names"},
    // Symbolic links are refused with a line.
    {"libarchive/test_read_format_lha_header0.lzh", 1, nullptr},
    {"libarchive/test_read_format_lha_header1.lzh", 1, nullptr},
    {"libarchive/test_read_format_lha_header2.lzh", 1, nullptr},
    {"libarchive/test_read_format_lha_lh6.lzh", 1, nullptr},
    {"libarchive/test_read_format_lha_lh7.lzh", 1, nullptr},
    {"libarchive/test_read_format_lha_withjunk.lzh", 1, nullptr},
};

std::vector<std::string> contents_of(const std::vector<std::string>& tree) {
  std::vector<std::string> out;
  for (const std::string& entry : tree)
    if (entry.back() != '/' || entry.find('=') != std::string::npos) out.push_back(entry.substr(entry.find('=') + 1));
  std::sort(out.begin(), out.end());
  return out;
}

// The whole program over each archive lhasa reads rightly: the same tree of
// directories and files, names included, as lhasa writes.
TEST(LzhCorpusTest, TheProgramWritesTheTreeLhasaWrites) {
  KOLDAR_REQUIRE_CORPUS();
  if (::access(LHASA.c_str(), X_OK) != 0) GTEST_SKIP() << "lhasa not found at " << LHASA;
  int compared = 0;
  for (const CorpusCase& c : CASES) {
    if (c.lhasa_wrong != nullptr || (!c.problem.empty() && !c.problem_is_note) || !c.bad_why.empty()) continue;
    SCOPED_TRACE(c.file);
    ProgramException expected{c.file, 0, nullptr};
    for (const ProgramException& e : PROGRAM_EXCEPTIONS)
      if (std::string(e.file) == c.file) expected = e;
    testing::TempDrives drives("CD");
    std::string name = c.file;
    std::string file = "A" + name.substr(name.rfind('.'));
    drives.write_file('C', file, read_whole(CORPUS + "/" + c.file));
    std::string out, err;
    console_set_sink([&](ConsoleStream stream, std::string_view text) { (stream == CON_OUT ? out : err) += text; });
    int code = expander_main("LHA", {"LHA", "x", "C:\\" + file, "D:\\OUT\\"});
    console_set_sink({});
    EXPECT_EQ(code, expected.exit_code) << err;
    std::string theirs = drives.root() + "/lhasa";
    ASSERT_TRUE(fs::create_directory(theirs));
    testing::ProgramResult lhasa = testing::run_program(LHASA, {"xw=" + theirs, CORPUS + "/" + c.file});
    EXPECT_EQ(lhasa.exit_code, 0) << lhasa.out << lhasa.err;
    std::vector<std::string> ours = tree_of(drives.host_root('D') + "/out");
    if (expected.names_differ == nullptr)
      EXPECT_EQ(ours, tree_of(theirs)) << err;
    else
      EXPECT_EQ(contents_of(ours), contents_of(tree_of(theirs))) << expected.names_differ;
    ++compared;
  }
  std::printf("compared %d trees with lhasa's\n", compared);
}

}  // namespace
}  // namespace koldar
