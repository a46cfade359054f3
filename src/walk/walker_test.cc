/*
 * Runs walk_tree over small trees built on a temporary drive C and compares what its callback and
 * hooks received with exact expected lists. The callback and hooks are plain functions, so they
 * leave their results in namespace-level variables, and the fixture clears the recorded lists
 * before each test. A test that walks several times either clears the lists between walks or
 * expects the sum of them. Console text reaches the fixture's out_ and err_ through a sink. Tests
 * create lower-case host files, set an exclusion or a steering variable if needed, walk, and then
 * expect upper-case DOS names back.
 */
#include "walk/walker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/dos.h"
#include "platform/dos_wrapper.h"
#include "testing/temp_drives.h"
#include "walk/filters.h"
#include "walk/settings.h"

namespace koldar {
namespace {

// What the callback saw, one line per directory: "DIR files... first".
std::vector<std::string> visits;
// One "C:\DIR\" per call of the after-directory hook, so its size can be held against that of
// visits.
std::vector<std::string> after_dirs;
// What the refusal hook was told, one "SUBJECT: REASON" each.
std::vector<std::string> refusals;
// Directory part at which the callback answers with stop_result.
std::string stop_at;
int stop_result = WALK_CONTINUE;
// Directory part whose callback removes remove_host (a host path).
std::string remove_when;
// Used only when the callback's directory equals remove_when, which SetUp clears, so a value left
// by an earlier test has no effect.
std::string remove_host;

int record_directory(const char* drive, const char* directory, DirEntry* entries, int count, int first) {
  std::string line = std::string(drive) + directory + " [";
  for (int i = 0; i < count; ++i) line += std::string(i ? " " : "") + entries[i].name;
  line += "]";
  if (first == 1) line += " first";
  if (count == 0 && entries != nullptr) line += " ENTRIES-WITHOUT-COUNT";
  visits.push_back(line);
  // Runs while the walk is still inside the callback, so a sibling directory that was already
  // listed can disappear before the walk gets to it.
  if (directory == remove_when) std::system(("rm -rf '" + remove_host + "'").c_str());
  // The directory part is compared without its drive, so stop_at has to read "\SRC\A\", with both
  // outer backslashes.
  return directory == stop_at ? stop_result : WALK_CONTINUE;
}

// Fills both of the first two hook slots. It answers 0 for any entry, and the tests still expect
// files in the listings, so 0 does not drop an entry.
int reject(const DirEntry&) { return 0; }
void after_dir(const char* drive, const char* directory) { after_dirs.push_back(std::string(drive) + directory); }
void refused(const std::string& subject, const std::string& reason) { refusals.push_back(subject + ": " + reason); }

class WalkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    visits.clear();
    after_dirs.clear();
    refusals.clear();
    stop_at.clear();
    stop_result = WALK_CONTINUE;
    remove_when.clear();
    walk_reset_settings();
    walk_set_hooks(reject, reject, after_dir, refused);
    configure({});
    // Text is appended, so messages of successive walks add up in err_. A test that checks the
    // messages of one walk has to start it with err_ empty.
    console_set_sink([this](ConsoleStream stream, std::string_view text) {
      (stream == CON_ERR ? err_ : out_) += text;
    });
  }
  // The sink lambda holds a pointer to this fixture object, which is destroyed after each test, so
  // it has to be replaced before then.
  void TearDown() override {
    console_set_sink({});
    walk_reset_settings();
  }

  // Sets the usual settings: sorting by SORT_DIR and then SORT_NAME, and no date bounds (the two
  // null pointers). A test that needs bounds or other keys calls walk_configure itself.
  void configure(std::vector<ExclusionRecord*> exclusions) {
    SortKeys keys;
    keys.count = 2;
    keys.keys[0] = SORT_DIR;
    keys.keys[1] = SORT_NAME;
    walk_configure(true, keys, nullptr, nullptr, exclusions.data(), static_cast<int>(exclusions.size()),
                   "KOLDAR");
  }

