// Names from archives and from the command line reach the console with
// every control byte shown as '?': an archive's member names and comment,
// and an archive's own name, with ESC, BEL, CR and LF in them, through
// every line of the expanders, the converter, koldar and dosdir that
// quotes them, piped and on a terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "expand/lzh/test_util.h"
#include "expand/zip/test_util.h"
#include "testing/host_files.h"
#include "testing/temp_drives.h"
#include "testing/terminal.h"

namespace koldar {
namespace {

using zip_testing::build_zip;
using zip_testing::stored_member;
using zip_testing::ZipLayout;
using zip_testing::ZipMember;

// Clears the screen, rings, goes back to the start of the line and starts
// a new one: what a name must never do to the terminal or to a log.
const std::string EVIL = "A\x1B[2JB\aC\rD\nE.TXT";
const std::string SHOWN = "A?[2JB?C?D?E.TXT";
const std::string EVIL_ARCHIVE = "C:\\NO\\E\x1B[2J\a\r\n.ZIP";
const std::string SHOWN_ARCHIVE = "C:\\NO\\E?[2J???.ZIP";
// The member is written without its control bytes, which no DOS name holds.
const std::string WRITTEN = "A[2JBCDE.TXT";
const std::string UNSAFE = ": member 1 (" + SHOWN + "): unsafe parts of the name removed: written as " + WRITTEN + "\n";
const std::string FORCED_STOP = "解凍中またはＣＯＰＹ中にエラーがありました。強制終了します。\n";

std::string libexec(const std::string& program) { return testing::bin_dir() + "/../libexec/ventis/" + program; }

struct Row {
  const char* name;
  std::function<void()> before;
  std::string program;  // a path
  std::vector<std::string> args;
  bool terminal;  // run on a pseudo-terminal: output and error in out
  std::string out, err;
  int exit_code;
};

class ConsoleNames : public ::testing::Test {
 protected:
  void SetUp() override {
    drives_.write_file('C', "evil.zip", build_zip({stored_member(EVIL, "hello")}, ZipLayout{"", true, "", ""}));
    ZipMember damaged = stored_member(EVIL, "hello");
    damaged.crc ^= 1;
    drives_.write_file('C', "crc.zip", build_zip({damaged}));
    ZipMember other = stored_member("B.TXT", "hello");
    other.local_name = EVIL;
    drives_.write_file('C', "local.zip", build_zip({other}));
    ZipLayout commented;
    commented.comment = "one\x1B]0;title\a\r\ntwo\x1B[31m\n";
    drives_.write_file('C', "comment.zip", build_zip({stored_member("C.TXT", "c")}, commented));
    testing::LzhMember lzh;
    lzh.name = EVIL;
    lzh.data = "lzh";
    drives_.write_file('C', "evil.lzh", testing::lzh_archive({lzh}));
    drives_.write_file('C', "src/evil.zip", build_zip({stored_member(EVIL, "hello")}));
  }

  testing::ProgramResult run(const Row& row) {
    const std::vector<std::string> env = {"VENTIS_CONSOLE=sjis", "VENTIS_DRIVES=C=" + drives_.host_root('C'),
                                          "VENTIS_NEWNAMES=upper"};
    if (!row.terminal) return testing::run_program(row.program, row.args, env, "", drives_.host_root('C'));
    // koldar's status line (a test of its own) is not what this one reads.
    testing::ProgramResult result =
        testing::run_program_on_terminal(row.program, row.args, env, "", drives_.host_root('C'));
    result.out = testing::without_status_line(result.out);
    return result;
  }

