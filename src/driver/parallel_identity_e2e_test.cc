// A run with several decoders at once must be the sequential run, byte for
// byte: every tree of the table below is expanded with VENTIS_JOBS=1, 2
// and 8 by the built koldar, each time from the same copy of the tree, and
// the runs must agree in their standard output and error (or what a
// terminal showed), their exit code, the whole target and source trees
// (names, bytes, stamps, permission bits) and the report. Questions are
// answered from a pipe or typed on a pseudo-terminal, and runs are stopped
// at exact places (VENTIS_TEST_INTERRUPT_AFTER: Ctrl-C right after a given
// line), so each sequential run is one and the same.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "expand/ish/testing/encoder.h"
#include "testing/corpus.h"
#include "testing/host_files.h"
#include "testing/host_tree.h"
#include "testing/temp_drives.h"
#include "testing/terminal.h"

namespace koldar {
namespace {

using testing::read_host;
using testing::write_host;

bool sh(const std::string& command) { return std::system(command.c_str()) == 0; }
bool have_tool(const std::string& tool) { return sh("command -v " + tool + " >/dev/null 2>&1"); }
std::string shell_quoted(const std::string& path) { return "'" + path + "'"; }

std::string random_text(std::size_t size, std::uint32_t seed) {
  // Words from a small vocabulary: text that packs as real documents do.
  static constexpr const char* WORDS[] = {"tile ", "move ", "the ", "board\r\n", "game ", "score ", "level ",
                                          "README ", "of ", "1993 "};
  std::mt19937 random(seed);
  std::string text;
  while (text.size() < size) text += WORDS[random() % 10];
  text.resize(size);
  return text;
}

std::string random_bytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::string data(size, '\0');
  for (char& c : data) c = static_cast<char>(random());
  return data;
}

// A source tree (C:) and the target drive (D:) as a case starts them, made
// once with the real archivers and copied for every run.
class TreeBuilder {
 public:
  explicit TreeBuilder(std::string root) : root_(std::move(root)) {
    sh("mkdir -p " + shell_quoted(c("")) + " " + shell_quoted(d("")) + " " + shell_quoted(scratch_));
  }
  std::string c(const std::string& relative) const { return root_ + "/c/" + relative; }
  std::string d(const std::string& relative) const { return root_ + "/d/" + relative; }

  using Files = std::vector<std::pair<std::string, std::string>>;
  // Members made in a scratch directory with fixed stamps, packed from there
  // with their relative paths.
  // Made with mode, the members are read-only ones where it has no owner's
  // write bit.
  void pack(const std::string& tool, const std::string& archive, const Files& files, mode_t mode = 0644) {
    sh("rm -rf " + shell_quoted(scratch_) + " && mkdir -p " + shell_quoted(scratch_));
    std::string names;
    for (const auto& [name, content] : files) {
      const std::string path = scratch_ + "/" + name;
      sh("mkdir -p \"$(dirname " + shell_quoted(path) + ")\"");
      write_host(path, content, mode);
      names += " " + shell_quoted(name);
    }
    sh("cd " + shell_quoted(scratch_) + " && find . -exec touch -h -t 199403051020.30 {} +");
    sh("mkdir -p \"$(dirname " + shell_quoted(c(archive)) + ")\"");
    ASSERT_TRUE(sh("cd " + shell_quoted(scratch_) + " && " + tool + " " + shell_quoted(c(archive)) + names +
                   " </dev/null >/dev/null 2>&1"))
        << tool << " " << archive;
  }
  void lzh(const std::string& archive, const Files& files, mode_t mode = 0644) { pack("jlha a", archive, files, mode); }
  void zip(const std::string& archive, const Files& files, mode_t mode = 0644) {
    pack("zip -q -X", archive, files, mode);
  }
  void arc(const std::string& archive, const Files& files) { pack("arc a", archive, files); }
  void ish(const std::string& archive, const std::string& name, const std::string& data) {
    testing::IshEncodeOptions options;
    options.mode = ISH_JIS8;
    options.name = name;
    sh("mkdir -p \"$(dirname " + shell_quoted(c(archive)) + ")\"");
    write_host(c(archive), testing::ish_encode_text(data, options));
  }
  void file(char drive, const std::string& relative, const std::string& content, mode_t mode = 0644) {
    const std::string path = drive == 'C' ? c(relative) : d(relative);
    sh("mkdir -p \"$(dirname " + shell_quoted(path) + ")\"");
    write_host(path, content, mode);
  }
  // One byte of a file changed (the packed data of a member, say).
  void damage(const std::string& relative, long from_end) {
    std::string bytes = read_host(c(relative));
    ASSERT_GT(static_cast<long>(bytes.size()), from_end);
    bytes[bytes.size() - static_cast<std::size_t>(from_end)] ^= 0x55;
    write_host(c(relative), bytes);
  }
  // Every stamp of the tree fixed, so that the copies of each run agree.
  void settle() { sh("cd " + shell_quoted(root_) + " && find c d -exec touch -h -t 202001020304.05 {} +"); }

