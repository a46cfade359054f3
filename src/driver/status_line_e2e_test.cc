// The status line of koldar on a terminal: shown on standard error, cut to
// the terminal's width, erased before every other line (ours, our own
// expanders', and a program's the run starts), and gone at the end; never
// there when standard error is not a terminal, and standard output is the
// same with it as without it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "expand/zip/test_util.h"
#include "testing/host_files.h"
#include "testing/temp_drives.h"
#include "testing/terminal.h"

namespace koldar {
namespace {

constexpr int COLUMNS = 40;

struct Drawn {
  std::vector<std::string> lines;  // the status lines drawn, in order
  std::string fault;               // the first output that met a status line still shown
  bool shown_at_end = false;
};

// Reads a terminal's output as the terminal shows it: "\r TEXT ESC [ K"
// draws the status line, "\r ESC [ K" erases it, and any other byte while
// it is shown would be written over it.
Drawn read_terminal(const std::string& output) {
  Drawn drawn;
  bool shown = false;
  for (std::size_t i = 0; i < output.size();) {
    if (output[i] == '\r') {
      const std::size_t end = output.find("\x1B[K", i);
      if (end == std::string::npos) {
        drawn.fault = "a CR without its erase: " + output.substr(i);
        return drawn;
      }
      const std::string text = output.substr(i + 1, end - i - 1);
      shown = !text.empty();
      if (shown) drawn.lines.push_back(text);
      i = end + 3;
      continue;
    }
    if (shown && drawn.fault.empty()) drawn.fault = output.substr(i, 40);
    ++i;
  }
  drawn.shown_at_end = shown;
  return drawn;
}

class StatusLineRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // \SRC\ holds a file of an implicit rule whose program (a host script)
    // writes a line; \SRC\SUB\ a ZIP our own expander writes, with a line
    // for each member on a terminal.
    drives_.write_file('C', "src/a.run", "run me");
    drives_.write_file('C', "src/sub/b.zip",
                       zip_testing::build_zip({zip_testing::stored_member("B.TXT", "bravo")}));
    drives_.write_file('C', "src/sub/read.doc", "doc");
    drives_.write_file('C', "VENTIS.INI", "[implicit_rules]\nRUN \"TOOL &P1 &P2\"\n");
    tools_ = drives_.root() + "/tools";
    mkdir(tools_.c_str(), 0755);
    testing::write_host(tools_ + "/TOOL", "#!/bin/sh\necho \"the tool ran\"\n", 0755);
  }

  std::vector<std::string> env() const {
    const char* path = std::getenv("PATH");
    return {"VENTIS_CONSOLE=sjis", "VENTIS_DRIVES=C=" + drives_.host_root('C'),
            "PATH=" + tools_ + ":" + (path != nullptr ? path : "/usr/bin:/bin")};
  }

  // koldar with the terminal as every stream, or with standard error on
  // /dev/null.
  testing::ProgramResult on_terminal(bool error_on_terminal) {
    testing::TerminalOptions options;
    options.columns = COLUMNS;
    options.error_on_terminal = error_on_terminal;
    return testing::run_program_on_terminal(testing::bin_dir() + "/koldar",
                                            {"/NOQUIET", "/DOC", "C:\\SRC", "C:\\OUT"}, env(), "",
                                            drives_.host_root('C'), options);
  }

  testing::TempDrives drives_{"C"};
  std::string tools_;
};

const std::string EXPECTED_SCREEN =
    "the tool ran\n"
    "KOLDAR Success Completions.\n"
    "PKUNZIP: C:\\SRC\\SUB\\B.ZIP\n"
    "         5  B.TXT\n"
    "KOLDAR Success Completions.\n";

TEST_F(StatusLineRun, ShownOnATerminalAndErasedBeforeEveryOtherLine) {
  const testing::ProgramResult run = on_terminal(true);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(testing::without_status_line(run.out), EXPECTED_SCREEN);
  const Drawn drawn = read_terminal(run.out);
  EXPECT_EQ(drawn.fault, "");
  EXPECT_FALSE(drawn.shown_at_end);
  // The first is drawn at once, for \SRC\ (cut to 39 columns); the script
  // the rule starts writes after it has gone.
  ASSERT_FALSE(drawn.lines.empty());
  EXPECT_EQ(drawn.lines[0], "Directories 1  Files 0  Expanded 0  ...");
  for (const std::string& line : drawn.lines) EXPECT_LE(line.size(), static_cast<std::size_t>(COLUMNS - 1)) << line;
}

TEST_F(StatusLineRun, NeverThereWhenStandardErrorIsNoTerminal) {
  // Standard output still on the terminal: the same screen, nothing more.
  const testing::ProgramResult screen = on_terminal(false);
  EXPECT_EQ(screen.exit_code, 0);
  EXPECT_EQ(screen.out, EXPECTED_SCREEN);
  // Through pipes.
  const testing::ProgramResult piped =
      testing::run_program("koldar", {"/NOQUIET", "/DOC", "C:\\SRC", "C:\\OUT"}, env(), "", drives_.host_root('C'));
  EXPECT_EQ(piped.exit_code, 0);
  EXPECT_EQ(piped.out, "the tool ran\nKOLDAR Success Completions.\nKOLDAR Success Completions.\n");
  EXPECT_EQ(piped.err, "");
}

}  // namespace
}  // namespace koldar
