/*
 * Drives DosMemberWriter end to end: scripted members go through it as a format reader would send
 * them, and the tests then compare the host files under temporary DOS drives, the console text and
 * the exit code. The helpers file() and directory() build the script, feed() plays it (begin, two
 * writes, end, finish), and the fixture's run() does so with a new writer. Console text is
 * appended to out_ and err_ for the whole of a test, so a test that plays several scripts clears
 * them before it compares again. Where a test swaps the Dos layer or raises the interrupt flag in
 * its own process, it puts them back before its checks. The question tests run the writer in a
 * child process, whose effects are seen through its exit code, its terminal output and the files
 * it leaves.
 */
#include "expand/writer/dos_member_writer.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "dosfs/pattern.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/dos_wrapper.h"
#include "platform/process.h"
#include "testing/host_files.h"
#include "testing/temp_drives.h"
#include "testing/terminal.h"

namespace koldar {
namespace {

using testing::TempDrives;

// One member as a scripted reader hands it over.
struct Fed {
  MemberInfo info;
  // Sent to the sink in two pieces, so a member can be interrupted or run out of room between
  // them.
  std::string data;
  // What the reader reports at the member's end; feed() replaces it by OUTCOME_STOPPED when the
  // sink refuses a write.
  MemberOutcome outcome = OUTCOME_OK;
  // Handed to end_member only while the outcome above stands; a refused write sends an empty
  // reason instead.
  std::string why;
  // Called after the first piece of data was written (Ctrl-C in the middle).
  std::function<void()> midway;
};

// Builds a member whose size is known from its header, with its path split from the stored name
// just as a reader would split it. Tests that need a size found out only by decoding call
// info.size.reset() afterwards, which moves the writer's size decisions from begin_member into the
// writing.
Fed file(std::uint32_t number, const std::string& stored, const std::string& data, bool utf8 = false) {
  Fed fed;
  fed.info.number = number;
  fed.info.stored_name = stored;
  fed.info.stored_name_utf8 = utf8;
  fed.info.path = split_member_name(stored, utf8);
  fed.info.size = data.size();
  fed.info.method = "-lh5-";
  fed.data = data;
  return fed;
}

// Starts from an empty file member and then drops the size, which is why a listing shows "?" for a
// directory instead of 0.
Fed directory(std::uint32_t number, const std::string& stored) {
  Fed fed = file(number, stored, "");
  fed.info.kind = MEMBER_DIRECTORY;
  fed.info.size.reset();
  return fed;
}

struct Decoded {
  // One entry for each member offered. When the writer asks to stop, the vector is shorter than
  // the script, and tests use its length to show that later members were not begun.
  std::vector<bool> begun;  // begin_member's answer per member
  // Stays -1 until finish() has returned, a value no test expects from the writer.
  int exit_code = -1;
};

// What a format reader does, in order, without a format.
Decoded feed(DosMemberWriter& writer, const std::vector<Fed>& members) {
  Decoded result;
  for (const Fed& fed : members) {
    // Asked before each member, as a reader must do: after an interrupt the rest of the script is
    // not offered at all, so it produces neither files nor lines.
    if (writer.stop_requested()) break;
    ByteSink* sink = nullptr;
    const bool begun = writer.begin_member(fed.info, &sink);
    result.begun.push_back(begun);
    // A false answer means the writer has already dealt with the member (a directory, a listing, a
    // file that is kept), so it gets no data and no end_member call.
    if (!begun) continue;
    MemberOutcome outcome = fed.outcome;
    // Integer division, so 5 bytes go as 2 and 3, 1 byte as 0 and 1, and an empty member as two
    // writes of zero bytes; the sink has to accept a count of zero.
    const std::size_t half = fed.data.size() / 2;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(fed.data.data());
    bool ok = sink->write(bytes, half);
    // The hook runs between the two pieces and only if the first was accepted, so an interrupt
    // raised here is met while the member is open and partly written.
    if (ok && fed.midway) fed.midway();
    ok = ok && sink->write(bytes + half, fed.data.size() - half);
    if (!ok) outcome = OUTCOME_STOPPED;
    // The reason of the script belongs to the outcome of the script. When a write was refused the
    // writer itself knows why (a full disk, an interrupt, a kept file), and the empty text leaves
    // the line to it.
    writer.end_member(outcome, outcome == fed.outcome ? fed.why : "");
  }
  // Reached after an early stop too, so directory stamps and the exit code are settled on either
  // way out of the loop.
  result.exit_code = writer.finish();
  return result;
}

// The defaults of WriterOptions with the three texts filled in: no terminal to ask on, no progress
// lines, no record. The archive path serves as text for the lines; no test creates a file there.
WriterOptions options_for(const std::string& destination) {
  WriterOptions options;
  options.program = "LHA";
  options.archive = "C:\\SRC\\A.LZH";
  options.destination = destination;
  return options;
}

// Gives each test its own drives C and D and collects what the console is given. Tests compare
// whole texts rather than search them, so an extra line fails a test just as a missing one does.
class WriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    console_set_sink([this](ConsoleStream stream, std::string_view text) { (stream == CON_OUT ? out_ : err_) += text; });
  }
  // The sink installed in SetUp holds a pointer to this fixture, so it has to be taken out before
  // the fixture goes; a later console line would otherwise write into strings that no longer
  // exist.
  void TearDown() override { console_set_sink({}); }

  // The writer lives for one script. feed() has already finished it when it is destroyed here, so
  // the second run in a test starts with no memory of the first beyond the files on the drive.
  Decoded run(const std::vector<Fed>& members, WriterOptions options) {
    DosMemberWriter writer(std::move(options));
    return feed(writer, members);
  }
  Decoded run(const std::vector<Fed>& members) { return run(members, options_for("D:\\OUT\\")); }