  // \SRC with files, \SRC\A with a file and a subdirectory X, \SRC\B empty
  // but for its subdirectory DOC, \SRC\A\DOC, \SRC\DOC\X.
  void make_tree() {
    // B.LZH is created before A.ZIP but expected after it, so a listing in creation order would
    // not pass.
    drives_.write_file('C', "src/b.lzh", "b");
    drives_.write_file('C', "src/a.zip", "a");
    drives_.write_file('C', "src/.hidden", "h");
    drives_.write_file('C', "src/a/one.txt", "1");
    drives_.write_file('C', "src/a/x/deep.arc", "d");
    drives_.write_file('C', "src/a/doc/read.me", "r");
    drives_.make_dir('C', "src/b/doc");
    drives_.write_file('C', "src/doc/x/note.doc", "n");
  }

  testing::TempDrives drives_{"C"};
  std::string out_;
  std::string err_;
};

TEST_F(WalkerTest, RecursiveWalkIsDepthFirstPreOrderByName) {
  make_tree();
  EXPECT_EQ(walk_tree("C:\\SRC", 1, 1, record_directory, "", 0), WALK_CONTINUE);
  // A and everything below it come before B, and a directory without files is still visited. Only
  // the walk's start carries "first".
  const std::vector<std::string> expected = {
      "C:\\SRC\\ [A.ZIP B.LZH] first", "C:\\SRC\\A\\ [ONE.TXT]", "C:\\SRC\\A\\DOC\\ [READ.ME]",
      "C:\\SRC\\A\\X\\ [DEEP.ARC]",   "C:\\SRC\\B\\ []",         "C:\\SRC\\B\\DOC\\ []",
      "C:\\SRC\\DOC\\ []",             "C:\\SRC\\DOC\\X\\ [NOTE.DOC]",
  };
  EXPECT_EQ(visits, expected);
  EXPECT_EQ(after_dirs.size(), expected.size());
  EXPECT_EQ(err_, "");
}

TEST_F(WalkerTest, ModesFollowRecursionAndFragment) {
  make_tree();
  struct Case {
    const char* spec;
    int recurse;
    const char* fragment;
    int keep_below;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"C:\\SRC", 0, "", 0, {"C:\\SRC\\ [A.ZIP B.LZH] first"}},
      {"C:\\SRC\\*.LZH", 0, "", 0, {"C:\\SRC\\ [B.LZH] first"}},
      {"C:\\SRC\\A", 1, "", 0, {"C:\\SRC\\A\\ [ONE.TXT] first", "C:\\SRC\\A\\DOC\\ [READ.ME]",
                                "C:\\SRC\\A\\X\\ [DEEP.ARC]"}},
      {"C:\\SRC", 1, "\\DOC\\", 0,
       {"C:\\SRC\\A\\DOC\\ [READ.ME]", "C:\\SRC\\B\\DOC\\ []", "C:\\SRC\\DOC\\ []",
        "C:\\SRC\\DOC\\X\\ [NOTE.DOC]"}},
      // Search mode: the first DOC ends the descent; B is then listed but
      // not entered, so B\DOC is never reached, while \SRC\DOC itself
      // still waits in the listing of \SRC and holds the fragment.
      {"C:\\SRC", 0, "\\DOC\\", 0, {"C:\\SRC\\A\\DOC\\ [READ.ME]", "C:\\SRC\\DOC\\ []"}},
  };
  for (const Case& c : cases) {
    visits.clear();
    walk_tree(c.spec, c.recurse, 1, record_directory, c.fragment, c.keep_below);
    EXPECT_EQ(visits, c.expected) << c.spec << " recurse " << c.recurse << " fragment " << c.fragment;
  }
}

TEST_F(WalkerTest, SearchModeWithKeepBelowGoesOnIntoTheFragmentsSubdirectories) {
  drives_.write_file('C', "src/doc/a.txt", "a");
  drives_.write_file('C', "src/doc/sub/b.txt", "b");
  drives_.write_file('C', "src/z/doc/c.txt", "c");
  walk_tree("C:\\SRC", 0, 1, record_directory, "\\DOC\\", 1);
  const std::vector<std::string> expected = {"C:\\SRC\\DOC\\ [A.TXT]", "C:\\SRC\\DOC\\SUB\\ [B.TXT]"};
  EXPECT_EQ(visits, expected);
}