 private:
  std::string root_;
  std::string scratch_ = root_ + "/scratch";
};

// The mixed tree: archives of every format our own expanders read, in
// directories of several depths, with documents among them.
void mixed_tree(TreeBuilder& t) {
  for (int i = 0; i < 6; ++i) {
    const std::string n = std::to_string(i);
    t.lzh("src/a/l" + n + ".lzh", {{"read" + n + ".txt", random_text(3000 + 7000 * i, i)},
                                   {"sub/data" + n + ".bin", random_bytes(500 * i, 10 + i)}});
    t.zip("src/a/z" + n + ".zip", {{"zip" + n + ".txt", random_text(20000 + 9000 * i, 20 + i)},
                                   {"Long Name " + n + ".txt", random_text(100, 30 + i)}});
  }
  t.arc("src/b/old.arc", {{"OLD.TXT", random_text(12000, 40)}, {"OLD2.TXT", random_text(300, 41)}});
  t.ish("src/b/mail.ish", "mail.bin", random_bytes(5000, 42));
  t.lzh("src/b/deep/x/y/deep.lzh", {{"deep.txt", random_text(80000, 43)}});
  t.file('C', "src/b/readme.doc", "Read me first.\r\n");
  t.file('C', "src/c/notes.txt", random_text(900, 44));
  t.zip("src/c/last.zip", {{"last.txt", random_text(40000, 45)}});
  for (int i = 0; i < 12; ++i) {
    t.lzh("src/d/m" + std::to_string(i) + ".lzh", {{"m" + std::to_string(i) + ".txt", random_text(1500, 50 + i)}});
  }
}

// Damaged archives first and last in the walk, among sound ones.
void damaged_tree(TreeBuilder& t) {
  mixed_tree(t);
  t.lzh("src/a/aa_bad.lzh", {{"bad.txt", random_text(30000, 60)}, {"good.txt", random_text(30, 61)}});
  t.damage("src/a/aa_bad.lzh", 200);
  t.zip("src/d/zz_bad.zip", {{"bad2.txt", random_text(30000, 62)}});
  t.damage("src/d/zz_bad.zip", 300);
}

// Files in the target already: two differing from members, one holding a
// member's bytes exactly (which counts as done, no question).
void existing_tree(TreeBuilder& t) {
  mixed_tree(t);
  t.file('D', "out/src/a/read1.txt", "an older read1\r\n");
  t.file('D', "out/src/a/zip2.txt", "an older zip2\r\n");
  t.file('D', "out/src/a/read3.txt", random_text(3000 + 7000 * 3, 3));
  t.file('D', "out/src/b/old.txt", "an older OLD\r\n");
  t.file('D', "out/src/d/m5.txt", "an older m5\r\n");
}

// External work between archives: a rule that writes an archive into a
// directory of the source the walk has not reached yet, a file into the
// destination of a later archive, and new bytes into an archive of its own
// directory that comes after it (read ahead already); a document copied by
// /DOC into the place of a later archive's member.
void externals_tree(TreeBuilder& t) {
  mixed_tree(t);
  t.file('C', "VENTIS.INI", "[implicit_rules]\nMKF \"sh &P1 &P2\"\n");
  t.lzh("stage/late.lzh", {{"late.txt", random_text(5000, 70)}});
  t.arc("stage/other.arc", {{"OTHER.TXT", random_text(7000, 71)}});
  // sh runs it as its script ($0), the destination its one argument. What
  // it writes has fixed stamps, so that every run's trees agree.
  t.file('C', "src/b/maker.mkf",
         "src=$(dirname \"$0\")\n"
         "cp -p \"$src/../../stage/late.lzh\" \"$src/../c/late.lzh\"\n"
         "cp -p \"$src/../../stage/other.arc\" \"$src/old.arc\"\n"
         "mkdir -p \"$1/../d\"\n"
         "printf 'written by the rule\\r\\n' > \"$1/../d/m3.txt\"\n"
         "printf 'made by the rule\\r\\n' > \"$1/made.txt\"\n"
         "touch -t 199501020304 \"$1/../d/m3.txt\" \"$1/made.txt\"\n");
  // /DOC copies src/d/m7.txt before m7.lzh (sorted by name) expands its m7.txt.
  t.file('C', "src/d/m7.txt", "the document, not the member\r\n");
}

// Files to copy, many to a directory so that workers copy ahead of the run:
// sizes from nothing to a few MiB, read-only and runnable sources, a host
// name no 8.3 name can hold.
void copy_tree(TreeBuilder& t) {
  for (int d = 0; d < 4; ++d) {
    for (int f = 0; f < 30; ++f) {
      const std::string name = "src/d" + std::to_string(d) + "/f" + (f < 10 ? "0" : "") + std::to_string(f) + ".txt";
      t.file('C', name, random_text(40 + 97 * static_cast<std::size_t>(f), static_cast<std::uint32_t>(100 * d + f)));
    }
  }
  t.file('C', "src/d1/big.dat", random_bytes(3u << 20, 7));
  t.file('C', "src/d1/empty.txt", "");
  t.file('C', "src/d2/locked.txt", "a read-only source\r\n", 0444);
  t.file('C', "src/d2/run.sh", "#!/bin/sh\necho run\n", 0755);
  t.file('C', "src/d3/Read Me First.txt", "a long host name\r\n");
}

// Copies meeting files in the target: differing ones (asked about), one
// holding the copy already (no question), a read-only one (refused).
void copy_existing_tree(TreeBuilder& t) {
  copy_tree(t);
  t.file('D', "out/src/d0/f05.txt", "an older f05\r\n");
  t.file('D', "out/src/d1/f12.txt", "an older f12\r\n");
  t.file('D', "out/src/d1/f20.txt", "an older f20\r\n");
  t.file('D', "out/src/d2/f03.txt", "an older f03\r\n");
  t.file('D', "out/src/d3/f21.txt", "an older f21\r\n");
  t.file('D', "out/src/d3/f25.txt", random_text(40 + 97 * 25, 325));
}

// /DOC copies around a rule's program that changes what comes after it: a
// later document of its own directory (same size, same stamp: only the
// change time tells), one of a later directory, and the destination
// directory itself, removed and made anew with the copies made before it.
void copy_rule_tree(TreeBuilder& t) {
  copy_tree(t);
  t.file('C', "VENTIS.INI", "[implicit_rules]\nMKF \"sh &P1 &P2\"\n");
  t.file('C', "src/d1/f15.mkf",
         "src=$(dirname \"$0\")\n"
         "tr a-z A-Z < \"$src/f22.txt\" > \"$src/f22.tmp\"\n"
         "cat \"$src/f22.tmp\" > \"$src/f22.txt\" && rm \"$src/f22.tmp\"\n"
         "touch -t 202001020304.05 \"$src/f22.txt\"\n"
         "printf 'rewritten by the rule\\r\\n' > \"$src/../d2/f04.txt\"\n"
         "touch -t 199501020304 \"$src/../d2/f04.txt\"\n"
         "rm -rf \"$1\" && mkdir \"$1\"\n");
}

// A quota on the target drive that runs out in the middle of the run.
void quota_tree(TreeBuilder& t) { mixed_tree(t); }

// Members that the workers write ahead meeting the target: read-only ones,
// files of a member's size with other bytes (compared, then asked), files
// of another size (asked at once), and a directory of the target whose new
// files take its group (set-group-id), where nothing is written ahead.
void written_ahead_tree(TreeBuilder& t) {
  mixed_tree(t);
  t.lzh("src/e/ro.lzh", {{"ro1.txt", random_text(4000, 80)}, {"ro2.txt", random_text(10, 81)}}, 0444);
  t.zip("src/e/ro.zip", {{"roz.txt", random_text(7000, 82)}}, 0444);
  t.lzh("src/e/same.lzh", {{"same1.txt", random_text(5000, 83)}, {"same2.txt", random_text(6000, 84)}});
  t.file('D', "out/src/e/same1.txt", random_text(5000, 85));
  t.file('D', "out/src/e/same2.txt", "another size\r\n");
  t.file('D', "out/src/e/roz.txt", random_text(7000, 86));
  t.file('D', "out/src/d/keep.txt", "a file of the target\r\n");
  if (geteuid() == 0) sh("chown :4321 " + shell_quoted(t.d("out/src/d")) + " && chmod 2755 " + shell_quoted(t.d("out/src/d")));
}

struct IdentityCase {
  IdentityCase(std::string name, void (*build)(TreeBuilder&), std::vector<std::string> args, std::string input = "",
               bool terminal = false, int interrupt_after = 0, std::string d_options = "", bool needs_corpus = false)
      : name(std::move(name)),
        build(build),
        args(std::move(args)),
        input(std::move(input)),
        terminal(terminal),
        interrupt_after(interrupt_after),
        d_options(std::move(d_options)),
        needs_corpus(needs_corpus) {}
  std::string name;
  void (*build)(TreeBuilder&);
  std::vector<std::string> args;
  std::string input;     // standard input (a pipe), or the keys typed on a terminal
  bool terminal;         // standard streams on a pseudo-terminal
  int interrupt_after;   // Ctrl-C right after this line (0: none)
  std::string d_options; // appended to D's mapping (",free=N")
  bool needs_corpus;
};

const std::vector<std::string> EXPAND = {"/NOQUIET", "/TOTAL", "/GTOTAL", "C:\\SRC", "D:\\OUT"};
std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.begin(), more.begin(), more.end());
  return args;
}

