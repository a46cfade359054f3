// The report of a run (VENTIS_REPORT): one JSON object a line, read back
// with a JSON parser (python3's), for a run that does a bit of everything,
// a run killed in the middle, an interrupted run and a report file that is
// there already.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>


#include <string>
#include <vector>

#include "expand/lzh/test_util.h"
#include "testing/host_files.h"
#include "testing/host_tool.h"
#include "testing/temp_drives.h"

namespace koldar {
namespace {

using testing::read_host;
using testing::utf8;
using testing::write_host;

const std::string DONE = "KOLDAR Success Completions.\n";

testing::LzhMember lzh(const std::string& name, const std::string& data) {
  testing::LzhMember member;
  member.name = name;
  member.data = data;
  return member;
}
const std::string GO_ON = "解凍中にエラーがありました。継続しますか。([Y]/N/Q ) : ";

// Reads a report with a JSON parser and prints what a test compares: every
// line must parse and end with a newline; the first names the run, a last
// one (when there is one) the totals, whose counts must agree with the
// file lines. Exit code 1 with the reason when anything does not hold.
const char* const READER = R"PY(
import json, sys
text = open(sys.argv[1], encoding='utf-8').read()
lines = text.split('\n')
if lines[-1] != '':
    sys.exit('the last line has no line end')
objects = [json.loads(line) for line in lines[:-1]]
if not objects or objects[0]['type'] != 'run':
    sys.exit('no run line first')
print('run', objects[0]['program'], objects[0]['sources'], objects[0]['target'],
      [d['drive'] for d in objects[0]['drives']])
files = [o for o in objects[1:] if o['type'] == 'file']
seen = set()
for f in files:
    if f['dos'] in seen:
        sys.exit('twice: ' + f['dos'])
    seen.add(f['dos'])
    print(f['dos'], '|', f['host'].rsplit('/', 1)[-1], '|', f['kind'], f['action'], f['counted'], f['exit'],
          f['command'], '|', ' '.join(f['lines']))
    if 'members' in f:
        print('   ', f['written'], f['kept'], f['refused'], f['archive_lines'])
        for m in f['members']:
            print('   ', m['number'], m['name'], m['fate'], m.get('size'), m['lines'])
    if not isinstance(f['seconds'], float):
        sys.exit('no time')
if objects[-1]['type'] == 'totals':
    t = objects[-1]
    if t['reported'] != len(files) or len(objects) != len(files) + 2:
        sys.exit('the totals count other lines')
    if t['converted'] != sum(1 for f in files if f['counted']):
        sys.exit('the totals count other files converted')
    for action, count in t['actions'].items():
        if count != sum(1 for f in files if f['action'] == action):
            sys.exit('the totals count other ' + action)
    print('totals', t['directories'], t['files'], t['converted'], t['left_undone'], t['stopped'],
          t['interrupted'], t['exit_code'])
)PY";

class ReportRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have("python3") || !have("zip")) GTEST_SKIP() << "needs python3 and zip";
  }
  static bool have(const std::string& tool) {
    return testing::run_host_tool({"sh", "-c", "command -v " + tool}).exit_code == 0;
  }

  std::string c(const std::string& relative) const { return drives_.host_root('C') + "/" + relative; }
  std::string report_path() const { return drives_.root() + "/report.jsonl"; }

  void make_zip(const std::string& archive, const std::string& member, const std::string& data) {
    const std::string scratch = drives_.root() + "/scratch";
    testing::run_host_tool({"mkdir", "-p", scratch});
    write_host(scratch + "/" + member, data);
    const testing::ProgramResult zipped =
        testing::run_host_tool({"sh", "-c", "mkdir -p \"$(dirname \"$1\")\" && cd \"$2\" && zip -q -X \"$1\" \"$3\"",
                                "sh", c(archive), scratch, member});
    ASSERT_EQ(zipped.exit_code, 0) << archive;
  }

  std::vector<std::string> environment() const {
    return {"VENTIS_CONSOLE=sjis", "VENTIS_DRIVES=C=" + drives_.host_root('C') + ";D=" + drives_.host_root('D'),
            "VENTIS_REPORT=" + report_path()};
  }

  // What READER makes of the report, or why it is not what it must be.
  std::string read_back() const {
    const testing::ProgramResult read = testing::run_host_tool({"python3", "-c", READER, report_path()});
    return read.exit_code == 0 ? read.out : "unreadable report (exit " + std::to_string(read.exit_code) + ")";
  }

  // Starts koldar over C:\SRC with a slow implicit rule for ZZZ files
  // (each takes a while, then leaves a mark), its output dropped.
  pid_t start_slow_run() {
    const std::string tools = drives_.root() + "/tools";
    testing::run_host_tool({"mkdir", "-p", tools});
    write_host(tools + "/SLOW", "#!/bin/sh\nsleep 0.2\ntouch \"$2/$(basename \"$1\").done\"\n", 0755);
    for (const char* name : {"a.zzz", "b.zzz", "c.zzz", "d.zzz", "e.zzz", "f.zzz"})
      drives_.write_file('C', std::string("src/") + name, "data");
    drives_.write_file('C', "VENTIS.INI", "[implicit_rules]\nZZZ \"SLOW &P1 &P2\"\n");
    std::vector<std::string> environment = this->environment();
    environment.push_back("VENTIS_ADAPTERS=" + tools);
    environment.push_back("PATH=/usr/bin:/bin");
    return testing::start_program("koldar", {"/NOQUIET", "C:\\SRC", "D:\\OUT"}, environment, drives_.host_root('C'));
  }
  // Waits until the report holds that many lines ends.
  void wait_for_lines(std::size_t lines) const {
    for (int waited = 0; waited < 600; ++waited) {
      const std::string text = read_host(report_path());
      std::size_t count = 0;
      for (char ch : text) count += ch == '\n';
      if (count >= lines) return;
      usleep(20 * 1000);
    }
  }

  testing::TempDrives drives_{"CD"};
};