  // A file of C: named by the host's rules alone, dated 2025-01-01 12:00.
  void plant_host_file(const std::string& relative) {
    const std::string path = drives_.host_root('C') + "/" + relative;
    mkdir(path.substr(0, path.rfind('/')).c_str(), 0755);
    testing::write_host(path, "hello");
    std::tm noon{};
    noon.tm_year = 2025 - 1900;
    noon.tm_mday = 1;
    noon.tm_hour = 12;
    noon.tm_isdst = -1;
    const std::time_t when = std::mktime(&noon);
    const timespec times[2] = {{when, 0}, {when, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
  }

  testing::TempDrives drives_{"C"};
};

TEST_F(ConsoleNames, EveryLineThatQuotesANameShowsItsControlBytesAsQuestionMarks) {
  const std::string unsfx = testing::bin_dir() + "/unsfx";
  const std::string koldar = testing::bin_dir() + "/koldar";
  const std::string dosdir = testing::bin_dir() + "/dosdir";
  const auto nothing = [] {};
  const std::vector<Row> rows = {
      {"member list", nothing, libexec("PKUNZIP"), {"-v", "C:\\EVIL.ZIP"}, false,
       "         5  2025-01-01 12:00  stored   " + SHOWN + "\n", "", 0},
      {"damaged member", nothing, libexec("PKUNZIP"), {"-t", "C:\\CRC.ZIP"}, false, "",
       "PKUNZIP: C:\\CRC.ZIP: member 1 (" + SHOWN +
           "): CRC is 3610A686, the archive says 3610A687: not written\n",
       2},
      {"local header names another file", nothing, libexec("PKUNZIP"), {"-t", "C:\\LOCAL.ZIP"}, false, "",
       "PKUNZIP: C:\\LOCAL.ZIP: member 1 (B.TXT) at offset 51: its local header names another file (\"" + SHOWN +
           "\")\n",
       2},
      {"archive name", nothing, libexec("PKUNZIP"), {"-t", EVIL_ARCHIVE}, false, "",
       "PKUNZIP: " + SHOWN_ARCHIVE + ": cannot open: path not found\n", 3},
      {"members written, on a terminal", nothing, libexec("PKUNZIP"), {"C:\\EVIL.ZIP", "C:\\OUT\\"}, true,
       "PKUNZIP: C:\\EVIL.ZIP\nPKUNZIP: C:\\EVIL.ZIP" + UNSAFE + "         5  " + WRITTEN + "\n", "", 1},
      {"comment, on a terminal", nothing, libexec("PKUNZIP"), {"C:\\COMMENT.ZIP", "C:\\OUT\\"}, true,
       "PKUNZIP: C:\\COMMENT.ZIP\none?]0;title?\ntwo?[31m\n         1  C.TXT\n", "", 0},
      // No member is written under such a name; anyone else may make one.
      {"dosdir host names", [&] { plant_host_file("HOST/" + EVIL); }, dosdir,
       {"C:\\HOST\\A*.TXT"}, false,
       " Directory of C:\\HOST\n\nA__2JB~1 TXT          5  2025-01-01  12:00:00  ----A  " + SHOWN +
           "\n         1 file(s)              5 bytes\n         0 dir(s)\n",
       "", 0},
      {"kept", [&] { testing::write_host(drives_.host_root('C') + "/OUT/" + WRITTEN, "other"); }, libexec("PKUNZIP"),
       {"C:\\EVIL.ZIP", "C:\\OUT\\"}, false, "",
       "PKUNZIP: C:\\EVIL.ZIP: member 1 (" + SHOWN + "): C:\\OUT\\A_2JBC~1.TXT exists and differs: kept\n",
       1},
      {"LZH member list", nothing, libexec("LHA"), {"l", "C:\\EVIL.LZH"}, false,
       "         3  2001-01-01 12:00  -lh0-    " + SHOWN + "\n", "", 0},
      {"converter", nothing, unsfx, {EVIL_ARCHIVE}, false, "source file not exist.\n",
       "UNSFX: " + SHOWN_ARCHIVE +
           ": it cannot be opened, or no working file can be made beside the output; not converted\n",
       1},
      {"koldar response file", nothing, koldar, {"/NOQUIET", "@" + EVIL_ARCHIVE}, false, "",
       "%KOLDAR-E-NOTOPEND, ファイル名( " + SHOWN_ARCHIVE + ") がオープンできませんでした。\n", 1},
      {"koldar's own expander, on a terminal", nothing, koldar, {"/NOQUIET", "C:\\SRC", "C:\\NEW"}, true,
       "PKUNZIP: C:\\SRC\\EVIL.ZIP\nPKUNZIP: C:\\SRC\\EVIL.ZIP" + UNSAFE + "         5  " + WRITTEN + "\n" + FORCED_STOP +
           "KOLDAR Success Completions.\n",
       "", 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    row.before();
    const testing::ProgramResult result = run(row);
    EXPECT_EQ(result.out, row.out);
    EXPECT_EQ(result.err, row.err);
    EXPECT_EQ(result.exit_code, row.exit_code);
  }
}

}  // namespace
}  // namespace koldar