// The report's lines with the times taken out: how long a step took is the
// one thing two runs never share.
std::string report_without_times(const std::string& text) {
  static const std::regex TIMES(R"re("([A-Za-z_]*(time|seconds|elapsed|_ms|started|ended)[A-Za-z_]*)"\s*:\s*("[^"]*"|[-0-9.eE+]+))re");
  return std::regex_replace(text, TIMES, "\"$1\":0");
}

struct RunSeen {
  testing::ProgramResult result;
  std::string target;
  std::string source;
  std::string report;
  std::string target_groups;
};

// The group of every entry below dir, a line each, sorted.
std::string groups_below(const std::string& dir) {
  std::vector<std::string> lines;
  std::vector<std::string> pending = {""};
  while (!pending.empty()) {
    const std::string relative = pending.back();
    pending.pop_back();
    DIR* d = opendir((dir + relative).c_str());
    if (d == nullptr) continue;
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      struct stat st;
      if (lstat((dir + relative + "/" + name).c_str(), &st) != 0) continue;
      lines.push_back(relative + "/" + name + " " + std::to_string(st.st_gid));
      if (S_ISDIR(st.st_mode)) pending.push_back(relative + "/" + name);
    }
    closedir(d);
  }
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

std::string environment_line(const std::string& name, const std::string& value) { return name + "=" + value; }