TEST_F(ReportRun, EveryFileOnceWithWhatWasDone) {
  make_zip("src/hello.zip", "hello.txt", "Hello\r\n");
  make_zip("src/" + utf8(u8"日本語の書庫.zip"), "a.txt", "a");
  drives_.write_file('C', "src/bad.zip", "not an archive at all");
  drives_.write_file('C', "src/readme.doc", "Read me.\r\n");
  drives_.write_file('C', std::string("src/ctl\x01name.doc"), "control");
  drives_.write_file('C', "src/notes.bak", "old notes");
  drives_.write_file('C', "src/tool.arj", "an ARJ archive");
  drives_.write_file('C', "VENTIS.INI", "[not_copy]\n*.BAK\n[implicit_rules]\nARJ \"UNARJ x\"\n");
  // Members written, one whose name loses an unsafe part, one kept in
  // favour of the file there, one damaged.
  testing::LzhMember damaged = lzh("BAD.TXT", "damaged");
  damaged.crc = 0x1234;
  drives_.write_file('C', "src/mixed.lzh",
                     testing::lzh_member(lzh("GOOD.TXT", "good")) + testing::lzh_member(lzh("..\\UP.TXT", "up")) +
                         testing::lzh_member(lzh("OLD.TXT", "new data")) + testing::lzh_member(damaged) +
                         std::string(1, '\0'));
  drives_.write_file('D', "out/src/old.txt", "what was there");

  const testing::ProgramResult run =
      testing::run_program("koldar", {"/NOQUIET", "/DOC", "/CONF=ABORT", "C:\\SRC", "D:\\OUT"}, environment(),
                           "YYY", drives_.host_root('C'));
  EXPECT_EQ(run.out, GO_ON + "Y\n" + GO_ON + "Y\n" + GO_ON + "Y\n" + DONE);
  EXPECT_EQ(run.exit_code, 1);
  // Python shows each backslash of a member's line twice.
  const std::string lzh = "LHA: C:\\\\SRC\\\\MIXED.LZH: member ";
  EXPECT_EQ(read_back(),
            "run KOLDAR ['C:\\\\SRC'] D:\\OUT ['C:', 'D:', 'Z:']\n"
            "C:\\SRC\\BAD.ZIP | bad.zip | extract failed False 3 PKUNZIP C:\\SRC\\BAD.ZIP D:\\OUT\\SRC\\ | \n"
            "    0 0 0 ['PKUNZIP: C:\\\\SRC\\\\BAD.ZIP: not a ZIP archive: no end of central directory record (the file "
            "is too short)']\n"
            "C:\\SRC\\CTL_NA~1.DOC | ctl\x01name.doc | copy copied True None None | \n"
            "C:\\SRC\\HELLO.ZIP | hello.zip | extract expanded True 0 PKUNZIP C:\\SRC\\HELLO.ZIP D:\\OUT\\SRC\\ | \n"
            "    1 0 0 []\n"
            "    1 hello.txt written 7 []\n"
            "C:\\SRC\\MIXED.LZH | mixed.lzh | extract failed False 2 LHA x C:\\SRC\\MIXED.LZH D:\\OUT\\SRC\\ | \n"
            "    2 1 1 []\n"
            "    1 GOOD.TXT written 4 []\n"
            "    2 ..\\UP.TXT written 2 ['" + lzh + "2 (..\\\\UP.TXT): unsafe parts of the name removed: written as "
            "UP.TXT']\n"
            "    3 OLD.TXT kept None ['" + lzh + "3 (OLD.TXT): D:\\\\OUT\\\\SRC\\\\OLD.TXT exists and differs: kept']\n"
            "    4 BAD.TXT refused None ['" + lzh + "4 (BAD.TXT): CRC is E604, header says 1234: not written']\n"
            "C:\\SRC\\NOTES.BAK | notes.bak | skip left False None None | \n"
            "C:\\SRC\\README.DOC | readme.doc | copy copied True None None | \n"
            "C:\\SRC\\TOOL.ARJ | tool.arj | rule refused False None None | KOLDAR: C:\\SRC\\TOOL.ARJ: implicit rule "
            "\"UNARJ x\" has no &P1 for the archive\n"
            "C:\\SRC\\" + utf8(u8"日本語~1.ZIP") + " | " + utf8(u8"日本語の書庫.zip") + " | extract expanded True 0 "
            "PKUNZIP C:\\SRC\\" + utf8(u8"日本語~1.ZIP") + " D:\\OUT\\SRC\\ | \n"
            "    1 0 0 []\n"
            "    1 a.txt written 1 []\n"
            "totals 1 8 4 3 False False 1\n");
}