// ソ is 83 5C and 表 95 5C: "\表\" stands byte for byte inside "\ソ表\",
// beginning at the second byte of ソ, but no character of it is there.
TEST_F(WalkerTest, FragmentsMatchOnlyWholeCharacters) {
  // Host names are written in UTF-8, while the fragment and the expected lines use the DOS
  // double-byte form, in which both characters end in 5C, the backslash byte.
  drives_.write_file('C', "w/\xE3\x82\xBD\xE8\xA1\xA8/a.txt", "a");  // ソ表
  drives_.write_file('C', "w/\xE3\x82\xBD/\xE8\xA1\xA8/b.txt", "b");  // ソ\表
  drives_.write_file('C', "w/\xE8\xA1\xA8/c.txt", "c");              // 表
  walk_tree("C:\\W", 1, 1, record_directory, "\\\x95\x5C\\", 0);
  EXPECT_EQ(visits, (std::vector<std::string>{"C:\\W\\\x83\x5C\\\x95\x5C\\ [B.TXT]",  // ソ\表
                                              "C:\\W\\\x95\x5C\\ [C.TXT]"}));

  // The same character rule applied to an exclusion: files go from directories named 表 at either
  // depth, while ソ表 keeps A.TXT. The emptied directories are still visited, because the value cuts
  // files and not subtrees.
  const std::string value = "C:\\W\\...\\\x95\x5C\\*.*";
  ExclusionRecord record;
  record.spec.text = value;
  ASSERT_EQ(build_exclusion(value, &record), 1);
  configure({&record});
  visits.clear();
  walk_tree("C:\\W", 1, 1, record_directory, "", 0);
  EXPECT_EQ(visits, (std::vector<std::string>{"C:\\W\\ [] first", "C:\\W\\\x83\x5C\\ []",
                                              "C:\\W\\\x83\x5C\\\x95\x5C\\ []",          // ソ\表
                                              "C:\\W\\\x83\x5C\x95\x5C\\ [A.TXT]",  // ソ表
                                              "C:\\W\\\x95\x5C\\ []"}));
  EXPECT_EQ(err_, "");
}

TEST_F(WalkerTest, CallbackResultsSteerTheWalk) {
  make_tree();
  struct Case {
    int result;
    int walk_result;
    std::size_t visited;
  };
  // Stop at \SRC\A\: the after-directory hook still runs for it.
  const Case cases[] = {{WALK_STOP_WALK, WALK_STOP_WALK, 2}, {WALK_STOP_RUN, WALK_STOP_RUN, 2},
                        {WALK_KEEP_DESCENDING, WALK_CONTINUE, 8}};
  for (const Case& c : cases) {
    visits.clear();
    after_dirs.clear();
    stop_at = "\\SRC\\A\\";
    stop_result = c.result;
    EXPECT_EQ(walk_tree("C:\\SRC", 1, 1, record_directory, "", 0), c.walk_result);
    EXPECT_EQ(visits.size(), c.visited);
    EXPECT_EQ(after_dirs.size(), c.visited);
  }
}

TEST_F(WalkerTest, CallbackResultFourKeepsSearchModeDescending) {
  make_tree();
  stop_at = "\\SRC\\A\\DOC\\";
  // With WALK_CONTINUE at this point the same walk never reaches B\DOC, as the search case of
  // ModesFollowRecursionAndFragment shows. This answer keeps the descent open, so B is entered.
  stop_result = WALK_KEEP_DESCENDING;
  walk_tree("C:\\SRC", 0, 1, record_directory, "\\DOC\\", 0);
  // B\DOC answers 1 and ends the descent: \SRC\DOC is listed for its own
  // files only.
  const std::vector<std::string> expected = {"C:\\SRC\\A\\DOC\\ [READ.ME]", "C:\\SRC\\B\\DOC\\ []",
                                             "C:\\SRC\\DOC\\ []"};
  EXPECT_EQ(visits, expected);
}