RunSeen run_case(const IdentityCase& c, const std::string& tree, const std::string& work, int jobs) {
  sh("rm -rf " + shell_quoted(work) + " && mkdir -p " + shell_quoted(work) + " && cp -a " + shell_quoted(tree + "/c") + " " +
     shell_quoted(tree + "/d") + " " + shell_quoted(work));
  const std::string report = work + "/report.jsonl";
  std::vector<std::string> env = {
      environment_line("VENTIS_DRIVES", "C=" + work + "/c;D=" + work + "/d" + c.d_options),
      "VENTIS_CONSOLE=sjis",
      environment_line("VENTIS_JOBS", std::to_string(jobs)),
      environment_line("VENTIS_REPORT", report),
  };
  if (c.interrupt_after > 0) env.push_back(environment_line("VENTIS_TEST_INTERRUPT_AFTER", std::to_string(c.interrupt_after)));
  const std::time_t start = std::time(nullptr);
  RunSeen seen;
  if (c.terminal) {
    const std::string program = testing::bin_dir() + "/koldar";
    const std::string cwd = work + "/c";
    seen.result = testing::run_program_on_terminal(program, c.args, env, c.input, cwd);
    // The status line is drawn at the pace of the run, not at fixed places:
    // it is no part of what must be the same (its own tests read it).
    seen.result.out = testing::without_status_line(seen.result.out);
  } else {
    seen.result = testing::run_program("koldar", c.args, env, c.input, work + "/c");
  }
  // Directory stamps older than the run were given from archives; a
  // directory the run added entries to has the time of that run.
  const std::int64_t start_ns = std::int64_t{start} * 1'000'000'000;
  seen.target = testing::host_tree_listing(work + "/d", start_ns);
  seen.source = testing::host_tree_listing(work + "/c", start_ns);
  seen.report = report_without_times(read_host(report));
  seen.target_groups = groups_below(work + "/d");
  return seen;
}