// Killed in the middle of its work, a run leaves a report of whole lines,
// every one up to then; stopped with Ctrl-C, it ends it with the totals.
TEST_F(ReportRun, AKilledRunLeavesEveryLineUpToThenWhole) {
  pid_t pid = start_slow_run();
  ASSERT_GT(pid, 0);
  wait_for_lines(3);
  kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status));
  const std::string read = read_back();
  EXPECT_EQ(read.substr(0, read.find('\n') + 1), "run KOLDAR ['C:\\\\SRC'] D:\\OUT ['C:', 'D:', 'Z:']\n");
  EXPECT_EQ(read.find("totals"), std::string::npos) << read;
  EXPECT_NE(read.find("C:\\SRC\\A.ZZZ | a.zzz | rule expanded True 0  SLOW  C:\\SRC\\A.ZZZ  D:\\OUT\\SRC\\  | \n"),
            std::string::npos)
      << read;
  EXPECT_EQ(read.find("F.ZZZ"), std::string::npos) << read;

  testing::run_host_tool({"rm", "-rf", report_path(), drives_.host_root('D') + "/out"});
  pid = start_slow_run();
  ASSERT_GT(pid, 0);
  wait_for_lines(2);
  kill(pid, SIGINT);
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const std::string interrupted = read_back();
  EXPECT_NE(interrupted.find("totals 1 6 "), std::string::npos) << interrupted;
  EXPECT_NE(interrupted.find(" False True 1\n"), std::string::npos) << interrupted;
  EXPECT_EQ(interrupted.find("F.ZZZ"), std::string::npos) << interrupted;
}

// A run that ends at once in the middle of a file (a program to copy and
// run whose name has no extension for the copy to keep) still ends its
// report: the file's line, then the totals.
TEST_F(ReportRun, AFatalStopEndsTheReport) {
  drives_.write_file('C', "VENTIS.INI", "[copy_exec]\nINSTALL\n");
  drives_.write_file('C', "src/install", "x");
  const testing::ProgramResult run = testing::run_program("koldar", {"/NOQUIET", "C:\\SRC", "D:\\OUT"},
                                                          environment(), "", drives_.host_root('C'));
  EXPECT_EQ(run.out, "Error File Name : filename : INSTALL, tempfile : TMP0.$$$\n");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(read_back(),
            "run KOLDAR ['C:\\\\SRC'] D:\\OUT ['C:', 'D:', 'Z:']\n"
            "C:\\SRC\\INSTALL | install | copy_exec stopped False None None | \n"
            "totals 1 1 0 0 True False 1\n");
}