TEST_F(WalkerTest, DirectoryThatVanishesIsHandedOverEmpty) {
  make_tree();
  remove_when = "\\SRC\\A\\";
  remove_host = drives_.host_root('C') + "/src/b";
  walk_tree("C:\\SRC", 1, 1, record_directory, "", 0);
  // B was listed before it vanished: it is visited with no files and no
  // subdirectories.
  EXPECT_NE(std::find(visits.begin(), visits.end(), "C:\\SRC\\B\\ []"), visits.end());
  EXPECT_EQ(std::find(visits.begin(), visits.end(), "C:\\SRC\\B\\DOC\\ []"), visits.end());
}

TEST_F(WalkerTest, TooDeepDirectoryIsRefusedAndTheWalkGoesOn) {
  std::string deep = "top";
  // \TOP\ takes 5 bytes and each level 9 more: the seventh level needs
  // 68, past the 66 of a DOS directory part.
  for (int i = 0; i < 8; ++i) deep += "/dddddddd";
  // Eight levels exist, but the walk refuses the seventh, so the eighth and its file are never
  // looked at and just one refusal is counted.
  drives_.write_file('C', deep + "/f.txt", "x");
  drives_.write_file('C', "top/z/g.txt", "y");
  walk_tree("C:\\TOP", 1, 1, record_directory, "", 0);
  std::string seventh = "C:\\TOP\\";
  for (int i = 0; i < 7; ++i) seventh += "DDDDDDDD\\";
  EXPECT_EQ(err_, "%KOLDAR-E-INVDIRECTORY,  ディレクトリィの指定が正しくありません。\n"
                  "KOLDAR: " + seventh + ": directory has 68 characters; at most 65 can be walked\n");
  // Z sorts after DDDDDDDD, so seeing it last proves that the walk carried on after the refusal.
  EXPECT_EQ(visits.back(), "C:\\TOP\\Z\\ [G.TXT]");
  EXPECT_EQ(visits.size(), 1u + 6u + 1u);
  EXPECT_EQ(walk_state().refused, 1);
  // The hook gets the subject and reason alone, without the "KOLDAR: " prefix or the %KOLDAR-E
  // line that the console shows.
  EXPECT_EQ(refusals, std::vector<std::string>{seventh + ": directory has 68 characters; at most 65 can be walked"});
}

// One limit for a directory reached from above and for a walk start: a
// directory part of 65 characters is walked either way, one of 66 refused
// either way with a line naming it.
TEST_F(WalkerTest, DepthLimitIsTheSameForWalkStartsAndDirectoriesBelow) {
  // \ + four components of 13 with their backslash = 53; then 12 more make
  // 65, or 13 more make 66.
  std::string host = "a";
  std::string dos = "\\";
  for (int i = 0; i < 4; ++i) {
    host += (i ? "/" : "") + std::string("aaaaaaaa.aaa");
    dos += "AAAAAAAA.AAA\\";
  }
  // Removes the seed letter. With it the first component would have nine letters before the dot
  // and would not match its DOS name.
  host.erase(0, 1);
  const std::string at_limit = dos + "BBBBBBBB.BB\\";
  const std::string over_limit = dos + "CCCCCCCC.CCC\\";
  // Ties the hand-counted lengths to the constant: 53 + 12 = 65 and 53 + 13 = 66. If the limit
  // changes, the test stops here instead of failing later in a less obvious way.
  ASSERT_EQ(at_limit.size(), WALK_DIRECTORY_MAX);
  ASSERT_EQ(over_limit.size(), WALK_DIRECTORY_MAX + 1);
  drives_.write_file('C', host + "/bbbbbbbb.bb/in.txt", "x");
  drives_.write_file('C', host + "/cccccccc.ccc/out.txt", "x");
  const std::string refused = "%KOLDAR-E-INVDIRECTORY,  ディレクトリィの指定が正しくありません。\n"
                              "KOLDAR: C:" + over_limit + ": directory has 66 characters; at most 65 can be walked\n";

  // The start is the 53-character parent, so both long directories are reached from above: one is
  // walked, the other refused.
  walk_tree("C:" + dos, 1, 1, record_directory, "", 0);
  EXPECT_EQ(visits, (std::vector<std::string>{"C:" + dos + " [] first", "C:" + at_limit + " [IN.TXT]"}));
  EXPECT_EQ(err_, refused);

  visits.clear();
  err_.clear();
  // Now each long directory is itself the start, given without its closing backslash. The length
  // still counts that backslash, as the 66 in the expected message shows.
  walk_tree("C:" + at_limit.substr(0, at_limit.size() - 1), 1, 1, record_directory, "", 0);
  EXPECT_EQ(visits, std::vector<std::string>{"C:" + at_limit + " [IN.TXT] first"});
  EXPECT_EQ(err_, "");

  // err_ was just checked to be empty, so the last comparison sees only the lines of this walk.
  visits.clear();
  walk_tree("C:" + over_limit.substr(0, over_limit.size() - 1), 1, 1, record_directory, "", 0);
  EXPECT_EQ(visits, std::vector<std::string>{});
  EXPECT_EQ(err_, refused);
}