class ParallelIdentity : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"jlha", "zip", "arc"}) {
      if (!have_tool(tool)) GTEST_SKIP() << "needs " << tool << " (Debian package of that name, or jlha-utils)";
    }
  }

  // Each case's tree is made once; each number of jobs runs on a copy.
  void expect_identical(const std::vector<IdentityCase>& cases) {
    for (const IdentityCase& c : cases) {
      SCOPED_TRACE(c.name);
      if (c.needs_corpus && !testing::corpus_present()) {
        std::printf("%s: %s\n", c.name.c_str(), testing::corpus_missing_line().c_str());
        continue;
      }
      const std::string tree = tree_of(c.build);
      const RunSeen sequential = run_case(c, tree, drives_.root() + "/run", 1);
      // A tree that is expanded at all: the comparison means something.
      EXPECT_NE(sequential.target, "") << sequential.result.err;
      for (int jobs : {2, 8}) {
        SCOPED_TRACE("VENTIS_JOBS=" + std::to_string(jobs));
        const RunSeen parallel = run_case(c, tree, drives_.root() + "/run", jobs);
        EXPECT_EQ(parallel.result.exit_code, sequential.result.exit_code);
        EXPECT_EQ(parallel.result.out, sequential.result.out);
        EXPECT_EQ(parallel.result.err, sequential.result.err);
        EXPECT_EQ(parallel.target, sequential.target);
        EXPECT_EQ(parallel.source, sequential.source);
        EXPECT_EQ(parallel.report, sequential.report);
        EXPECT_EQ(parallel.target_groups, sequential.target_groups);
      }
      if (std::getenv("KOLDAR_IDENTITY_SHOW") != nullptr)
        std::printf("== %s: exit %d\n-- out\n%s-- err\n%s-- target\n%s-- report\n%s\n", c.name.c_str(),
                    sequential.result.exit_code, sequential.result.out.c_str(), sequential.result.err.c_str(),
                    sequential.target.substr(0, 3000).c_str(), sequential.report.c_str());
      last_sequential_ = sequential;
      sequentials_.push_back(sequential);
    }
  }

  // The trees made so far, by their builder.
  std::string tree_of(void (*build)(TreeBuilder&)) {
    for (const auto& [made_by, tree] : trees_)
      if (made_by == build) return tree;
    const std::string tree = drives_.root() + "/tree" + std::to_string(trees_.size());
    TreeBuilder builder(tree);
    build(builder);
    builder.settle();
    trees_.emplace_back(build, tree);
    return tree;
  }

  testing::TempDrives drives_{"C"};
  std::vector<std::pair<void (*)(TreeBuilder&), std::string>> trees_;
  RunSeen last_sequential_;
  std::vector<RunSeen> sequentials_;  // of every case, in order
};

TEST_F(ParallelIdentity, MixedFormatsAndDamagedArchives) {
  expect_identical({
      {"mixed formats", mixed_tree, with(EXPAND, {"/DOC"})},
      {"mixed formats, /MKDIR /IGNORE", mixed_tree, with(EXPAND, {"/MKDIR", "/IGNORE"})},
      // Go on after each failed expansion: the damaged archives first and
      // last in the walk are each one question.
      {"damaged early and late, go on", damaged_tree, with(EXPAND, {"/CONF=ABORT"}), "YYYYYYYY"},
      // The second damaged archive's answer stops the run.
      {"damaged, stopped at the second", damaged_tree, with(EXPAND, {"/CONF=ABORT"}), "YN"},
      // Without a question the first failure is a forced stop.
      {"damaged, forced stop", damaged_tree, EXPAND},
  });
  // The go-on run got past the first damaged archive to the last one.
  EXPECT_NE(last_sequential_.result.err, "");
}

