#include "expand/expander.h"

#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/console.h"
#include "expand/zip/test_util.h"
#include "testing/host_files.h"
#include "testing/temp_drives.h"

namespace koldar {
namespace {

using testing::TempDrives;

struct ParseRow {
  std::string program;
  std::vector<std::string> words;
  bool ok;
  WriterMode mode;
  OverwritePolicy overwrite;
  std::vector<std::string> archives;
  std::string destination;
  std::size_t patterns;
  std::string error;
};

TEST(ExpanderWords, FormsOfEveryProgram) {
  const std::vector<ParseRow> rows = {
      {"LHA", {"LHA", "x", "C:\\A.LZH", "D:\\OUT\\"}, true, WRITER_EXTRACT, OVERWRITE_ASK, {"C:\\A.LZH"}, "D:\\OUT\\", 0, ""},
      {"LHARC", {"LHARC", "X", "C:\\A.LZH", "D:\\OUT\\"}, true, WRITER_EXTRACT, OVERWRITE_ASK, {"C:\\A.LZH"}, "D:\\OUT\\", 0, ""},
      {"lha.exe", {"lha", "e", "A.LZH", "D:", "*.C", "DOC\\*"}, true, WRITER_EXTRACT, OVERWRITE_ASK, {"A.LZH"}, "D:", 2, ""},
      {"LHA", {"LHA", "t", "A.LZH"}, true, WRITER_TEST, OVERWRITE_ASK, {"A.LZH"}, "C:\\", 0, ""},
      {"LHA", {"LHA", "l", "A.LZH"}, true, WRITER_LIST, OVERWRITE_ASK, {"A.LZH"}, "C:\\", 0, ""},
      {"LHA", {"LHA", "v", "A.LZH"}, true, WRITER_LIST, OVERWRITE_ASK, {"A.LZH"}, "C:\\", 0, ""},
      // The archive is a path, never a pattern: "A*.LZH" names that file.
      {"LHA", {"LHA", "x", "A*.LZH"}, true, WRITER_EXTRACT, OVERWRITE_ASK, {"A*.LZH"}, "C:\\", 0, ""},
      {"LHA", {"LHA", "a", "A.LZH"}, false, WRITER_EXTRACT, OVERWRITE_ASK, {}, "", 0, "unknown command a"},
      {"LHA", {"LHA", "x", "-m", "A.LZH"}, false, WRITER_EXTRACT, OVERWRITE_ASK, {}, "", 0, "unknown switch -m"},
      {"LHA", {"LHA", "x"}, false, WRITER_EXTRACT, OVERWRITE_ASK, {}, "", 0, "no archive named"},
      {"LHA", {"LHA"}, false, WRITER_EXTRACT, OVERWRITE_ASK, {}, "", 0, "no command named"},
      {"LHA", {"LHA", "x", "A.LZH", "D:\\", "A\tB"}, false, WRITER_EXTRACT, OVERWRITE_ASK, {}, "", 0,
       "the member pattern A\tB is not valid: Invalid character in string"},
      {"PKUNZIP", {"PKUNZIP", "C:\\A.ZIP", "D:\\OUT\\"}, true, WRITER_EXTRACT, OVERWRITE_ASK, {"C:\\A.ZIP"}, "D:\\OUT\\", 0, ""},
      {"PKUNZIP", {"PKUNZIP", "-o", "A.ZIP", "D:\\", "*.TXT"}, true, WRITER_EXTRACT, OVERWRITE_ALWAYS, {"A.ZIP"}, "D:\\", 1, ""},
      {"PKUNZIP", {"PKUNZIP", "-N", "-d", "A.ZIP"}, true, WRITER_EXTRACT, OVERWRITE_NEVER, {"A.ZIP"}, "C:\\", 0, ""},
      {"PKUNZIP", {"PKUNZIP", "-t", "A.ZIP"}, true, WRITER_TEST, OVERWRITE_ASK, {"A.ZIP"}, "C:\\", 0, ""},
      {"PKUNZIP", {"PKUNZIP", "-v", "A.ZIP"}, true, WRITER_LIST, OVERWRITE_ASK, {"A.ZIP"}, "C:\\", 0, ""},
      {"PKUNZIP", {"PKUNZIP", "-x", "A.ZIP"}, false, WRITER_EXTRACT, OVERWRITE_ASK, {}, "", 0, "unknown switch -x"},
      {"PKUNPAK", {"PKUNPAK", "C:\\A.ARC", "D:\\OUT\\"}, true, WRITER_EXTRACT, OVERWRITE_ASK, {"C:\\A.ARC"}, "D:\\OUT\\", 0, ""},
      {"PKXARC", {"PKXARC", "-t", "A.ARC"}, true, WRITER_TEST, OVERWRITE_ASK, {"A.ARC"}, "C:\\", 0, ""},
      {"PKXARC", {"PKXARC", "-v", "A.ARC"}, true, WRITER_LIST, OVERWRITE_ASK, {"A.ARC"}, "C:\\", 0, ""},
      {"PKXARC", {"PKXARC", "-o", "A.ARC"}, false, WRITER_EXTRACT, OVERWRITE_ASK, {}, "", 0, "unknown switch -o"},
      {"ISH", {"ISH", "C:\\A.ISH", "/m", "D:\\OUT\\"}, true, WRITER_EXTRACT, OVERWRITE_ASK, {"C:\\A.ISH"}, "D:\\OUT\\", 0, ""},
      {"ISH", {"ISH", "A.ISH", "B.ISH"}, true, WRITER_EXTRACT, OVERWRITE_ASK, {"A.ISH", "B.ISH"}, "C:\\", 0, ""},
      {"ISH", {"ISH", "/m"}, false, WRITER_EXTRACT, OVERWRITE_ASK, {}, "", 0, "no file named"},
      {"ISH", {"ISH", "A.ISH", "/q"}, false, WRITER_EXTRACT, OVERWRITE_ASK, {}, "", 0, "unknown switch /q"},
      {"UNZIP", {"UNZIP", "A.ZIP"}, false, WRITER_EXTRACT, OVERWRITE_ASK, {}, "", 0,
       "this program does not answer to the name UNZIP"},
  };
  TempDrives drives("CD");
  for (const ParseRow& row : rows) {
    std::string trace = row.program;
    for (const std::string& word : row.words) trace += " " + word;
    SCOPED_TRACE(trace);
    ExpanderRequest request;
    std::string error;
    ASSERT_EQ(parse_expander_words(row.program, row.words, &request, &error), row.ok) << error;
    EXPECT_EQ(error, row.error);
    if (!row.ok) continue;
    EXPECT_EQ(request.writer.mode, row.mode);
    EXPECT_EQ(request.writer.overwrite, row.overwrite);
    EXPECT_EQ(request.archives, row.archives);
    EXPECT_EQ(request.writer.destination, row.destination);
    EXPECT_EQ(request.writer.patterns.size(), row.patterns);
    EXPECT_EQ(request.writer.flatten, row.words.size() > 1 && row.words[1] == "e");
    EXPECT_NE(request.reader, nullptr);
  }
}

// A reader of a made-up format, one member a line, "NAME=DATA": enough to
// show what the program does around any reader.
void read_lines(ArchiveInput& input, std::string_view, MemberWriter& writer) {
  std::string text(static_cast<std::size_t>(input.size()), '\0');
  if (!input.read_exact(0, text.data(), text.size()) || text.rfind("LINES\n", 0) != 0) {
    writer.problem(PROBLEM_FATAL, nullptr, 0, "not a lines archive");
    return;
  }
  std::size_t at = 6;
  std::uint32_t number = 0;
  while (at < text.size() && !writer.stop_requested()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    const std::size_t eq = line.find('=');
    MemberInfo info;
    info.number = ++number;
    info.header_offset = at;
    info.stored_name = line.substr(0, eq);
    info.path = split_member_name(info.stored_name, false);
    info.size = line.size() - eq - 1;
    ByteSink* sink = nullptr;
    if (writer.begin_member(info, &sink)) {
      const std::string data = line.substr(eq + 1);
      const bool ok = sink->write(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
      writer.end_member(ok ? OUTCOME_OK : OUTCOME_STOPPED, "");
    }
    at = end + 1;
  }
}

class ExpanderRun : public ::testing::Test {
 protected:
  void SetUp() override {
    console_set_sink([this](ConsoleStream stream, std::string_view text) { (stream == CON_OUT ? out_ : err_) += text; });
  }
  void TearDown() override { console_set_sink({}); }
  TempDrives drives_{"CD"};
  std::string out_, err_;
};

TEST_F(ExpanderRun, EveryArchiveOfTheRequestWithTheWorstExitCode) {
  drives_.write_file('C', "a.ish", "LINES\nA.TXT=a\nSUB\\B.TXT=b\n");
  drives_.write_file('C', "b.ish", "not lines");
  drives_.write_file('C', "c.ish", "LINES\nC.TXT=c\n");
  ExpanderRequest request;
  std::string error;
  ASSERT_TRUE(parse_expander_words("ISH", {"ISH", "C:\\A.ISH", "C:\\B.ISH", "C:\\NONE.ISH", "C:\\C.ISH", "/m", "D:\\NEW\\DIR\\"},
                                   &request, &error));
  request.reader = read_lines;
  EXPECT_EQ(run_expander(request), 3);
  EXPECT_EQ(err_,
            "ISH: C:\\B.ISH: not a lines archive\n"
            "ISH: C:\\NONE.ISH: cannot open: not found\n");
  // A destination that is missing is made.
  EXPECT_EQ(testing::read_host(drives_.host_root('D') + "/new/dir/a.txt"), "a");
  EXPECT_EQ(testing::read_host(drives_.host_root('D') + "/new/dir/sub/b.txt"), "b");
  EXPECT_EQ(testing::read_host(drives_.host_root('D') + "/new/dir/c.txt"), "c");
}

TEST_F(ExpanderRun, FlattenAndPatterns) {
  drives_.write_file('C', "a.lzh", "LINES\nSRC\\MAIN.C=c\nSRC\\MAIN.H=h\nDOC\\README=r\n");
  ExpanderRequest request;
  std::string error;
  ASSERT_TRUE(parse_expander_words("LHA", {"LHA", "e", "C:\\A.LZH", "D:\\", "*.C", "README"}, &request, &error));
  request.reader = read_lines;
  EXPECT_EQ(run_expander(request), 0);
  EXPECT_EQ(err_, "");
  EXPECT_EQ(testing::read_host(drives_.host_root('D') + "/main.c"), "c");
  EXPECT_EQ(testing::read_host(drives_.host_root('D') + "/readme"), "r");
  EXPECT_FALSE(testing::host_exists(drives_.host_root('D') + "/main.h"));
  EXPECT_FALSE(testing::host_exists(drives_.host_root('D') + "/src"));
}

// The archive is a path: a wildcard in it matches nothing.
TEST_F(ExpanderRun, TheArchiveIsNeverAPattern) {
  drives_.write_file('C', "a1.lzh", "LINES\nA.TXT=a\n");
  ExpanderRequest request;
  std::string error;
  ASSERT_TRUE(parse_expander_words("LHA", {"LHA", "x", "C:\\A?.LZH", "D:\\"}, &request, &error));
  request.reader = read_lines;
  EXPECT_EQ(run_expander(request), 3);
  EXPECT_EQ(err_, "LHA: C:\\A?.LZH: cannot open: not found\n");
  EXPECT_FALSE(testing::host_exists(drives_.host_root('D') + "/a.txt"));
}

// An existing directory named without its backslash is the destination,
// not a pattern that would select nothing.
TEST_F(ExpanderRun, AnExistingDirectoryIsTheDestination) {
  drives_.write_file('C', "a.lzh", "LINES\nA.TXT=a\n");
  drives_.make_dir('D', "out");
  ExpanderRequest request;
  std::string error;
  ASSERT_TRUE(parse_expander_words("LHA", {"LHA", "x", "C:\\A.LZH", "D:\\OUT", "*.TXT"}, &request, &error));
  EXPECT_EQ(request.writer.destination, "D:\\OUT");
  request.reader = read_lines;
  EXPECT_EQ(run_expander(request), 0);
  EXPECT_EQ(testing::read_host(drives_.host_root('D') + "/out/a.txt"), "a");
  ASSERT_TRUE(parse_expander_words("LHA", {"LHA", "x", "C:\\A.LZH", "D:\\NONE", "B.TXT"}, &request, &error));
  request.reader = read_lines;
  EXPECT_EQ(run_expander(request), 1);
  EXPECT_EQ(err_, "LHA: C:\\A.LZH: no member matches D:\\NONE\nLHA: C:\\A.LZH: no member matches B.TXT\n");
}

TEST_F(ExpanderRun, TheDestinationIsAFile) {
  drives_.write_file('C', "a.lzh", "LINES\nA.TXT=a\nB.TXT=b\n");
  drives_.write_file('D', "out", "a file");
  ExpanderRequest request;
  std::string error;
  ASSERT_TRUE(parse_expander_words("LHA", {"LHA", "x", "C:\\A.LZH", "D:\\OUT\\"}, &request, &error));
  request.reader = read_lines;
  EXPECT_EQ(run_expander(request), 3);
  EXPECT_EQ(err_, "LHA: C:\\A.LZH: D:\\OUT\\ is a file, not a directory\n");
}

TEST_F(ExpanderRun, UsageAndBadUsage) {
  EXPECT_EQ(expander_main("LHA", {"LHA", "/?"}), 0);
  EXPECT_EQ(out_, expander_usage("LHA"));
  EXPECT_NE(out_.find("Exit codes: 0 every member done; 1 something kept or skipped"), std::string::npos);
  EXPECT_EQ(expander_main("PKUNZIP", {"PKUNZIP", "-q", "A.ZIP"}), 3);
  EXPECT_EQ(err_, "PKUNZIP: unknown switch -q\n" + expander_usage("PKUNZIP"));
  for (const char* name : {"LHA", "LHARC", "PKUNZIP", "PKUNPAK", "PKXARC", "ISH"}) {
    SCOPED_TRACE(name);
    const std::string usage = expander_usage(name);
    EXPECT_EQ(usage.rfind(std::string("usage: ") + name + " ", 0), 0u) << usage;
    EXPECT_NE(usage.find("3 cannot open, not an archive, or bad usage."), std::string::npos);
  }
}

TEST_F(ExpanderRun, ANamesSettingItDoesNotKnow) {
  drives_.write_file('C', "a.lzh", "LINES\nA.TXT=a\n");
  testing::EnvGuard env;
  env.set("VENTIS_ARCHIVE_NAMES", "latin1");
  EXPECT_EQ(expander_main("LHA", {"LHA", "x", "C:\\A.LZH", "D:\\"}), 3);
  EXPECT_EQ(err_, "LHA: VENTIS_ARCHIVE_NAMES=latin1: not one of auto, sjis, cp437, cp866 or utf8\n");
  EXPECT_FALSE(testing::host_exists(drives_.host_root('D') + "/a.txt"));
}

// The names of a DOS archive reach the host as UTF-8 by the one rule, or
// by the setting when the user knows better.
TEST_F(ExpanderRun, ArchiveNamesReachTheHostAsUtf8) {
  using zip_testing::stored_member;
  const std::string archive =
      zip_testing::build_zip({stored_member("CAF\x82.TXT", "cafe"), stored_member("\xE2\xA5\xE1\xE2.TXT", "test")});
  drives_.write_file('C', "a.zip", archive);
  const std::string out = drives_.host_root('D');
  EXPECT_EQ(expander_main("PKUNZIP", {"PKUNZIP", "C:\\A.ZIP", "D:\\AUTO\\"}), 0);
  EXPECT_EQ(err_, "");
  EXPECT_EQ(testing::read_host(out + "/auto/caf\xC3\xA9.txt"), "cafe");  // in full, as DOS names are made
  EXPECT_EQ(testing::read_host(out + "/auto/\xE7\xAD\xB5\xE7\x9F\xAE.txt"), "test");  // valid Shift-JIS
  testing::EnvGuard env;
  env.set("VENTIS_ARCHIVE_NAMES", "cp866");
  EXPECT_EQ(expander_main("PKUNZIP", {"PKUNZIP", "C:\\A.ZIP", "D:\\RU\\"}), 0);
  EXPECT_EQ(err_, "");
  EXPECT_EQ(testing::read_host(out + "/ru/\xD1\x82\xD0\xB5\xD1\x81\xD1\x82.txt"), "test");  // a DOS name: Cyrillic is in Shift-JIS
}

// The installed program, started under a name: host paths come back as the
// DOS paths they are, and lines name the archive as koldar would.
TEST(ExpanderProgram, StartedUnderEachName) {
  TempDrives drives("CD");
  const std::string links = drives.root() + "/links";
  mkdir(links.c_str(), 0777);
  const std::string program = std::string(KOLDAR_BINARY_DIR) + "/libexec/ventis/" + EXPANDER_EXECUTABLE;
  for (const char* name : {"LHA", "PKUNZIP", "ISH"})
    ASSERT_EQ(symlink(program.c_str(), (links + "/" + name).c_str()), 0);
  const std::vector<std::string> env = {"VENTIS_DRIVES=C=" + drives.host_root('C') + ";D=" + drives.host_root('D')};
  testing::ProgramResult result =
      testing::run_program(links + "/LHA", {"x", drives.host_root('C') + "/none.lzh", drives.host_root('D') + "/"}, env);
  EXPECT_EQ(result.exit_code, 3);
  EXPECT_EQ(result.err, "LHA: C:\\NONE.LZH: cannot open: not found\n");
  // A host file that lies on no drive: the line says so instead of
  // leaving the user to wonder why an existing file is "not found".
  const std::string elsewhere = drives.root() + "/elsewhere.lzh";
  testing::write_host(elsewhere, "-lh0-");
  const struct {
    const char* name;
    std::vector<std::string> words;
  } elsewhere_runs[] = {
      {"LHA", {"x", elsewhere, drives.host_root('D') + "/"}},
      {"PKUNZIP", {elsewhere, drives.host_root('D') + "/"}},
      {"ISH", {elsewhere, "/m", drives.host_root('D') + "/"}},
  };
  for (const auto& run : elsewhere_runs) {
    result = testing::run_program(links + "/" + run.name, run.words, env);
    EXPECT_EQ(result.exit_code, 3) << run.name;
    EXPECT_EQ(result.err, std::string(run.name) + ": " + elsewhere +
                              ": cannot open: path not found (a host path must lie on a drive of VENTIS_DRIVES)\n");
  }
  result = testing::run_program(links + "/ISH", {"C:\\NONE.ISH", "/m", "D:\\"}, env);
  EXPECT_EQ(result.exit_code, 3);
  EXPECT_EQ(result.err, "ISH: C:\\NONE.ISH: cannot open: not found\n");
  result = testing::run_program(links + "/PKUNZIP", {"-h"}, env);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out.rfind("usage: PKUNZIP ", 0), 0u);
  result = testing::run_program(program, {"x", "A.LZH"}, env);
  EXPECT_EQ(result.exit_code, 3);
  EXPECT_EQ(result.err.rfind("expander: this program does not answer to the name expander\n", 0), 0u) << result.err;
  // A drive map that cannot be used: one line saying why, no word read.
  result = testing::run_program(links + "/LHA", {"x", "A.LZH"}, {"VENTIS_DRIVES=Q"});
  EXPECT_EQ(result.exit_code, 3);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "VENTIS_DRIVES: \"Q\" is not LETTER=DIRECTORY\n");
}

}  // namespace
}  // namespace koldar