TEST_F(WalkerTest, LinkLoopIsNeverFollowed) {
  drives_.write_file('C', "loop/a.txt", "a");
  ASSERT_EQ(symlink(".", (drives_.host_root('C') + "/loop/self").c_str()), 0);
  walk_tree("C:\\LOOP", 1, 1, record_directory, "", 0);
  EXPECT_EQ(visits, std::vector<std::string>{"C:\\LOOP\\ [A.TXT] first"});
}

TEST_F(WalkerTest, ExclusionsCutFilesAndSubtrees) {
  drives_.write_file('C', "tmp/a.bak", "");
  drives_.write_file('C', "tmp/a.txt", "");
  drives_.write_file('C', "tmp/sub/b.bak", "");
  drives_.write_file('C', "tmp/sub/b.txt", "");
  drives_.write_file('C', "src/obj/c.obj", "");
  drives_.write_file('C', "src/obj/c.txt", "");
  drives_.write_file('C', "src/obj/in/d.obj", "");
  drives_.write_file('C', "src/e.obj", "");
  drives_.write_file('C', "src/x/f.obj", "");
  struct Case {
    const char* value;
    const char* spec;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"*.BAK", "C:\\TMP", {"C:\\TMP\\ [A.TXT] first", "C:\\TMP\\SUB\\ [B.TXT]"}},
      {"C:\\TMP\\", "C:\\TMP", {"C:\\TMP\\ [] first", "C:\\TMP\\SUB\\ [B.BAK B.TXT]"}},
      {"C:\\TMP\\*.BAK", "C:\\TMP", {"C:\\TMP\\ [A.TXT] first", "C:\\TMP\\SUB\\ [B.BAK B.TXT]"}},
      {"C:\\TMP\\*\\", "C:\\TMP", {}},
      {"C:\\TMP\\SUB\\*\\", "C:\\TMP", {"C:\\TMP\\ [A.BAK A.TXT] first"}},
      {"C:\\TMP\\*\\*.BAK", "C:\\TMP", {"C:\\TMP\\ [A.TXT] first", "C:\\TMP\\SUB\\ [B.TXT]"}},
      {"C:\\SRC\\...\\OBJ\\*.OBJ", "C:\\SRC",
       {"C:\\SRC\\ [] first", "C:\\SRC\\OBJ\\ [C.TXT]", "C:\\SRC\\OBJ\\IN\\ [D.OBJ]", "C:\\SRC\\X\\ [F.OBJ]"}},
      {"C:\\SRC\\...\\OBJ\\*\\*.OBJ", "C:\\SRC",
       {"C:\\SRC\\ [] first", "C:\\SRC\\OBJ\\ [C.TXT]", "C:\\SRC\\OBJ\\IN\\ []", "C:\\SRC\\X\\ [F.OBJ]"}},
  };
  for (const Case& c : cases) {
    ExclusionRecord record;
    record.spec.text = c.value;
    ASSERT_EQ(build_exclusion(c.value, &record), 1) << c.value;
    configure({&record});
    visits.clear();
    EXPECT_EQ(walk_tree(c.spec, 1, 1, record_directory, "", 0), WALK_CONTINUE) << c.value;
    EXPECT_EQ(visits, c.expected) << c.value;
  }
  EXPECT_EQ(err_, "");
}