  // Host path of something on drive D. The host is case-sensitive, so the relative part must be
  // spelt as the file is made there, which for DOS names means lower case by default: OUT\A.TXT is
  // "out/a.txt".
  std::string d(const std::string& relative) const { return drives_.host_root('D') + "/" + relative; }
  // Every entry below the destination, "/"-separated, sorted: shows that no
  // temporary file is left anywhere.
  std::vector<std::string> tree(const std::string& relative = "out") const {
    // A destination that was not made gives an empty vector, the same as an empty one; tests that
    // must tell them apart use host_exists.
    std::vector<std::string> names;
    list(d(relative), "", &names);
    std::sort(names.begin(), names.end());
    return names;
  }
  // Walks depth first and carries the prefix along, so a file in a subdirectory comes out as
  // "src/sub/x.h". The order is that of readdir, which is why callers sort before comparing.
  static void list(const std::string& host, const std::string& prefix, std::vector<std::string>* names) {
    DIR* dir = opendir(host.c_str());
    if (dir == nullptr) return;
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      // Without this the walk would enter "." again and again and never end.
      if (name == "." || name == "..") continue;
      names->push_back(prefix + name);
      struct stat st;
      // lstat does not follow links, so a symbolic link would be listed as an entry of its own and
      // not walked into, even if it led outside the destination.
      if (lstat((host + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        list(host + "/" + name, prefix + name + "/", names);
    }
    closedir(dir);
  }
  // Probes with a name that need not exist: "not found" still shows that the service is there, and
  // only DOSERR_INVALID_FUNCTION means the layer lacks it. Tests of long names skip themselves
  // then, since such names have no other way onto the drive.
  bool host_named_services() {
    std::string path;
    return dos()->find_host_named("D:\\", "probe", true, &path) != DOSERR_INVALID_FUNCTION;
  }

  TempDrives drives_{"CD"};
  testing::EnvGuard env_;
  std::string out_, err_;
};

TEST_F(WriterTest, WritesEightThreeNamesWithTheirDirectories) {
  // Mixes both separators and both cases on purpose. "SRC" of member 1 and "src" of member 4 are
  // one DOS directory, so the tree must show a single "src"; member 4 also shows that an empty
  // file is still created.
  Decoded result = run({file(1, "SRC\\MAIN.C", "int main;\n"), file(2, "readme.txt", "read me"), directory(3, "EMPTY\\"),
                        file(4, "src/Sub/X.H", "")});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(tree(), (std::vector<std::string>{"empty", "readme.txt", "src", "src/main.c", "src/sub", "src/sub/x.h"}));
  EXPECT_EQ(testing::read_host(d("out/src/main.c")), "int main;\n");
  EXPECT_EQ(testing::read_host(d("out/readme.txt")), "read me");
  EXPECT_EQ(out_, "");
  EXPECT_EQ(err_, "");
}

TEST_F(WriterTest, ProgressLinesOnlyWhenSomeoneWatches) {
  WriterOptions options = options_for("D:\\OUT\\");
  options.progress = true;
  run({file(1, "SRC\\MAIN.C", "12345"), directory(2, "DOC\\")}, options);
  // The size is set right in ten columns and followed by two spaces. A directory counts as 0 bytes
  // and keeps its closing backslash, which tells it from a file of the same name.
  EXPECT_EQ(out_, "         5  SRC\\MAIN.C\n         0  DOC\\\n");
  EXPECT_EQ(err_, "");
}

// Host names follow the host layer's rules for created names: UTF-8 and
// lower case by default, raw Shift-JIS or upper case when asked.
TEST_F(WriterTest, DoubleByteNamesBecomeHostNamesByTheLayersRules) {
  struct Row {
    bool sjis_hosts;
    bool upper;
    bool utf8_member;
    std::string expected;
  };
  // The first two rows must meet in one host name although one member is stored in Shift-JIS and
  // the other in UTF-8. In the last row only the extension changes, as the double-byte characters
  // have no case.
  const Row rows[] = {
      {false, false, false, HYO_UTF8 "/" HYO_UTF8 ".txt"},
      {false, false, true, HYO_UTF8 "/" HYO_UTF8 ".txt"},
      {true, false, false, HYO_SJIS "/" HYO_SJIS ".txt"},
      {false, true, false, HYO_UTF8 "/" HYO_UTF8 ".TXT"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.expected);
    PosixDosOptions options;
    options.host_names_sjis = row.sjis_hosts;
    options.new_names_upper = row.upper;
    drives_.restart(options);
    const std::string stored = row.utf8_member ? HYO_UTF8 "\\" HYO_UTF8 ".txt" : HYO_SJIS "\\" HYO_SJIS ".txt";
    out_.clear();
    err_.clear();
    Decoded result = run({file(1, stored, "data", row.utf8_member)}, options_for("D:\\"));
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(err_, "");
    EXPECT_EQ(testing::read_host(d(row.expected)), "data");
    // Takes the file and its directory away again. Rows 1 and 2 expect the same host name, and a
    // file left over from row 1 would hold the same data, so row 2 would count as done without
    // having created anything.
    std::string top = row.expected.substr(0, row.expected.find('/'));
    ::unlink(d(row.expected).c_str());
    ::rmdir(d(top).c_str());
  }
}

TEST_F(WriterTest, LongNamesKeepTheirFullHostName) {
  if (!host_named_services()) GTEST_SKIP() << "the host layer has no host-named services yet";
  // Long and short components may stand in one path: "SHORT" is a valid DOS name and follows the
  // case rule of DOS names, while "a.tar.gz" beside it has two dots and is made under its full
  // name.
  Decoded result = run({file(1, "Long Directory Name/ReadMe.Markdown", "long"),
                        file(2, "Long Directory Name/" HYO_UTF8 "long name.txt", "utf8", true),
                        file(3, "SHORT/a.tar.gz", "two dots"), file(4, HYO_SJIS " long\\" HYO_SJIS " name.text", "sjis")});
  EXPECT_EQ(result.exit_code, 0) << err_;
  EXPECT_EQ(err_, "");
  EXPECT_EQ(testing::read_host(d("out/Long Directory Name/ReadMe.Markdown")), "long");
  EXPECT_EQ(testing::read_host(d("out/Long Directory Name/" HYO_UTF8 "long name.txt")), "utf8");
  EXPECT_EQ(testing::read_host(d("out/short/a.tar.gz")), "two dots");
  // Shift-JIS names whose second byte is a backslash stay whole.
  EXPECT_EQ(testing::read_host(d("out/" HYO_UTF8 " long/" HYO_UTF8 " name.text")), "sjis");
  // A second run finds them again by their host names: all done.
  err_.clear();
  result = run({file(1, "Long Directory Name/ReadMe.Markdown", "long")});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(err_, "");
}

// A name longer than a host name may be (255 bytes; a Shift-JIS name
// counts in the UTF-8 it becomes) is not written, and the line says it is
// too long; the members beside it are written.
TEST_F(WriterTest, NamesTooLongForTheHostAreSaidToBe) {
  if (!host_named_services()) GTEST_SKIP() << "the host layer has no host-named services";
  // One byte over the limit: 252 letters and the four of ".txt". The counterpart further down has
  // 251 letters, 255 bytes in all, and must be written, so the two pin the limit from both sides.
  const std::string too_long = std::string(252, 'n') + ".txt";  // 256 bytes
  std::string kanji_sjis;
  for (int i = 0; i < 90; ++i) kanji_sjis += "\x8A\xBF";  // 漢: 180 bytes, 270 in UTF-8
  const struct {
    const char* what;
    Fed member;
    std::string err;
  } rows[] = {
      {"a file", file(1, too_long, "a"),
       "LHA: C:\\SRC\\A.LZH: member 1 (" + too_long + "): cannot give the file its name D:\\OUT\\" + too_long +
           " (path not found or too long): not written\n"},
      {"a directory", file(1, too_long + "/a.txt", "a"),
       "LHA: C:\\SRC\\A.LZH: member 1 (" + too_long + "/a.txt): cannot make the directory " + too_long +
           " in D:\\OUT\\ (path not found or too long): not written\n"},
      {"Shift-JIS, too long in UTF-8", file(1, kanji_sjis + ".txt", "a"),
       "LHA: C:\\SRC\\A.LZH: member 1 (" + kanji_sjis + ".txt): cannot give the file its name D:\\OUT\\" + kanji_sjis +
           ".txt (path not found or too long): not written\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Each row needs a destination that does not exist yet, since the check after it compares the
    // whole tree.
    std::system(("rm -rf '" + d("out") + "'").c_str());
    err_.clear();
    Decoded result = run({row.member, file(2, "OK.TXT", "ok")});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(err_, row.err);
    // Only the member beside it may remain. For the row with the long directory this also shows
    // that no part of its path was left behind.
    EXPECT_EQ(tree(), (std::vector<std::string>{"ok.txt"}));
  }
  // The longest name a host name may be is written.
  std::system(("rm -rf '" + d("out") + "'").c_str());
  err_.clear();
  const std::string longest = std::string(251, 'n') + ".txt";
  Decoded result = run({file(1, longest, "a")});
  EXPECT_EQ(err_, "");
  EXPECT_EQ(testing::read_host(d("out/" + longest)), "a");
}

// A name made in full that is written in the upper case of DOS follows
// VENTIS_NEWNAMES as a DOS name does; one with lower-case letters keeps
// the case its writer chose.
TEST_F(WriterTest, LongNamesInTheCaseOfDosFollowNewNames) {
  if (!host_named_services()) GTEST_SKIP() << "the host layer has no host-named services yet";
  // Two names fully in upper case, one in mixed case and one that mixes scripts. The accented
  // letter of the third is a lower-case one outside ASCII: by the results below it does not count
  // as the writer's choice of case, and it stays as it is in both runs.
  const std::vector<Fed> members = {file(1, "LONG DIRECTORY\\PROGRAM MANUAL.TEXT", "manual"),
                                    file(2, "Mixed Case Name.txt", "mixed"),
                                    file(3, "CAF\xC3\xA9 AU LAIT.TXT", "utf8", true),
                                    file(4, HYO_SJIS "LONG NAME.TXT", "sjis")};
  for (bool upper : {false, true}) {
    SCOPED_TRACE(upper);
    // A destination of its own for each setting, so the files of one run cannot be found as
    // existing ones by the other.
    WriterOptions options = options_for(upper ? "D:\\UPPER\\" : "D:\\LOWER\\");
    options.new_names_upper = upper;
    Decoded result = run(members, options);
    EXPECT_EQ(result.exit_code, 0) << err_;
    const std::string top = upper ? "upper/" : "lower/";
    EXPECT_EQ(testing::read_host(d(top + (upper ? "LONG DIRECTORY/PROGRAM MANUAL.TEXT" : "long directory/program manual.text"))),
              "manual");
    EXPECT_EQ(testing::read_host(d(top + "Mixed Case Name.txt")), "mixed");
    EXPECT_EQ(testing::read_host(d(top + (upper ? "CAF\xC3\xA9 AU LAIT.TXT" : "caf\xC3\xA9 au lait.txt"))), "utf8");
    EXPECT_EQ(testing::read_host(d(top + (upper ? HYO_UTF8 "LONG NAME.TXT" : HYO_UTF8 "long name.txt"))), "sjis");
    // A second run finds each again under its host name: all done.
    err_.clear();
    result = run(members, options);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(err_, "");
  }
  // Four files and the one directory, counted after the members were expanded twice: a second run
  // that failed to find a name would have shown up as an additional entry.
  EXPECT_EQ(tree("lower").size(), 5u);
}

TEST_F(WriterTest, UnsafePartsAreRemovedWithALine) {
  struct Row {
    // The name as the archive holds it; it is also turned into the expected line with
    // shown_name(), so control bytes appear as "?" there.
    std::string stored;
    std::string written;  // host path below out/, "" when nothing is
    std::string line;
  };
  // Components are dropped, not resolved: in DIR\..\..\Z.TXT both ".." go and DIR stays, giving
  // DIR\Z.TXT, so no name can climb out. Where control bytes are removed the rest closes up, as in
  // NEWLINE.TXT. The last row gives the length 10 explicitly, because a string built from the
  // literal alone would end at the NUL byte.
  const Row rows[] = {
      {"..\\..\\ETC\\PASSWD", "etc/passwd", "unsafe parts of the name removed: written as ETC\\PASSWD"},
      {"\\ABS.TXT", "abs.txt", "unsafe parts of the name removed: written as ABS.TXT"},
      {"C:\\WIN\\X.TXT", "win/x.txt", "unsafe parts of the name removed: written as WIN\\X.TXT"},
      {"C:Y.TXT", "y.txt", "unsafe parts of the name removed: written as Y.TXT"},
      {"A\\\\.\\B.TXT", "a/b.txt", "unsafe parts of the name removed: written as A\\B.TXT"},
      {"DIR\\..\\..\\Z.TXT", "dir/z.txt", "unsafe parts of the name removed: written as DIR\\Z.TXT"},
      {"..\\..", "", "no name is left once its unsafe parts are removed: not written"},
      // Control bytes are no characters of a DOS name, and on the host they
      // would break lines and work on terminals.
      {"NEW\nLINE.TXT", "newline.txt", "unsafe parts of the name removed: written as NEWLINE.TXT"},
      {"A\x1B[2JB\a\r.TXT", "a[2jb.txt", "unsafe parts of the name removed: written as A[2JB.TXT"},
      {"DIR\x7F\\X\tY.TXT", "dir/xy.txt", "unsafe parts of the name removed: written as DIR\\XY.TXT"},
      {"\x01\x02\\\x1F", "", "no name is left once its unsafe parts are removed: not written"},
      {std::string("A.TXT\0..\\X", 10), "", "the name holds a NUL byte: not written"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.stored);
    err_.clear();
    Decoded result = run({file(7, row.stored, "x")});
    // 1 holds for the rows that are written too: a name that had to be changed is reported as a
    // problem, so a script calling the expander can notice it.
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(err_, "LHA: C:\\SRC\\A.LZH: member 7 (" + shown_name(row.stored, false) + "): " + row.line + "\n");
    if (!row.written.empty()) {
      EXPECT_EQ(testing::read_host(d("out/" + row.written)), "x");
    }
  }
  // In a UTF-8 name the C1 controls are two bytes each (U+009B is a
  // terminal's ESC [); the other characters of the second row stay whole.
  const Row utf8_rows[] = {
      {"A\xC2\x9B" "2JB.TXT", "a2jb.txt", "unsafe parts of the name removed: written as A2JB.TXT"},
      {"\xC2\x85\xC2\xA9\xE6\x97\xA5\xC2\x9F.TXT", "\xC2\xA9\xE6\x97\xA5.txt",
       "unsafe parts of the name removed: written as ?\x93\xFA.TXT"},
  };
  for (const Row& row : utf8_rows) {
    SCOPED_TRACE(row.written);
    err_.clear();
    Decoded result = run({file(7, row.stored, "x", true)});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(err_, "LHA: C:\\SRC\\A.LZH: member 7 (" + shown_name(row.stored, true) + "): " + row.line + "\n");
    EXPECT_EQ(testing::read_host(d("out/" + row.written)), "x");
  }
  // A member that is not written says only why: its name was never given.
  err_.clear();
  // Two members whose names have unsafe parts but which are not written for other reasons. The
  // line about the name is held back until a member is done, so neither may produce it.
  Fed damaged = file(8, "..\\BAD.TXT", "bad");
  damaged.outcome = OUTCOME_BAD_DATA;
  damaged.why = "CRC is 0001, header says 0002";
  testing::write_host(d("out/kept.txt"), "other");
  Decoded result = run({damaged, file(9, "C:\\KEPT.TXT", "new")});
  // The worst level wins: 2 for the damaged member over 1 for the kept one, whichever comes first.
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_EQ(err_,
            "LHA: C:\\SRC\\A.LZH: member 8 (..\\BAD.TXT): CRC is 0001, header says 0002: not written\n"
            "LHA: C:\\SRC\\A.LZH: member 9 (C:\\KEPT.TXT): D:\\OUT\\KEPT.TXT exists and differs: kept\n");
  EXPECT_FALSE(testing::host_exists(d("out/bad.txt")));
  // Nothing anywhere outside the destination.
  EXPECT_FALSE(testing::host_exists(d("etc")));
  // Drive C is looked at as well, since rows above name C:\WIN\X.TXT and C:Y.TXT; the drive part
  // must not have led there.
  EXPECT_FALSE(testing::host_exists(drives_.host_root('C') + "/win"));
  EXPECT_FALSE(testing::host_exists(drives_.host_root('C') + "/y.txt"));
}

// Archivers on Unix store a tree given as "." under names that begin
// with ".\\": the component names the directory it stands in, so nothing
// is removed and nothing is reported.
TEST_F(WriterTest, DotComponentsAreTheDirectoryTheyStandIn) {
  // Member 1 is nothing but the dot and so names the destination itself: it must succeed without
  // creating an entry. Members 4 and 5 have the dot in the middle of the path, and both have to
  // end up in the same SUB.
  Decoded result = run({directory(1, ".\\"), directory(2, ".\\SUB\\"), file(3, ".\\A.TXT", "a"),
                        file(4, ".\\SUB\\.\\B.TXT", "b"), file(5, "SUB\\.\\C.TXT", "c")});
  EXPECT_EQ(err_, "");
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(tree(), (std::vector<std::string>{"a.txt", "sub", "sub/b.txt", "sub/c.txt"}));
  EXPECT_EQ(testing::read_host(d("out/sub/b.txt")), "b");
}

TEST_F(WriterTest, LinksAndDevicesAreNeverCreated) {
  // The kind of a member is settled before its name is cleaned, which the last member shows:
  // "..\UP" gives the one line about the link and none about unsafe parts. The target is quoted in
  // the line but nothing is made of it.
  Fed link = file(1, "LINK", "");
  link.info.kind = MEMBER_LINK;
  link.info.link_target = "/etc/passwd";
  Fed device = file(2, "DEV", "");
  device.info.kind = MEMBER_OTHER;
  // One line each, also for a name with unsafe parts: nothing is written.
  Fed climbing = file(4, "..\\UP", "");
  climbing.info.kind = MEMBER_LINK;
  climbing.info.link_target = "..";
  Decoded result = run({link, device, file(3, "OK.TXT", "ok"), climbing});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(err_,
            "LHA: C:\\SRC\\A.LZH: member 1 (LINK): a symbolic link (to /etc/passwd): not created\n"
            "LHA: C:\\SRC\\A.LZH: member 2 (DEV): neither a file nor a directory: not created\n"
            "LHA: C:\\SRC\\A.LZH: member 4 (..\\UP): a symbolic link (to ..): not created\n");
  EXPECT_EQ(tree(), (std::vector<std::string>{"ok.txt"}));
}

TEST_F(WriterTest, AnExistingFileWithTheSameDataIsDoneAndNotRewritten) {
  drives_.write_file('D', "out/same.txt", "same data");
  // Taken before the run so that the file can be proved untouched: a replaced file would have
  // another inode, and a restamped one another time.
  struct stat before;
  ASSERT_EQ(stat(d("out/same.txt").c_str(), &before), 0);
  Fed member = file(1, "SAME.TXT", "same data");
  member.info.has_dos_stamp = true;
  // A DOS date holds the year since 1980 from bit 9 up, the month in bits 5 to 8 and the day
  // below. The stamp is far from the file's own, so applying it to a file that is already there
  // would be seen.
  member.info.dos_date = (10 << 9) | (1 << 5) | 1;  // 1990-01-01
  // The second member repeats the first: it finds the same file again, and must be as silent as
  // the first.
  Decoded result = run({member, file(2, "SAME.TXT", "same data")});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(err_, "");
  struct stat after;
  ASSERT_EQ(stat(d("out/same.txt").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(tree(), (std::vector<std::string>{"same.txt"}));
}

TEST_F(WriterTest, AnyOtherExistingFileIsKeptWithoutATerminal) {
  drives_.write_file('D', "out/other.txt", "old data!");   // same length as the member
  drives_.write_file('D', "out/longer.txt", "old data, longer");
  // The trap is a member that equals the beginning of the file: all 8 bytes of "new data" agree
  // with the 17 there. The comparison must therefore also look whether the file goes on after the
  // member's last byte.
  drives_.write_file('D', "out/prefix.txt", "new data and more");
  Fed prefix = file(3, "PREFIX.TXT", "new data");
  prefix.info.size.reset();  // a size the header does not give: found out by decoding
  // Three ways to find a difference: in the bytes (9 against 9), in the size before any decoding
  // (3 against 16), and at the end of the data when the header gives no size.
  Decoded result = run({file(1, "OTHER.TXT", "new data!"), file(2, "LONGER.TXT", "new"), prefix});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(err_,
            "LHA: C:\\SRC\\A.LZH: member 1 (OTHER.TXT): D:\\OUT\\OTHER.TXT exists and differs: kept\n"
            "LHA: C:\\SRC\\A.LZH: member 2 (LONGER.TXT): D:\\OUT\\LONGER.TXT exists and differs: kept\n"
            "LHA: C:\\SRC\\A.LZH: member 3 (PREFIX.TXT): D:\\OUT\\PREFIX.TXT exists and differs: kept\n");
  // A size that differs is known before decoding: the member is not decoded.
  EXPECT_EQ(result.begun, (std::vector<bool>{true, false, true}));
  EXPECT_EQ(testing::read_host(d("out/other.txt")), "old data!");
  EXPECT_EQ(testing::read_host(d("out/longer.txt")), "old data, longer");
  EXPECT_EQ(testing::read_host(d("out/prefix.txt")), "new data and more");
  EXPECT_EQ(tree(), (std::vector<std::string>{"longer.txt", "other.txt", "prefix.txt"}));
}

TEST_F(WriterTest, OverwritePoliciesAlwaysAndNever) {
  drives_.write_file('D', "out/a.txt", "old a");
  drives_.write_file('D', "out/b.txt", "old bb");
  WriterOptions always = options_for("D:\\OUT\\");
  always.overwrite = OVERWRITE_ALWAYS;
  // A.TXT has the same size as the file there (5 bytes), so the difference appears while comparing
  // and the part already compared has to be carried into the new file. B.TXT differs in size (13
  // against 6) and needs no comparison.
  Decoded result = run({file(1, "A.TXT", "new a"), file(2, "B.TXT", "new b, longer")}, always);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(testing::read_host(d("out/a.txt")), "new a");
  EXPECT_EQ(testing::read_host(d("out/b.txt")), "new b, longer");
  WriterOptions never = options_for("D:\\OUT\\");
  never.overwrite = OVERWRITE_NEVER;
  // Even with a person to ask, the policy decides first; nothing in this run waits for a key.
  never.ask = true;
  result = run({file(1, "A.TXT", "newer")}, never);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(testing::read_host(d("out/a.txt")), "new a");
  EXPECT_EQ(tree(), (std::vector<std::string>{"a.txt", "b.txt"}));
}

TEST_F(WriterTest, DuplicateMembersAreTreatedLikeExistingFiles) {
  // Members 1 and 2 differ only in the case of their names, which is no difference on a DOS drive;
  // with equal data the second is done silently. The third has other data of the same length, and
  // the one written first stays.
  Decoded result = run({file(1, "DUP.TXT", "first"), file(2, "dup.txt", "first"), file(3, "DUP.TXT", "other")});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(err_, "LHA: C:\\SRC\\A.LZH: member 3 (DUP.TXT): D:\\OUT\\DUP.TXT exists and differs: kept\n");
  EXPECT_EQ(testing::read_host(d("out/dup.txt")), "first");
}

TEST_F(WriterTest, EntriesInTheWay) {
  drives_.make_dir('D', "out/isdir.txt");
  drives_.write_file('D', "out/isfile", "a file");
  // The file in the way blocks both a file below it and a directory member of its name, and the
  // existing directory blocks a file. Each member is refused on its own, so one obstacle does not
  // end the archive.
  Decoded result = run({file(1, "ISDIR.TXT", "x"), file(2, "ISFILE\\INNER.TXT", "y"), directory(3, "ISFILE\\")});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(err_,
            "LHA: C:\\SRC\\A.LZH: member 1 (ISDIR.TXT): a directory of that name is in the way (D:\\OUT\\ISDIR.TXT): not written\n"
            "LHA: C:\\SRC\\A.LZH: member 2 (ISFILE\\INNER.TXT): the file D:\\OUT\\ISFILE stands where a directory should be: not written\n"
            "LHA: C:\\SRC\\A.LZH: member 3 (ISFILE\\): the file D:\\OUT\\ISFILE stands where a directory should be: not written\n");
  EXPECT_EQ(tree(), (std::vector<std::string>{"isdir.txt", "isfile"}));
}

TEST_F(WriterTest, AFailedMemberLeavesNoFile) {
  // All bytes of this member are accepted by the sink before end_member calls it damaged. The file
  // was without a name until then, so dropping it leaves nothing to clean up.
  Fed bad = file(1, "BAD.TXT", "half of it");
  bad.outcome = OUTCOME_BAD_DATA;
  bad.why = "CRC is 1234, header says ABCD";
  Fed unknown = file(2, "NEW.TXT", "");
  // This outcome is worded "not decoded" instead of "not written", as the data could not be read
  // at all.
  unknown.outcome = OUTCOME_UNSUPPORTED;
  unknown.why = "method -lh9- is not supported";
  Decoded result = run({bad, unknown, file(3, "GOOD.TXT", "good")});
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_EQ(err_,
            "LHA: C:\\SRC\\A.LZH: member 1 (BAD.TXT): CRC is 1234, header says ABCD: not written\n"
            "LHA: C:\\SRC\\A.LZH: member 2 (NEW.TXT): method -lh9- is not supported: not decoded\n");
  EXPECT_EQ(tree(), (std::vector<std::string>{"good.txt"}));
}

// The record of an archive: each member written, kept or refused, with
// the lines the console was given, and the archive's own lines; the same
// lines as without a record.
TEST_F(WriterTest, TheResultOfAnArchiveHoldsEveryMemberAndLine) {
  drives_.write_file('D', "out/old.txt", "old data");
  Fed link = file(3, "LINK", "");
  link.info.kind = MEMBER_LINK;
  link.info.link_target = "/etc/passwd";
  Fed bad = file(4, "BAD.TXT", "half of it");
  bad.outcome = OUTCOME_BAD_DATA;
  bad.why = "CRC is 1234, header says ABCD";
  const std::vector<Fed> members = {file(1, "NEW.TXT", "new"), file(2, "OLD.TXT", "new data"), link, bad,
                                    file(5, "..\\UP.TXT", "up"), directory(6, "SUB\\"), file(7, "SUB\\IN.TXT", "x")};
  WriterOptions options = options_for("D:\\OUT\\");
  options.record = true;
  ArchiveResult result;
  {
    // The block ends the writer's life before anything is compared, so the result has to stand on
    // its own, without references into the writer.
    DosMemberWriter writer(options);
    // Said before a member is begun and without one, so it belongs to the lines of the archive and
    // not to member 1, which follows.
    writer.problem(PROBLEM_NOTE, nullptr, 0, "a comment of 2 bytes follows the end");
    feed(writer, members);
    result = writer.take_result();
  }
  const std::string lines = err_;
  EXPECT_EQ(result.archive, "C:\\SRC\\A.LZH");
  EXPECT_EQ(result.destination, "D:\\OUT\\");
  EXPECT_EQ(result.exit_code, 2);
  const std::string at = "LHA: C:\\SRC\\A.LZH: ";
  struct Expected {
    std::uint32_t number;
    std::string name;
    MemberFate fate;
    std::uint64_t size;
    std::vector<std::string> lines;
  };
  // Only written members carry a size; kept and refused ones have 0, even BAD.TXT, whose data were
  // decoded. Member 5 shows that a written member can still have a line of its own.
  const std::vector<Expected> expected = {
      {1, "NEW.TXT", FATE_WRITTEN, 3, {}},
      {2, "OLD.TXT", FATE_KEPT, 0, {at + "member 2 (OLD.TXT): D:\\OUT\\OLD.TXT exists and differs: kept"}},
      {3, "LINK", FATE_REFUSED, 0, {at + "member 3 (LINK): a symbolic link (to /etc/passwd): not created"}},
      {4, "BAD.TXT", FATE_REFUSED, 0, {at + "member 4 (BAD.TXT): CRC is 1234, header says ABCD: not written"}},
      {5, "..\\UP.TXT", FATE_WRITTEN, 2, {at + "member 5 (..\\UP.TXT): unsafe parts of the name removed: written as UP.TXT"}},
      {6, "SUB\\", FATE_WRITTEN, 0, {}},
      {7, "SUB\\IN.TXT", FATE_WRITTEN, 1, {}},
  };
  // Must be an ASSERT: the loop below indexes the members by the expected count and would run past
  // the end of a shorter vector.
  ASSERT_EQ(result.members.size(), expected.size());
  std::string all;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const MemberResult& member = result.members[i];
    SCOPED_TRACE(member.name);
    EXPECT_EQ(member.number, expected[i].number);
    EXPECT_EQ(member.name, expected[i].name);
    EXPECT_FALSE(member.name_utf8);
    EXPECT_EQ(member.fate, expected[i].fate);
    EXPECT_EQ(member.size, expected[i].size);
    EXPECT_EQ(member.lines, expected[i].lines);
    for (const std::string& line : member.lines) all += line + "\n";
  }
  EXPECT_EQ(result.lines, (std::vector<std::string>{at + "a comment of 2 bytes follows the end"}));
  // The record and the console must agree in wording and order. Putting the archive's line first
  // works here because it was reported before the first member was begun.
  EXPECT_EQ(lines, at + "a comment of 2 bytes follows the end\n" + all);
}

TEST_F(WriterTest, ProblemLinesNameTheArchiveTheMemberAndTheOffset) {
  DosMemberWriter writer(options_for("D:\\OUT\\"));
  MemberInfo member = file(2, "B.TXT", "").info;
  writer.problem(PROBLEM_DAMAGED, &member, 1234, "header checksum fails");
  writer.problem(PROBLEM_DAMAGED, nullptr, 0, "bytes after the end mark");
  writer.problem(PROBLEM_FATAL, nullptr, 0, "not an LZH archive");
  // The highest of the levels reported, here the fatal one, although nothing was ever begun.
  EXPECT_EQ(writer.finish(), 3);
  // An offset of 0 is still printed for damage, where it points at the first byte, but is left out
  // of the fatal line, which is about the archive as a whole.
  EXPECT_EQ(err_,
            "LHA: C:\\SRC\\A.LZH: member 2 (B.TXT) at offset 1234: header checksum fails\n"
            "LHA: C:\\SRC\\A.LZH at offset 0: bytes after the end mark\n"
            "LHA: C:\\SRC\\A.LZH: not an LZH archive\n");
}

TEST_F(WriterTest, NamesInLinesCannotControlTheTerminal) {
  // Of the kind that is refused, so the line quotes the stored name itself. The ESC becomes "?",
  // and the "[2J" behind it is then plain text instead of an order to clear the screen.
  Fed member = file(1, "A\x1B[2J.TXT", "x");
  member.info.kind = MEMBER_OTHER;
  run({member});
  EXPECT_EQ(err_, "LHA: C:\\SRC\\A.LZH: member 1 (A?[2J.TXT): neither a file nor a directory: not created\n");
}

// A UTF-8 name with characters Shift-JIS cannot hold shows each of them
// as "?" in a line (never as bytes read as other characters); the DOS name
// in the line names the file. Japanese converts.
TEST_F(WriterTest, CharactersShiftJisCannotHoldAreShownAsQuestionMarks) {
  const struct {
    std::string stored;
    std::string shown;
  } rows[] = {
      {"\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4.txt", "???.txt"},  // 한국어
      {"\xF0\x9F\x98\x80 smile.txt", "? smile.txt"},
      {"\xE6\x97\xA5\xE6\x9C\xAC\xED\x95\x9C.txt", "日本?.txt"},
      {"bad\xFF\xFE.txt", "bad??.txt"},
      {"\xE6\x97\xA5\x1B.txt", "日?.txt"},
  };
  // One "?" stands for a whole character, however many bytes it has: the three Korean characters
  // take 9 bytes and show as three marks. Bytes that are not UTF-8 at all give one mark each.
  for (const auto& row : rows) EXPECT_EQ(shown_name(row.stored, true), row.shown) << row.shown;
  // In a member's line, the file there that differs named by its DOS name.
  drives_.write_file('D', "out/\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4.txt", "what was there");
  drives_.restart();
  run({file(1, rows[0].stored, "new", true)});
  EXPECT_EQ(err_, "LHA: C:\\SRC\\A.LZH: member 1 (???.txt): D:\\OUT\\___~1.TXT exists and differs: kept\n");
}

TEST_F(WriterTest, AFullDiskLeavesNoPartialFile) {
  const std::string full = drives_.root() + "/full";
  mkdir(full.c_str(), 0777);
  PosixDosOptions options;
  DriveMapping mapping;
  mapping.drive = 'E' - 'A';
  mapping.host_root = full;
  // Room for the two small texts (4 and 8 bytes) but not for 100000 bytes, so each large member
  // has to fail while the small one between them still gets in.
  mapping.free_limit = 1000;
  options.drives.push_back(mapping);
  drives_.restart(options);
  // A size the header gives is checked before decoding; one it does not
  // give, while writing.
  Fed unsized = file(4, "UNSIZED.BIN", std::string(100000, 'u'));
  unsized.info.size.reset();
  Decoded result = run({file(1, "SMALL.TXT", "fits"), file(2, "BIG.BIN", std::string(100000, 'b')),
                        file(3, "AFTER.TXT", "fits too"), unsized},
                       options_for("E:\\"));
  EXPECT_EQ(result.exit_code, 1);
  // BIG.BIN is refused in begin_member, because its header states a size that cannot fit.
  // UNSIZED.BIN gives no size, so it is begun and fails at a write.
  EXPECT_EQ(result.begun, (std::vector<bool>{true, false, true, true}));
  EXPECT_EQ(err_,
            "LHA: C:\\SRC\\A.LZH: member 2 (BIG.BIN): the disk is full: not written\n"
            "LHA: C:\\SRC\\A.LZH: member 4 (UNSIZED.BIN): the disk is full: not written\n");
  std::vector<std::string> names;
  list(full, "", &names);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"after.txt", "small.txt"}));
  // A file that already holds a large member is done, full disk or not.
  testing::write_host(full + "/done.bin", std::string(100000, 'd'));
  err_.clear();
  result = run({file(1, "DONE.BIN", std::string(100000, 'd'))}, options_for("E:\\"));
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(err_, "");
}

// A disk that fills while writing (short writes, as DOS reports it), with
// data given in small pieces, some gathered before they are written.
TEST_F(WriterTest, AShortWriteLeavesNoPartialFile) {
  struct FillingDisk : DosWrapper {
    using DosWrapper::DosWrapper;
    // FIRST.TXT uses 5 of these bytes, which leaves 69995 for a member of 200000: the disk fills
    // in the middle of its data, not at its start.
    std::size_t room = 70000;
    int write(int handle, const void* buffer, std::size_t count, std::size_t* done) override {
      // Passes on no more than still fits and reports the smaller count with no error code, which
      // is how DOS tells of a full disk. A writer that looked only at the return value would take
      // the short file for a complete one.
      const std::size_t take = count < room ? count : room;
      room -= take;
      return inner()->write(handle, buffer, take, done);
    }
  };
  FillingDisk filling(dos());
  Dos* before = set_dos(&filling);
  Fed many = file(2, "MANY.BIN", std::string(200000, 'm'));
  // With no size in the header the space check before decoding has nothing to go by, so the
  // failure must come from the write itself.
  many.info.size.reset();
  Decoded result = run({file(1, "FIRST.TXT", "first"), many});
  // The wrapper is a local object; the layer it wraps has to be back in place before it is
  // destroyed, and before the checks.
  set_dos(before);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(err_, "LHA: C:\\SRC\\A.LZH: member 2 (MANY.BIN): the disk is full: not written\n");
  EXPECT_EQ(tree(), (std::vector<std::string>{"first.txt"}));
}

TEST_F(WriterTest, StampsAndTheReadOnlyAttribute) {
  const std::uint16_t date = (11 << 9) | (7 << 5) | 14;  // 1991-07-14
  const std::uint16_t time = (13 << 11) | (45 << 5) | 10;  // 13:45:20
  Fed dir = directory(1, "SUB\\");
  dir.info.has_dos_stamp = true;
  dir.info.dos_date = date;
  dir.info.dos_time = time;
  Fed member = file(2, "SUB\\RO.TXT", "read only");
  member.info.has_dos_stamp = true;
  member.info.dos_date = date;
  member.info.dos_time = time;
  member.info.attrib = ATTR_READONLY | ATTR_ARCHIVE;
  Decoded result = run({dir, member, file(3, "SUB\\LATER.TXT", "later")});
  EXPECT_EQ(result.exit_code, 0) << err_;
  // Worked out with the layer's own conversion, so the test holds in whatever time zone it runs.
  // The DOS time counts seconds in twos: the 10 above stands for 20 seconds.
  const std::int64_t expected = dos_time_to_host(time, date);
  struct stat st;
  ASSERT_EQ(stat(d("out/sub/ro.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, expected);
  // No write bit for anybody. It has to be set after the data are in, or at least without stopping
  // the open file from being written, as the contents are checked by the second run below.
  EXPECT_EQ(st.st_mode & 0222, 0u);
  // The directory has its stamp although members were written into it after.
  ASSERT_EQ(stat(d("out/sub").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, expected);
  // A second run: the read-only file holds the data, so it is done.
  err_.clear();
  result = run({member});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(err_, "");
}

TEST_F(WriterTest, AReadOnlyFileInTheWayIsKeptEvenWhenOverwriting) {
  drives_.write_file('D', "out/ro.txt", "old");
  chmod(d("out/ro.txt").c_str(), 0444);
  WriterOptions always = options_for("D:\\OUT\\");
  always.overwrite = OVERWRITE_ALWAYS;
  // The sizes differ (8 bytes against 3) and the policy allows replacing, so the attribute is the
  // one thing that protects the file. The line says "cannot be replaced" and not "exists and
  // differs", as the user did agree to the replacement.
  Decoded result = run({file(1, "RO.TXT", "new data")}, always);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(err_, "LHA: C:\\SRC\\A.LZH: member 1 (RO.TXT): D:\\OUT\\RO.TXT cannot be replaced (access denied): kept\n");
  EXPECT_EQ(testing::read_host(d("out/ro.txt")), "old");
  EXPECT_EQ(tree(), (std::vector<std::string>{"ro.txt"}));
}

// Replacing a file that was agreed to: when the new file cannot take its
// name, the old one is put back, never lost.
TEST_F(WriterTest, AReplacementThatCannotTakeItsNameKeepsTheOldFile) {
  // Lets everything through but the naming of a file, the last step of writing a member: by then
  // the data are complete and only the change of names is left to fail.
  struct RefusingNewName : DosWrapper {
    using DosWrapper::DosWrapper;
    int name_file(int handle, const char* path, NameMode mode) override {
      if (refusals-- > 0) return DOSERR_WRITE_FAULT;
      return inner()->name_file(handle, path, mode);
    }
    // The first call is refused and later ones pass, so a writer that removed the old file first
    // and then tried to name the new one would be caught with the old file gone.
    int refusals = 1;
  };
  drives_.write_file('D', "out/a.txt", "old");
  WriterOptions always = options_for("D:\\OUT\\");
  always.overwrite = OVERWRITE_ALWAYS;
  RefusingNewName refusing(dos());
  Dos* before = set_dos(&refusing);
  Decoded result = run({file(1, "A.TXT", "new data")}, always);
  set_dos(before);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(err_, "LHA: C:\\SRC\\A.LZH: member 1 (A.TXT): cannot give the file its name D:\\OUT\\A.TXT (write fault): not written\n");
  EXPECT_EQ(testing::read_host(d("out/a.txt")), "old");
  EXPECT_EQ(tree(), (std::vector<std::string>{"a.txt"}));
  // Replaced for real, nothing of the old file or the temporary one is left.
  err_.clear();
  // Now with the real layer and the same options, to show that the failure above came from the
  // refused name alone.
  result = run({file(1, "A.TXT", "new data")}, always);
  EXPECT_EQ(result.exit_code, 0) << err_;
  EXPECT_EQ(testing::read_host(d("out/a.txt")), "new data");
  EXPECT_EQ(tree(), (std::vector<std::string>{"a.txt"}));
}

TEST_F(WriterTest, TheTemporaryNameNeverTakesAnExistingFile) {
  drives_.write_file('D', "out/~ex00000.$$$", "someone's");
  drives_.write_file('D', "out/~ex00001.$$$", "someone else's");
  // Files of other people with names that look like temporary ones; the new member must not
  // overwrite, reuse or remove them on its way to its own name.
  Decoded result = run({file(1, "NEW.TXT", "new")});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(testing::read_host(d("out/~ex00000.$$$")), "someone's");
  EXPECT_EQ(testing::read_host(d("out/~ex00001.$$$")), "someone else's");
  EXPECT_EQ(tree(), (std::vector<std::string>{"new.txt", "~ex00000.$$$", "~ex00001.$$$"}));
}

// No member meets a temporary name of ours: where the file system makes
// files with no name there is none, and where it does not, a stand-in
// steps aside for the member that wants its name (the first member here
// wants the very name its own stand-in got).
TEST_F(WriterTest, MembersNamedLikeOurTemporariesAreWritten) {
  if (!host_named_services()) GTEST_SKIP() << "the host layer has no host-named services";
  const std::string first_stand_in = ".koldar-" + std::to_string(getpid()) + "-1";
  for (bool nameless : {true, false}) {
    SCOPED_TRACE(nameless ? "files with no name" : "stand-in names");
    PosixDosOptions options;
    options.unnamed_files = nameless;
    drives_.restart(options);
    std::system(("rm -rf '" + d("out") + "'").c_str());
    err_.clear();
    Decoded result = run({file(1, first_stand_in, "one", true), file(2, "~EX00000.$$$", "two"),
                          file(3, "~EX00001.$$$", "three"), file(4, "~ex00002.$$$", "four")});
    EXPECT_EQ(result.exit_code, 0) << err_;
    EXPECT_EQ(err_, "");
    EXPECT_EQ(tree(), (std::vector<std::string>{first_stand_in, "~ex00000.$$$", "~ex00001.$$$", "~ex00002.$$$"}));
    EXPECT_EQ(testing::read_host(d("out/" + first_stand_in)), "one");
    EXPECT_EQ(testing::read_host(d("out/~ex00000.$$$")), "two");
    EXPECT_EQ(testing::read_host(d("out/~ex00001.$$$")), "three");
    EXPECT_EQ(testing::read_host(d("out/~ex00002.$$$")), "four");
  }
}

// The drive's quota has the last word: a member the drive was said to
// have room for finds the disk full where the quota ends, in the middle of
// its data, and leaves nothing.
TEST_F(WriterTest, TheQuotaStopsAMemberInTheMiddleOfItsData) {
  const std::string q = drives_.root() + "/q";
  ASSERT_EQ(mkdir(q.c_str(), 0777), 0);
  PosixDosOptions options;
  // The drive stops accepting data at 5000 bytes. This is the limit that really applies; the
  // figure the writer asks for beforehand is replaced below.
  options.drives = {DriveMapping{'Q' - 'A', q, 5000}};
  drives_.restart(options);
  // Claims far more free space than the quota allows, so the check before decoding lets each
  // member begin and the refusal has to come from a write.
  struct Roomy : DosWrapper {
    using DosWrapper::DosWrapper;
    int disk_space(int, DiskSpace* space) override {
      *space = DiskSpace{64, 65535, 512, 65535};
      return DOSERR_NONE;
    }
  };
  Roomy roomy(dos());
  Dos* before = set_dos(&roomy);
  // A takes 3000 of the 5000 bytes. B needs 3000 where 2000 are left and stops partway. C needs
  // exactly those 2000, so it fits only if what B had already written was given back.
  Decoded result = run({file(1, "A.TXT", std::string(3000, 'a')), file(2, "B.TXT", std::string(3000, 'b')),
                        file(3, "C.TXT", std::string(2000, 'c'))},
                       options_for("Q:\\OUT\\"));
  set_dos(before);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(err_, "LHA: C:\\SRC\\A.LZH: member 2 (B.TXT): the disk is full: not written\n");
  // B's bytes are free again: C fits in what A left.
  std::vector<std::string> names;
  list(q + "/out", "", &names);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "c.txt"}));
  EXPECT_EQ(testing::read_host(q + "/out/c.txt"), std::string(2000, 'c'));
}

// A member that is not written leaves none of the directories made for
// it: a path too deep or too long for DOS, a damaged member, a full disk.
// Directories that were there before, or that a written member made, stay.
TEST_F(WriterTest, AMemberNotWrittenLeavesNoDirectoryMadeForIt) {
  // Both paths go wrong late, with many directories already made. In the first the 16th level,
  // LEVEL26, is refused after 15 were made. In the second all 13 directories are made, and then
  // the full path of 136 characters is too long for the file's name.
  std::string deep, long_dirs;
  for (int i = 1; i <= 20; ++i) deep += "LEVEL" + std::to_string(10 + i) + "\\";  // 8 bytes each: too deep at 16
  for (int i = 10; i <= 22; ++i) long_dirs += "DIRECT" + std::to_string(i) + "\\";  // 13 x 9 bytes: no room for the name
  Fed damaged = file(1, "NEW\\SUB\\BAD.TXT", "bad");
  damaged.outcome = OUTCOME_BAD_DATA;
  damaged.why = "CRC is 0001, header says 0002";
  const struct {
    const char* what;
    Fed member;
    std::string err;
  } rows[] = {
      {"too deep", file(1, deep + "A.TXT", "a"),
       "LHA: C:\\SRC\\A.LZH: member 1 (" + deep + "A.TXT): cannot make the directory LEVEL26 in D:\\OUT\\LEVEL11\\LEVEL12\\LEVEL13\\LEVEL14\\LEVEL15\\LEVEL16\\LEVEL17\\LEVEL18\\LEVEL19\\LEVEL20\\LEVEL21\\LEVEL22\\LEVEL23\\LEVEL24\\LEVEL25 (path not found or too long): not written\n"},
      {"a name too long", file(1, long_dirs + "LONGNAME.TXT", "a"),
       "LHA: C:\\SRC\\A.LZH: member 1 (" + long_dirs + "LONGNAME.TXT): cannot give the file its name D:\\OUT\\" + long_dirs +
           "LONGNAME.TXT (path not found or too long): not written\n"},
      {"damaged", damaged, "LHA: C:\\SRC\\A.LZH: member 1 (NEW\\SUB\\BAD.TXT): CRC is 0001, header says 0002: not written\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    std::system(("rm -rf '" + d("out") + "'").c_str());
    // Made before the run, while KEPT\DONE below is made by a member that succeeds: the two kinds
    // of directory that must survive the failure of the next member.
    drives_.make_dir('D', "out/kept");
    err_.clear();
    Decoded result = run({file(9, "KEPT\\DONE\\OK.TXT", "ok"), row.member});
    EXPECT_EQ(err_, row.err);
    EXPECT_EQ(tree(), (std::vector<std::string>{"kept", "kept/done", "kept/done/ok.txt"}));
  }
  // A directory member that cannot be made as a whole leaves nothing
  // either, and a later member can make the same directories again.
  std::system(("rm -rf '" + d("out") + "'").c_str());
  err_.clear();
  // The first member makes 15 levels and takes them back when the next one fails. The second needs
  // two of them again, so the writer must also forget that it had them: a remembered LEVEL11 that
  // is no longer on the drive would make the member fail.
  Decoded result = run({directory(1, deep), file(2, "LEVEL11\\LEVEL12\\A.TXT", "a")});
  EXPECT_EQ(result.exit_code, 1) << err_;
  EXPECT_EQ(tree(), (std::vector<std::string>{"level11", "level11/level12", "level11/level12/a.txt"})) << err_;
}

// Outside the tests because its address is handed to install_interrupt_flag. The tests that use it
// set it to 0 before they install it.
InterruptFlag test_interrupt;

TEST_F(WriterTest, CtrlCStopsAtTheMemberAndRemovesIt) {
  test_interrupt.value = 0;
  install_interrupt_flag(&test_interrupt);
  Fed second = file(2, "SECOND.TXT", "interrupted in the middle");
  // Setting the flag by hand does what the signal would do, but at a known point: after the first
  // half of the data and before the second.
  second.midway = [] { test_interrupt.value = 1; };
  Decoded result = run({file(1, "FIRST.TXT", "first"), second, file(3, "THIRD.TXT", "third")});
  // Cleared, and the signal set back to its default, before the checks, so that a writer in a
  // later test of this process does not find a request to stop.
  test_interrupt.value = 0;
  signal(SIGINT, SIG_DFL);
  EXPECT_EQ(result.exit_code, 1);
  // Two entries for three members: the interrupted one was begun, and the third was not even
  // offered. It gets no line either, so the message appears once.
  EXPECT_EQ(result.begun, (std::vector<bool>{true, true}));
  EXPECT_EQ(err_, "LHA: C:\\SRC\\A.LZH: member 2 (SECOND.TXT): interrupted: not written\n");
  EXPECT_EQ(tree(), (std::vector<std::string>{"first.txt"}));
}

TEST_F(WriterTest, TestAndListModesWriteNothing) {
  WriterOptions test = options_for("D:\\OUT\\");
  test.mode = WRITER_TEST;
  test.progress = true;
  Fed bad = file(2, "BAD.TXT", "x");
  bad.outcome = OUTCOME_BAD_DATA;
  bad.why = "CRC is 0001, header says 0002";
  // In this mode the sink must still take the data, since only decoding to the end can show the
  // damage of the second member; its line has the same wording as when expanding.
  Decoded result = run({file(1, "SUB\\A.TXT", "abc"), bad}, test);
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_EQ(out_, "         3  SUB\\A.TXT\n");
  EXPECT_EQ(err_, "LHA: C:\\SRC\\A.LZH: member 2 (BAD.TXT): CRC is 0001, header says 0002: not written\n");
  EXPECT_FALSE(testing::host_exists(d("out")));

  out_.clear();
  WriterOptions list_options = options_for("D:\\OUT\\");
  list_options.mode = WRITER_LIST;
  Fed stamped = file(1, "SUB\\A.TXT", "abc");
  stamped.info.has_dos_stamp = true;
  stamped.info.dos_date = (11 << 9) | (7 << 5) | 14;
  stamped.info.dos_time = (13 << 11) | (45 << 5);
  // Lines appear although progress is off, since in this mode they are the result and not a report
  // of work. Both members answer false, so no data are asked for.
  result = run({stamped, directory(2, "SUB\\")}, list_options);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.begun, (std::vector<bool>{false, false}));
  EXPECT_EQ(out_,
            "         3  1991-07-14 13:45  -lh5-    SUB\\A.TXT\n"
            "         ?  ---------- --:--  -lh5-    SUB\\ <DIR>\n");
  EXPECT_FALSE(testing::host_exists(d("out")));
}

// A directory member with data behind it ("DIR/" holding bytes): the line
// that says its data are not written comes only where the directory is
// made or tested, never in a list or for a member not selected.
TEST_F(WriterTest, DataOfADirectoryMemberAreNamedWhereItIsMadeOrTested) {
  Fed holding = directory(1, "DIR\\");
  holding.info.directory_data = 2000;
  const std::string line =
      "LHA: C:\\SRC\\A.LZH: member 1 (DIR\\): its name ends in a separator, yet it holds 2000 bytes: only the "
      "directory is made, the data are not written\n";
  const std::string flat_line =
      "LHA: C:\\SRC\\A.LZH: member 1 (DIR\\): its name ends in a separator, yet it holds 2000 bytes: not written\n";
  // Selects A.TXT but not DIR\, which makes the rows with it the case of a directory member that
  // is passed over.
  WriterOptions::Pattern text_files;
  text_files.text = "*.TXT";
  ASSERT_EQ(pattern_compile_checked("*.TXT", &text_files.compiled), nullptr);
  struct Row {
    const char* what;
    WriterMode mode;
    bool select_text_files;
    std::string err;
    int exit_code;
    // Has a default so that the rows without it stay short; two rows set it.
    bool flatten = false;
  } rows[] = {
      {"expanded", WRITER_EXTRACT, false, line, 1},
      {"tested", WRITER_TEST, false, line, 1},
      {"listed", WRITER_LIST, false, "", 0},
      {"not selected", WRITER_EXTRACT, true, "", 0},
      {"expanded without the paths", WRITER_EXTRACT, false, flat_line, 1, true},
      {"not selected, without the paths", WRITER_EXTRACT, true, "", 0, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    err_.clear();
    out_.clear();
    WriterOptions options = options_for("D:\\OUT\\");
    options.mode = row.mode;
    options.flatten = row.flatten;
    if (row.select_text_files) options.patterns.push_back(text_files);
    // The second member gives *.TXT something to select; without it the pattern would be reported
    // as matching nothing, and the rows expecting no line and exit code 0 would fail. After the
    // first row its file is already there with the same data, which adds no line.
    Decoded result = run({holding, file(2, "A.TXT", "a")}, options);
    EXPECT_EQ(err_, row.err);
    EXPECT_EQ(result.exit_code, row.exit_code);
  }
}

TEST_F(WriterTest, PatternsSelectMembers) {
  WriterOptions options = options_for("D:\\OUT\\");
  for (const char* text : {"*.C", "DOC\\*", "MAKEFILE.", "*.PAS"}) {
    WriterOptions::Pattern pattern;
    pattern.text = text;
    ASSERT_EQ(pattern_compile_checked(text, &pattern.compiled), nullptr);
    // The writer is told how to match and does not work it out from the text: DOC\* is held
    // against the whole path and so takes DOC\README but not SRC\DOC\X, while *.C looks at the
    // last name and finds MAIN.C inside SRC.
    pattern.whole_path = std::string_view(text).find('\\') != std::string_view::npos;
    options.patterns.push_back(pattern);
  }
  Decoded result = run({file(1, "SRC\\MAIN.C", "c"), file(2, "SRC\\MAIN.H", "h"), file(3, "DOC\\README", "r"),
                        file(4, "SRC\\DOC\\X", "x"), file(5, "makefile", "m")},
                       options);
  // A pattern that selects nothing is no silent success.
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(err_, "LHA: C:\\SRC\\A.LZH: no member matches *.PAS\n");
  EXPECT_EQ(tree(), (std::vector<std::string>{"doc", "doc/readme", "makefile", "src", "src/main.c"}));
}

// Questions on a terminal: the writer runs in a child whose standard input
// and output are a pseudo-terminal; keys are typed on the other side.
using TerminalRun = testing::ProgramResult;

// Runs the body in a child on a terminal of its own, with the given keys as its input. What the
// body changes in memory stays in the child; callers get its exit code and terminal output, and
// look at the files themselves.
TerminalRun on_terminal(const std::string& keys, const std::function<int()>& body) {
  testing::TerminalOptions options;
  options.new_session = false;
  return testing::run_on_terminal(
      keys,
      [&] {
        // The child inherits the fixture's capturing sink. Without removing it, questions and
        // lines would go into the child's copy of out_ and err_ and not to the terminal.
        console_set_sink({});
        console_set_raw_sjis(true);
        return body();
      },
      options);
}

TEST_F(WriterTest, OnATerminalEachDifferingFileIsAskedFor) {
  struct Row {
    std::string keys;
    int exit_code;
    std::string a, b, c;  // the files afterwards
  };
  // In "yxny" the x is no answer and the question goes on waiting, so the n is for B and the last
  // y for C. In "a" one key settles all three files, and in "q" no further file is asked for. The
  // code is 0 only where nothing was kept.
  const Row rows[] = {
      {"nyq", 1, "old a", "new b", "old c"},
      {"yxny", 1, "new a", "old b", "new c"},
      {"a", 0, "new a", "new b", "new c"},
      {"q", 1, "old a", "old b", "old c"},
      {"\ry\r", 1, "old a", "new b", "old c"},  // Enter is N
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.keys);
    // Written anew for each row, as the row before may have replaced them. Old and new texts have
    // the same length, so the question comes while the data are compared and not before decoding.
    drives_.write_file('D', "out/a.txt", "old a");
    drives_.write_file('D', "out/b.txt", "old b");
    drives_.write_file('D', "out/c.txt", "old c");
    TerminalRun run = on_terminal(row.keys, [] {
      WriterOptions options = options_for("D:\\OUT\\");
      options.ask = true;
      DosMemberWriter writer(options);
      return feed(writer, {file(1, "A.TXT", "new a"), file(2, "B.TXT", "new b"), file(3, "C.TXT", "new c")}).exit_code;
    });
    EXPECT_EQ(run.exit_code, row.exit_code) << run.out;
    EXPECT_EQ(testing::read_host(d("out/a.txt")), row.a);
    EXPECT_EQ(testing::read_host(d("out/b.txt")), row.b);
    EXPECT_EQ(testing::read_host(d("out/c.txt")), row.c);
    EXPECT_EQ(tree(), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
  }
}

TEST_F(WriterTest, TheQuestionAndItsEcho) {
  drives_.write_file('D', "out/a.txt", "old a");
  TerminalRun run = on_terminal("n", [] {
    WriterOptions options = options_for("D:\\OUT\\");
    options.ask = true;
    DosMemberWriter writer(options);
    return feed(writer, {file(1, "A.TXT", "new a")}).exit_code;
  });
  EXPECT_EQ(run.exit_code, 1);
  // The question, the key echoed behind it and a line end, then the usual line of a kept file: an
  // answer of N is reported just as without a terminal.
  EXPECT_EQ(run.out,
            "D:\\OUT\\A.TXT exists and differs; overwrite? (y/N/a/q) : n\n"
            "LHA: C:\\SRC\\A.LZH: member 1 (A.TXT): D:\\OUT\\A.TXT exists and differs: kept\n");
}

// Ctrl-C while the question waits ends the wait (a key typed after it is
// no answer): nothing is replaced, the member goes, the rest is not begun.
TEST_F(WriterTest, CtrlCDuringTheQuestion) {
  drives_.write_file('D', "out/a.txt", "old a");
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios settings;
  tcgetattr(slave, &settings);
  // Keeps the terminal from turning a line feed into carriage return and line feed, as the output
  // is compared byte for byte.
  settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  // Keys are to arrive one at a time, without waiting for Enter, and without the terminal adding
  // its own echo to the output. ISIG is off because the test sends the signal itself and not
  // through a typed Ctrl-C.
  settings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG);
  tcsetattr(slave, TCSANOW, &settings);
  pid_t pid = fork();
  if (pid == 0) {
    close(master);
    dup2(slave, 0);
    dup2(slave, 1);
    dup2(slave, 2);
    close(slave);
    console_set_sink({});
    console_set_raw_sjis(true);
    test_interrupt.value = 0;
    install_interrupt_flag(&test_interrupt);
    WriterOptions options = options_for("D:\\OUT\\");
    options.ask = true;
    DosMemberWriter writer(options);
    // Leaves at once, without returning into the test framework: the child must not run the
    // remaining tests or the fixture's clean-up, which would take away the drives the parent still
    // has to check.
    _exit(feed(writer, {file(1, "A.TXT", "new a"), file(2, "B.TXT", "new b")}).exit_code);
  }
  // With the parent's copy closed the child holds the last one, so reading from the master ends
  // when the child does.
  close(slave);
  std::string out;
  bool asked = false;
  // Bounds the wait: at 100 ms for each quiet round a child that never asks is given up after
  // about 20 seconds, and the check of "asked" then fails.
  for (int round = 0; round < 200; ++round) {
    pollfd pfd{master, POLLIN, 0};
    if (poll(&pfd, 1, 100) <= 0) {
      if (asked) break;
      continue;
    }
    char buffer[4096];
    const ssize_t got = read(master, buffer, sizeof buffer);
    if (got <= 0) break;
    out.append(buffer, static_cast<std::size_t>(got));
    // Searches all that was read so far, since the question may arrive in several pieces.
    if (!asked && out.find("(y/N/a/q) : ") != std::string::npos) {
      asked = true;
      kill(pid, SIGINT);
      // Gives the signal time to end the wait before the key is typed. The y must then be ignored;
      // if it were taken as the answer, the old file would be replaced.
      usleep(50000);
      (void)!write(master, "y", 1);
    }
  }
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(asked);
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1) << out;
  // The line of the question is closed without an echoed key, and the member is called interrupted
  // rather than kept. B.TXT appears nowhere, as it was not begun.
  EXPECT_EQ(out,
            "D:\\OUT\\A.TXT exists and differs; overwrite? (y/N/a/q) : \n"
            "LHA: C:\\SRC\\A.LZH: member 1 (A.TXT): interrupted: not written\n");
  EXPECT_EQ(testing::read_host(d("out/a.txt")), "old a");
  EXPECT_EQ(tree(), (std::vector<std::string>{"a.txt"}));
}

TEST_F(WriterTest, AtTheEndOfInputNothingIsOverwritten) {
  drives_.write_file('D', "out/a.txt", "old a");
  drives_.write_file('D', "out/b.txt", "old b");
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDONLY);
    // The writer is told that a person can answer, yet the first read finds the end of the input.
    // That has to count as a refusal and not as a reason to ask again, or the child would never
    // end and waitpid would wait with it.
    dup2(null, 0);
    WriterOptions options = options_for("D:\\OUT\\");
    options.ask = true;
    DosMemberWriter writer(options);
    _exit(feed(writer, {file(1, "A.TXT", "new a"), file(2, "B.TXT", "new b")}).exit_code);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // 1 as for files that are kept; both have to be intact, so the end of input may not stand for a
  // yes at either question.
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(testing::read_host(d("out/a.txt")), "old a");
  EXPECT_EQ(testing::read_host(d("out/b.txt")), "old b");
}

}  // namespace
}  // namespace koldar