TEST_F(ParallelIdentity, ExistingFilesAnsweredOnATerminal) {
  // The members that meet a differing file, in the order of the walk:
  // read1, zip2, OLD.TXT, m5; read3 holds the member's bytes already and
  // is asked about in no run. A kept file fails its archive, and the
  // question whether to go on follows at once.
  const std::vector<std::string> asking = with(EXPAND, {"/CONF=ABORT"});
  expect_identical({
      // Y replaces read1; N keeps zip2 (Y: go on); A replaces OLD.TXT and
      // every other file of its archive without asking; Y replaces m5.
      {"answered y n a", existing_tree, asking, "ynyay", true},
      // N keeps read1 (Y: go on); Q stops PKUNZIP at zip2, N ends the run.
      {"answered n q", existing_tree, asking, "nyqn", true},
      // Enter takes each question's default: keep, and go on.
      {"answered with Enter", existing_tree, asking, std::string(12, '\r'), true},
      {"answered a", existing_tree, asking, "aaaa", true},
      // Through a pipe nothing is asked and nothing replaced.
      {"kept without a terminal", existing_tree, asking, "YYYYYYYYYY"},
  });
}

TEST_F(ParallelIdentity, StoppedByCtrlCAtSeveralPlaces) {
  std::vector<IdentityCase> cases;
  // Through a pipe the lines are the directories' completions and totals.
  for (int line : {1, 2, 4, 7}) {
    cases.push_back({"Ctrl-C through a pipe after line " + std::to_string(line), mixed_tree, with(EXPAND, {"/DOC"}),
                     "", false, line});
  }
  // On a terminal every member has its line too, so the stop falls inside
  // archives and between their members.
  for (int line : {1, 3, 8, 15, 30, 44}) {
    cases.push_back(
        {"Ctrl-C on a terminal after line " + std::to_string(line), mixed_tree, with(EXPAND, {"/DOC"}), "", true, line});
  }
  expect_identical(cases);
}

TEST_F(ParallelIdentity, RulesCopiesAndConversionsBetweenArchives) {
  expect_identical({
      {"a rule and /DOC copies between archives", externals_tree, with(EXPAND, {"/DOC", "/CONF=ABORT"}),
       "YYYYYYYYYY"},
      // Stopped right after the rule's directory, and on a terminal in the
      // middle of the archive the rule put in the source.
      {"the same, stopped after the rule's directory", externals_tree, with(EXPAND, {"/DOC", "/CONF=ABORT"}),
       "YYYYYYYYYY", false, 4},
      {"the same, stopped in the rule's wake", externals_tree, with(EXPAND, {"/DOC", "/CONF=ABORT"}), "yyyyyyyyyy",
       true, 50},
      {"the same, stopped later", externals_tree, with(EXPAND, {"/DOC", "/CONF=ABORT"}), "yyyyyyyyyy", true, 54},
      {"a self-extractor converted between archives",
       [](TreeBuilder& t) {
         mixed_tree(t);
         t.file('C', "VENTIS.INI", "[ventis]\nINTERNAL_UNSFX ENABLE\n");
         t.file('C', "src/b/sfx.exe", read_host(testing::corpus_file("lhasa/lha213/sfx.exe")));
       },
       with(EXPAND, {"/UNSFX"}), "", false, 0, "", true},
  });
  // The rule's work is what the later archives met: the archive it put in
  // C:\SRC\C, its file in D:\OUT\SRC\D kept, the archive it rewrote
  // expanded as rewritten.
  ASSERT_GE(sequentials_.size(), 1u);
  const std::string& target = sequentials_[0].target;
  EXPECT_NE(target.find("out/src/c/late.txt "), std::string::npos);
  EXPECT_NE(target.find("out/src/d/m3.txt 0644 21 "), std::string::npos);
  EXPECT_NE(target.find("out/src/b/other.txt "), std::string::npos);
  EXPECT_EQ(target.find("out/src/b/old.txt "), std::string::npos);
}