TEST_F(WalkerTest, InvalidExclusionNameIsReportedAtEachNameTest) {
  drives_.write_file('C', "d/a.txt", "");
  drives_.write_file('C', "d/b.txt", "");
  ExclusionRecord record;
  record.spec.text = "LONGERTHAN12.TXT";
  // The 16-character name is accepted here and only complained about when it is tested against a
  // file.
  ASSERT_EQ(build_exclusion("LONGERTHAN12.TXT", &record), 1);
  configure({&record});
  walk_tree("C:\\D", 0, 1, record_directory, "", 0);
  EXPECT_EQ(visits, std::vector<std::string>{"C:\\D\\ [A.TXT B.TXT] first"});
  const std::string line = "%EXCLUDE-E-INVFILE,  ファイル名の指定が正しくありません。\n";
  // Two files mean two name tests and so two equal lines, and both files stay in the listing.
  EXPECT_EQ(err_, line + line);
}

TEST_F(WalkerTest, UnusableExclusionValuesAreRefused) {
  // The values are turned down when the record is built, before any walk. C:\NODIR is not created
  // here, and the fixture sets up no drive Q.
  for (const char* value : {"TMPDIR:*.BAK", "C:\\SRC\\...\\*.TXT", "C:\\SRC\\...\\*\\", "C:\\SRC\\A...B",
                            "C:\\NODIR\\*.BAK", "Q:\\X\\"}) {
    ExclusionRecord record;
    record.spec.text = value;
    EXPECT_EQ(build_exclusion(value, &record), 0) << value;
  }
}

// A directory the host will not let us read: find-first on it is denied.
class UnreadableDos : public DosWrapper {
 public:
  using DosWrapper::DosWrapper;
  // Denies each search whose path contains LOCKED, including those deeper down, and passes the
  // others to the wrapped Dos.
  int find_first(const char* spec, std::uint8_t mask, FindRecord* record) override {
    if (std::string(spec).find("LOCKED") != std::string::npos) return DOSERR_ACCESS_DENIED;
    return DosWrapper::find_first(spec, mask, record);
  }
};

// It is named on one line, never handed over (nothing in it was searched),
// counted as refused, and the walk goes on beside it; as a walk start too.
TEST_F(WalkerTest, UnreadableDirectoryIsNamedAndTheWalkGoesOnBesideIt) {
  drives_.write_file('C', "top/a.txt", "");
  drives_.write_file('C', "top/locked/hidden.txt", "");
  drives_.write_file('C', "top/locked/below/more.txt", "");
  drives_.write_file('C', "top/z/b.txt", "");
  UnreadableDos unreadable(dos());
  // The wrapper is a local object installed globally, so the previous Dos must be put back before
  // the test returns. The checks up to that point are EXPECT and not ASSERT, because a failed
  // ASSERT would leave early and skip the restore.
  Dos* previous = set_dos(&unreadable);
  EXPECT_EQ(walk_tree("C:\\TOP", 1, 1, record_directory, "", 0), WALK_CONTINUE);
  const std::vector<std::string> expected = {"C:\\TOP\\ [A.TXT] first", "C:\\TOP\\Z\\ [B.TXT]"};
  EXPECT_EQ(visits, expected);
  // The after-directory hook is not run for a refused directory. BELOW is not mentioned either, as
  // LOCKED could not be listed.
  EXPECT_EQ(after_dirs, (std::vector<std::string>{"C:\\TOP\\", "C:\\TOP\\Z\\"}));
  EXPECT_EQ(err_, "KOLDAR: C:\\TOP\\LOCKED\\: cannot be read (access denied)\n");
  EXPECT_EQ(walk_state().refused, 1);
  EXPECT_EQ(refusals, std::vector<std::string>{"C:\\TOP\\LOCKED\\: cannot be read (access denied)"});

  visits.clear();
  err_.clear();
  EXPECT_EQ(walk_tree("C:\\TOP\\LOCKED", 1, 1, record_directory, "", 0), WALK_CONTINUE);
  EXPECT_EQ(visits, std::vector<std::string>{});
  EXPECT_EQ(err_, "KOLDAR: C:\\TOP\\LOCKED\\: cannot be read (access denied)\n");
  EXPECT_EQ(walk_state().refused, 1);  // counted anew for each walk
  set_dos(previous);
}