// A report is never written over: the run does not start.
TEST_F(ReportRun, AnExistingReportFileIsNeverWrittenOver) {
  drives_.write_file('C', "src/readme.doc", "doc");
  write_host(report_path(), "the report of an earlier run\n");
  const testing::ProgramResult run = testing::run_program("koldar", {"/NOQUIET", "/DOC", "C:\\SRC", "D:\\OUT"},
                                                          environment(), "", drives_.host_root('C'));
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "KOLDAR: VENTIS_REPORT=" + report_path() +
                         ": exists already (a report is never written over a file; remove it or name another)\n");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(read_host(report_path()), "the report of an earlier run\n");
  EXPECT_FALSE(drives_.exists('D', "out"));
}

// Where each file went, as the host names it (the target carries the
// source's long names, which the DOS paths show as aliases), and a line
// for each directory the run could not walk, where the walk met it: after
// the files of the directory above, before the next directory's.
TEST_F(ReportRun, WhereEachFileWentAndEachDirectoryNotWalked) {
  make_zip("src/mandelbrot/Mandel-2019.zip", "a.txt", "a");
  make_zip("src/mandelbrot/Mandelbrot Set Viewer.zip", "b.txt", "b");
  drives_.write_file('C', "src/mandelbrot/readme.doc", "doc");
  std::string deep = "src/deep";
  for (int i = 0; i < 7; ++i) deep += "/dddddddd";
  drives_.write_file('C', deep + "/f.doc", "f");
  drives_.write_file('C', "src/zz.doc", "z");
  const testing::ProgramResult run = testing::run_program("koldar", {"/NOQUIET", "/MKDIR", "/DOC", "C:\\SRC", "D:\\OUT"},
                                                          environment(), "", drives_.host_root('C'));
  EXPECT_EQ(run.exit_code, 1) << run.err;
  const char* const reader = R"PY(
import json, sys
for line in open(sys.argv[1], encoding='utf-8'):
    o = json.loads(line)
    roots = {sys.argv[2]: 'C:', sys.argv[3]: 'D:'}
    def host(path):
        for root, drive in roots.items():
            if path is not None and path.startswith(root):
                return drive + path[len(root):]
        return path
    if o['type'] == 'file':
        print('file', o['dos'], o['destination'], host(o['destination_host']))
    elif o['type'] == 'directory':
        print('directory', o['dos'], host(o['host']), o['action'], o['lines'])
    elif o['type'] == 'totals':
        print('totals', o['left_undone'], o['reported'], o['directories_refused'])
)PY";
  const testing::ProgramResult read = testing::run_host_tool(
      {"python3", "-c", reader, report_path(), drives_.host_root('C'), drives_.host_root('D')});
  ASSERT_EQ(read.exit_code, 0) << read.err;
  EXPECT_EQ(read.out,
            "file C:\\SRC\\ZZ.DOC D:\\OUT\\SRC\\ D:/out/src\n"
            "directory C:\\SRC\\DEEP\\DDDDDDDD\\DDDDDDDD\\DDDDDDDD\\DDDDDDDD\\DDDDDDDD\\DDDDDDDD\\DDDDDDDD\\ "
            "C:/src/deep/dddddddd/dddddddd/dddddddd/dddddddd/dddddddd/dddddddd/dddddddd refused "
            "['KOLDAR: C:\\\\SRC\\\\DEEP\\\\DDDDDDDD\\\\DDDDDDDD\\\\DDDDDDDD\\\\DDDDDDDD\\\\DDDDDDDD\\\\DDDDDDDD\\\\DDDDDDDD\\\\: "
            "directory has 73 characters; at most 65 can be walked']\n"
            "file C:\\SRC\\MANDEL~1\\MANDEL~1.ZIP D:\\OUT\\SRC\\MANDEL~1\\MANDEL~1\\ D:/out/src/mandelbrot/Mandel-2019\n"
            "file C:\\SRC\\MANDEL~1\\MANDEL~2.ZIP D:\\OUT\\SRC\\MANDEL~1\\MANDEL~2\\ "
            "D:/out/src/mandelbrot/Mandelbrot Set Viewer\n"
            "file C:\\SRC\\MANDEL~1\\README.DOC D:\\OUT\\SRC\\MANDEL~1\\ D:/out/src/mandelbrot\n"
            "totals 1 4 1\n");
}

}  // namespace
}  // namespace koldar