TEST_F(ParallelIdentity, CopiesMadeAheadOfTheirTurn) {
  const std::vector<std::string> copying = with(EXPAND, {"/COPY"});
  const std::vector<std::string> asking = with(EXPAND, {"/COPY", "/CONF=OVER"});
  expect_identical({
      {"copied", copy_tree, copying},
      {"existing files answered through a pipe", copy_existing_tree, asking, "YNYYYYYY"},
      // f05 y, f12 n, f20 a: every later one replaced unasked.
      {"existing files answered y n a", copy_existing_tree, asking, "yna", true},
      // Q at f12 stops the run there, copies of d1 after it made ahead.
      {"existing files answered y q", copy_existing_tree, asking, "yq", true},
      // Ctrl-C right after the answer about f12 (the fourth line): the copy
      // at hand is finished, nothing after it is seen.
      {"stopped by Ctrl-C after a question", copy_existing_tree, asking, "yy", true, 4},
      {"stopped by Ctrl-C between directories", copy_tree, copying, "", false, 2},
      {"a rule between copies changes what comes after it", copy_rule_tree, with(EXPAND, {"/DOC"})},
      {"copied onto a quota that runs out", copy_tree, copying, "", false, 0, ",free=2000000"},
  });
  ASSERT_EQ(sequentials_.size(), 8u);
  const std::string& copied = sequentials_[0].target;
  EXPECT_NE(copied.find("out/src/d2/locked.txt 0444 "), std::string::npos) << copied.substr(0, 2000);
  EXPECT_NE(copied.find("out/src/d2/run.sh 0755 "), std::string::npos);
  EXPECT_NE(copied.find("out/src/d3/Read Me First.txt "), std::string::npos);
  EXPECT_NE(copied.find("out/src/d1/big.dat 0644 3145728 "), std::string::npos);
  // The stops left nothing of the copies after them: the later files of
  // the directory at hand are not there, and no hidden names anywhere.
  for (const std::size_t stopped : {3u, 4u, 5u}) {
    EXPECT_EQ(sequentials_[stopped].target.find("out/src/d1/f29.txt "), std::string::npos) << stopped;
    EXPECT_EQ(sequentials_[stopped].target.find(".koldar"), std::string::npos) << stopped;
  }
  // The rule's changes are what the later copies hold: d1 holds what came
  // after the rule only, f22 rewritten in capitals, d2's f04 rewritten.
  const std::string& ruled = sequentials_[6].target;
  EXPECT_EQ(ruled.find("out/src/d1/f00.txt "), std::string::npos) << ruled.substr(0, 3000);
  EXPECT_NE(ruled.find("out/src/d1/f22.txt "), std::string::npos);
  EXPECT_NE(ruled.find("out/src/d2/f04.txt 0644 23 "), std::string::npos);
}

TEST_F(ParallelIdentity, MembersWrittenAheadMeetTheTargetInTheirTurn) {
  const std::vector<std::string> asking = with(EXPAND, {"/CONF=ABORT"});
  expect_identical({
      {"answered y and n on a terminal", written_ahead_tree, asking, "ynyyyyyyyy", true},
      {"answered a", written_ahead_tree, asking, "aaaaaaaa", true},
      {"kept through a pipe", written_ahead_tree, asking, "YYYYYYYYYY"},
      {"stopped among them", written_ahead_tree, asking, "yyyyyyyyyy", true, 40},
  });
}

TEST_F(ParallelIdentity, AQuotaThatRunsOutInTheMiddle) {
  expect_identical({
      {"quota runs out, forced stop", quota_tree, EXPAND, "", false, 0, ",free=200000"},
      {"quota runs out, go on", quota_tree, with(EXPAND, {"/CONF=ABORT"}), "YYYYYYYYYYYYYYYYYYYY", false, 0,
       ",free=200000"},
  });
}

}  // namespace
}  // namespace koldar

namespace koldar {
namespace {

TEST(ParallelJobs, AMalformedNumberOfDecodersIsOneLineAndNothingIsDone) {
  testing::TempDrives drives("CD");
  drives.write_file('C', "src/a.txt", "text\r\n");
  for (const char* value : {"0", "257", "eight", "8x"}) {
    const testing::ProgramResult run = testing::run_program(
        "koldar", {"/NOQUIET", "/DOC", "C:\\SRC", "D:\\OUT"},
        {"VENTIS_DRIVES=C=" + drives.host_root('C') + ";D=" + drives.host_root('D'), "VENTIS_CONSOLE=sjis",
         std::string("VENTIS_JOBS=") + value},
        "", drives.host_root('C'));
    EXPECT_EQ(run.exit_code, 1) << value;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, std::string("KOLDAR: VENTIS_JOBS=") + value + ": not a number of decoders from 1 to 256\n");
    EXPECT_FALSE(drives.exists('D', "out"));
  }
}

}  // namespace
}  // namespace koldar