TEST_F(WalkerTest, DatesAndQuestionMarksSelectFiles) {
  // Packed dates: 1994-03-05 is (14 << 9) | (3 << 5) | 5.
  const std::uint16_t day = (14 << 9) | (3 << 5) | 5;
  // Subtracting 1 lowers just the day field, giving 1994-03-04, because the day is 5 and nothing
  // is borrowed from the month.
  const std::uint16_t day_before = day - 1;
  struct Stamp {
    const char* name;
    std::uint16_t date;
    std::uint16_t time;
  };
  // Packed times are (hour << 11) | (minute << 5) | (seconds / 2), so the first file is from
  // 23:59:58 the evening before and the last from 00:00:02, the smallest step past midnight.
  const Stamp stamps[] = {{"before.txt", day_before, (23 << 11) | (59 << 5) | 29},
                          {"midnight.txt", day, 0},
                          {"later.txt", day, 1}};
  for (const Stamp& stamp : stamps) {
    drives_.write_file('C', std::string("d/") + stamp.name, "");
    int handle = -1;
    ASSERT_EQ(dos()->open((std::string("C:\\D\\") + stamp.name).c_str(), DOS_OPEN_WRITE, &handle), 0);
    // The time goes before the date here, the reverse of the order in Stamp.
    ASSERT_EQ(dos()->set_file_time(handle, stamp.time, stamp.date), 0);
    ASSERT_EQ(dos()->close(handle), 0);
  }
  const DateBound bound{day, 0};
  struct Case {
    const DateBound* since;
    const DateBound* before;
    const char* expected;
  };
  // Both bounds are inclusive: MIDNIGHT.TXT equals the bound and passes all three cases. The date
  // decides before the time, so BEFORE.TXT fails "since" despite its late hour, and LATER.TXT
  // fails "before" by its time alone.
  const Case cases[] = {
      {&bound, nullptr, "C:\\D\\ [LATER.TXT MIDNIGHT.TXT] first"},
      {nullptr, &bound, "C:\\D\\ [BEFORE.TXT MIDNIGHT.TXT] first"},
      {&bound, &bound, "C:\\D\\ [MIDNIGHT.TXT] first"},
  };
  SortKeys keys;
  keys.count = 1;
  keys.keys[0] = SORT_NAME;
  for (const Case& c : cases) {
    walk_configure(true, keys, c.since, c.before, nullptr, 0, "KOLDAR");
    visits.clear();
    walk_tree("C:\\D", 0, 1, record_directory, "", 0);
    EXPECT_EQ(visits, std::vector<std::string>{c.expected});
  }

  // "?" also stands for a missing character; an exclusion's own test starts
  // again from the name as it is.
  for (const char* name : {"a.lzh", "ab.lzh", "abc.lzh", "readme"}) drives_.write_file('C', std::string("q/") + name, "");
  // Drops the date bounds that the loop above left in the settings.
  walk_configure(true, keys, nullptr, nullptr, nullptr, 0, "KOLDAR");
  visits.clear();
  walk_tree("C:\\Q\\??.LZH", 0, 1, record_directory, "", 0);
  walk_tree("C:\\Q\\README.*", 0, 1, record_directory, "", 0);
  ExclusionRecord record;
  record.spec.text = "A.LZH";
  ASSERT_EQ(build_exclusion("A.LZH", &record), 1);
  ExclusionRecord* records[] = {&record};
  walk_configure(true, keys, nullptr, nullptr, records, 1, "KOLDAR");
  // Same pattern as before, now with the exclusion: A.LZH goes and AB.LZH stays. The visits of all
  // three walks are compared together, so they are not cleared in between.
  walk_tree("C:\\Q\\??.LZH", 0, 1, record_directory, "", 0);
  const std::vector<std::string> expected = {"C:\\Q\\ [A.LZH AB.LZH] first", "C:\\Q\\ [README] first",
                                             "C:\\Q\\ [AB.LZH] first"};
  EXPECT_EQ(visits, expected);
}

}  // namespace
}  // namespace koldar
