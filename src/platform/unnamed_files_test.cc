// Files made with no name until they are whole (create_unnamed, name_file),
// both where the file system makes nameless files and where a hidden
// stand-in name takes their place, and the batches that check each
// directory's table once.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dos.h"
#include "platform/programs.h"
#include "testing/host_files.h"
#include "testing/temp_drives.h"

namespace koldar {
namespace {

using testing::host_names;
using testing::read_host;
using testing::TempDrives;
using testing::write_host;

constexpr std::uint16_t DATE = (11 << 9) | (7 << 5) | 14;
constexpr std::uint16_t TIME = (13 << 11) | (45 << 5);

int write_all(int handle, const std::string& content) {
  std::size_t done = 0;
  const int error = dos()->write(handle, content.data(), content.size(), &done);
  return error != DOSERR_NONE ? error : (done == content.size() ? DOSERR_NONE : DOSERR_DISK_FULL);
}

// A file made unnamed in dir and written.
int make_unnamed(const char* dir, const std::string& content, std::uint8_t attrib = 0) {
  int handle = -1;
  EXPECT_EQ(dos()->create_unnamed(dir, attrib, &handle), DOSERR_NONE) << dir;
  EXPECT_EQ(write_all(handle, content), DOSERR_NONE);
  return handle;
}

// true: the file system's nameless files; false: the stand-in names.
class UnnamedFiles : public ::testing::TestWithParam<bool> {
 protected:
  UnnamedFiles() : drives_("C", options()) {}
  static PosixDosOptions options() {
    PosixDosOptions o;
    o.unnamed_files = GetParam();
    return o;
  }
  std::string c(const std::string& relative) const { return drives_.host_root('C') + "/" + relative; }

  TempDrives drives_;
};

TEST_P(UnnamedFiles, NothingIsSeenUntilTheFileIsNamedWholeWithItsStamp) {
  drives_.make_dir('C', "dir");
  const int handle = make_unnamed("C:\\DIR", "the data");
  ASSERT_EQ(dos()->set_file_time(handle, TIME, DATE), DOSERR_NONE);
  // No DOS listing or lookup shows it; on the host it has no name at all,
  // or only a hidden one of ours.
  EXPECT_EQ(testing::names_through_dos("C:\\DIR\\*.*", ATTR_ALL), (std::vector<std::string>{".", ".."}));
  const std::vector<std::string> before = host_names(c("dir"));
  if (GetParam()) {
    EXPECT_TRUE(before.empty());
  } else {
    ASSERT_EQ(before.size(), 1u);
    EXPECT_EQ(before[0].rfind(".koldar-", 0), 0u) << before[0];
  }
  ASSERT_EQ(dos()->name_file(handle, "C:\\DIR\\NEW.TXT", NAME_NEW), DOSERR_NONE);
  EXPECT_EQ(host_names(c("dir")), std::vector<std::string>{"new.txt"});
  struct stat st;
  ASSERT_EQ(stat(c("dir/new.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, dos_time_to_host(TIME, DATE));
  EXPECT_EQ(read_host(c("dir/new.txt")), "the data");
  EXPECT_EQ(testing::names_through_dos("C:\\DIR\\*.*", ATTR_ALL), (std::vector<std::string>{".", "..", "NEW.TXT"}));
  // Named, it is an open file as any other.
  EXPECT_EQ(write_all(handle, "!"), DOSERR_NONE);
  EXPECT_EQ(dos()->close(handle), DOSERR_NONE);
  EXPECT_EQ(read_host(c("dir/new.txt")), "the data!");
}

TEST_P(UnnamedFiles, ClosedUnnamedItLeavesNothing) {
  drives_.make_dir('C', "dir");
  const int handle = make_unnamed("C:\\DIR", std::string(100000, 'x'));
  EXPECT_EQ(dos()->close(handle), DOSERR_NONE);
  EXPECT_TRUE(host_names(c("dir")).empty());
  EXPECT_EQ(dos()->name_file(handle, "C:\\DIR\\NEW.TXT", NAME_NEW), DOSERR_INVALID_HANDLE);
  // A handle opened by name is no file to be named.
  drives_.write_file('C', "dir/old.txt", "old");
  int opened = -1;
  ASSERT_EQ(dos()->open("C:\\DIR\\OLD.TXT", DOS_OPEN_READ, &opened), DOSERR_NONE);
  EXPECT_EQ(dos()->name_file(opened, "C:\\DIR\\NEW.TXT", NAME_NEW), DOSERR_INVALID_HANDLE);
  dos()->close(opened);
  EXPECT_EQ(host_names(c("dir")), std::vector<std::string>{"old.txt"});
}

TEST_P(UnnamedFiles, AnUnnamedFileNeedsADirectoryToBeMadeIn) {
  drives_.write_file('C', "file.txt", "x");
  ASSERT_EQ(symlink(drives_.root().c_str(), c("link").c_str()), 0);
  int handle = -1;
  EXPECT_EQ(dos()->create_unnamed("C:\\NONE", 0, &handle), DOSERR_PATH_NOT_FOUND);
  EXPECT_EQ(dos()->create_unnamed("C:\\FILE.TXT", 0, &handle), DOSERR_PATH_NOT_FOUND);
  EXPECT_EQ(dos()->create_unnamed("C:\\LINK", 0, &handle), DOSERR_PATH_NOT_FOUND);
  EXPECT_EQ(host_names(drives_.root()), (std::vector<std::string>{"c"}));
}

// Whatever stands under the name given, a new name is refused as the
// exclusive create is refused; a replacing name takes the place of what
// its mode allows, in one step, and nothing else.
TEST_P(UnnamedFiles, AnEntryOfTheNameIsReplacedOnlyAsTheModeAllows) {
  const std::string outside = drives_.root() + "/outside.txt";
  const std::string hard = drives_.root() + "/hard.txt";
  struct Row {
    const char* what;
    std::function<void(const std::string&)> plant;
    int new_name, replace_file, replace_entry;  // the result of each mode
  } rows[] = {
      {"a file", [](const std::string& at) { write_host(at, "old"); }, DOSERR_FILE_EXISTS, DOSERR_NONE, DOSERR_NONE},
      {"a read-only file", [](const std::string& at) { write_host(at, "old", 0444); }, DOSERR_FILE_EXISTS,
       DOSERR_ACCESS_DENIED, DOSERR_ACCESS_DENIED},
      {"a directory", [](const std::string& at) { mkdir(at.c_str(), 0755); }, DOSERR_FILE_EXISTS, DOSERR_ACCESS_DENIED,
       DOSERR_ACCESS_DENIED},
      {"a link to a file outside", [&](const std::string& at) { EXPECT_EQ(symlink(outside.c_str(), at.c_str()), 0); },
       DOSERR_FILE_EXISTS, DOSERR_ACCESS_DENIED, DOSERR_NONE},
      {"a dangling link", [](const std::string& at) { EXPECT_EQ(symlink("../../gone", at.c_str()), 0); },
       DOSERR_FILE_EXISTS, DOSERR_ACCESS_DENIED, DOSERR_NONE},
      {"a file of two names", [&](const std::string& at) { EXPECT_EQ(link(hard.c_str(), at.c_str()), 0); },
       DOSERR_FILE_EXISTS, DOSERR_NONE, DOSERR_NONE},
  };
  for (const Row& row : rows) {
    for (NameMode mode : {NAME_NEW, NAME_REPLACE_FILE, NAME_REPLACE_ENTRY}) {
      SCOPED_TRACE(std::string(row.what) + ", mode " + std::to_string(mode));
      ASSERT_EQ(system(("rm -rf '" + c("dir") + "' && mkdir '" + c("dir") + "'").c_str()), 0);
      write_host(outside, "outside");
      write_host(hard, "hard");
      row.plant(c("dir/a.txt"));
      struct stat planted;
      ASSERT_EQ(lstat(c("dir/a.txt").c_str(), &planted), 0);
      const int expected = mode == NAME_NEW ? row.new_name : mode == NAME_REPLACE_FILE ? row.replace_file : row.replace_entry;
      const int handle = make_unnamed("C:\\DIR", "new");
      EXPECT_EQ(dos()->name_file(handle, "C:\\DIR\\A.TXT", mode), expected);
      struct stat after;
      ASSERT_EQ(lstat(c("dir/a.txt").c_str(), &after), 0);
      if (expected == DOSERR_NONE) {
        EXPECT_TRUE(S_ISREG(after.st_mode));
        EXPECT_EQ(after.st_nlink, 1u);
        EXPECT_EQ(read_host(c("dir/a.txt")), "new");
      } else {
        EXPECT_EQ(after.st_ino, planted.st_ino);
        // Refused, the file is still unnamed and can take another name.
        EXPECT_EQ(dos()->name_file(handle, "C:\\DIR\\B.TXT", NAME_NEW), DOSERR_NONE);
        EXPECT_EQ(read_host(c("dir/b.txt")), "new");
      }
      EXPECT_EQ(dos()->close(handle), DOSERR_NONE);
      EXPECT_EQ(read_host(outside), "outside");
      EXPECT_EQ(read_host(hard), "hard");
      const std::vector<std::string> names = host_names(c("dir"));
      EXPECT_EQ(names.size(), expected == DOSERR_NONE ? 1u : 2u);
      EXPECT_TRUE(std::none_of(names.begin(), names.end(), [](const std::string& n) { return n[0] == '.'; }));
      chmod(c("dir/a.txt").c_str(), 0644);
    }
  }
}

TEST_P(UnnamedFiles, FilesAreNamedInAnyOrderUnderFullHostNamesToo) {
  drives_.make_dir('C', "one");
  drives_.make_dir('C', "two");
  const int first = make_unnamed("C:\\ONE", "first");
  const int second = make_unnamed("C:\\TWO", "second");
  const int dropped = make_unnamed("C:\\ONE", "dropped");
  const int third = make_unnamed("C:\\ONE", "third", ATTR_READONLY);
  std::string shown;
  ASSERT_EQ(dos()->name_file_host_named(third, "C:\\ONE", "Third File.txt", true, NAME_NEW, &shown), DOSERR_NONE);
  EXPECT_EQ(shown, "C:\\ONE\\THIRDF~1.TXT");
  ASSERT_EQ(dos()->name_file(second, "C:\\TWO\\SECOND", NAME_NEW), DOSERR_NONE);
  EXPECT_EQ(dos()->close(dropped), DOSERR_NONE);
  // Named in another directory of the drive than the one it was made in.
  ASSERT_EQ(dos()->name_file(first, "C:\\TWO\\FIRST", NAME_NEW), DOSERR_NONE);
  for (int handle : {first, second, third}) EXPECT_EQ(dos()->close(handle), DOSERR_NONE);
  EXPECT_EQ(host_names(c("one")), std::vector<std::string>{"Third File.txt"});
  EXPECT_EQ(host_names(c("two")), (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(read_host(c("one/Third File.txt")), "third");
  struct stat st;
  ASSERT_EQ(stat(c("one/Third File.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0222, 0u);
  // A full host name that exists refuses a new name; replacing takes it.
  const int again = make_unnamed("C:\\ONE", "again");
  EXPECT_EQ(dos()->name_file_host_named(again, "C:\\ONE", "Third File.txt", true, NAME_NEW, &shown),
            DOSERR_ACCESS_DENIED);
  chmod(c("one/Third File.txt").c_str(), 0644);
  ASSERT_EQ(dos()->name_file_host_named(again, "C:\\ONE", "Third File.txt", true, NAME_REPLACE_FILE, &shown),
            DOSERR_NONE);
  EXPECT_EQ(shown, "C:\\ONE\\THIRDF~1.TXT");
  dos()->close(again);
  EXPECT_EQ(read_host(c("one/Third File.txt")), "again");
  EXPECT_EQ(host_names(c("one")), std::vector<std::string>{"Third File.txt"});
}

// However the run ends, a file made with no name leaves nothing with a
// name: the process here is killed outright while the file is open.
TEST_P(UnnamedFiles, AProcessKilledLeavesNothingNamedWhereTheFileSystemAllows) {
  drives_.make_dir('C', "dir");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  if (child == 0) {
    int handle = -1;
    if (dos()->create_unnamed("C:\\DIR", 0, &handle) != DOSERR_NONE) _exit(2);
    write_all(handle, std::string(65536, 'x'));
    (void)!::write(ready[1], "r", 1);
    pause();
    _exit(0);
  }
  char mark = 0;
  ASSERT_EQ(::read(ready[0], &mark, 1), 1);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
  const std::vector<std::string> left = host_names(c("dir"));
  if (GetParam()) {
    EXPECT_TRUE(left.empty());
  } else {
    // Where files cannot be made without a name, the stand-in stays: a
    // hidden name of ours, which a later run never takes for a member's
    // and never removes (it cannot tell it from a file of the user's).
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].rfind(".koldar-" + std::to_string(child) + "-", 0), 0u) << left[0];
    drives_.restart(options());
    const int handle = make_unnamed("C:\\DIR", "new");
    EXPECT_EQ(dos()->name_file(handle, "C:\\DIR\\NEW.TXT", NAME_NEW), DOSERR_NONE);
    dos()->close(handle);
    EXPECT_EQ(host_names(c("dir")), (std::vector<std::string>{left[0], "new.txt"}));
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, UnnamedFiles, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("Nameless") : std::string("StandIn");
                         });

// A stand-in never meets a name given in its directory: the file under it
// steps aside to another name of ours and stays what it was.
TEST(UnnamedStandIn, StepsAsideForTheNameItHolds) {
  PosixDosOptions options;
  options.unnamed_files = false;
  TempDrives drives("C", options);
  drives.make_dir('C', "dir");
  const std::string dir = drives.host_root('C') + "/dir";
  const int waiting = make_unnamed("C:\\DIR", "waiting");
  const std::vector<std::string> held = host_names(dir);
  ASSERT_EQ(held.size(), 1u);
  // Another file takes that very name, then the file that held it its own.
  const int other = make_unnamed("C:\\DIR", "other");
  std::string shown;
  ASSERT_EQ(dos()->name_file_host_named(other, "C:\\DIR", held[0], true, NAME_NEW, &shown), DOSERR_NONE);
  EXPECT_EQ(write_all(waiting, " still"), DOSERR_NONE);
  ASSERT_EQ(dos()->name_file(waiting, "C:\\DIR\\W.TXT", NAME_NEW), DOSERR_NONE);
  dos()->close(waiting);
  dos()->close(other);
  EXPECT_EQ(host_names(dir), (std::vector<std::string>{held[0], "w.txt"}));
  EXPECT_EQ(read_host(dir + "/" + held[0]), "other");
  EXPECT_EQ(read_host(dir + "/w.txt"), "waiting still");
  // And a file may take the name its own stand-in has.
  const int self = make_unnamed("C:\\DIR", "self");
  std::vector<std::string> now = host_names(dir);
  std::string own;
  for (const std::string& name : now)
    if (name != held[0] && name != "w.txt") own = name;
  ASSERT_FALSE(own.empty());
  ASSERT_EQ(dos()->name_file_host_named(self, "C:\\DIR", own, true, NAME_NEW, &shown), DOSERR_NONE);
  dos()->close(self);
  EXPECT_EQ(read_host(dir + "/" + own), "self");
  EXPECT_EQ(host_names(dir).size(), 3u);
}

// Naming a file that has none needs no privilege: as an ordinary user
// (nobody, when the test runs as root) a file is made and named.
TEST(UnnamedFilesUnprivileged, AnOrdinaryUserNamesItsFiles) {
  TempDrives drives("C");
  const std::string dir = drives.host_root('C') + "/open";
  ASSERT_EQ(mkdir(dir.c_str(), 0777), 0);
  ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
  for (std::string up = drives.host_root('C'); up.size() > 1; up = up.substr(0, up.rfind('/'))) chmod(up.c_str(), 0755);
  const pid_t child = fork();
  if (child == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    PosixDosOptions options;
    options.drives.push_back(DriveMapping{2, drives.host_root('C'), std::nullopt});
    options.host_cwd = "/";
    std::unique_ptr<Dos> mine = new_posix_dos(options);
    set_dos(mine.get());
    int handle = -1;
    if (dos()->create_unnamed("C:\\OPEN", 0, &handle) != DOSERR_NONE) _exit(4);
    if (write_all(handle, "mine") != DOSERR_NONE) _exit(5);
    if (dos()->name_file(handle, "C:\\OPEN\\MINE.TXT", NAME_NEW) != DOSERR_NONE) _exit(6);
    _exit(dos()->close(handle) == DOSERR_NONE ? 0 : 7);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_host(dir + "/mine.txt"), "mine");
  struct stat st;
  ASSERT_EQ(stat((dir + "/mine.txt").c_str(), &st), 0);
  if (geteuid() == 0) {
    EXPECT_EQ(st.st_uid, 65534u);
  }
}

// Within a batch a table is checked once: an entry another hand makes
// meanwhile is not seen in the batch, and the exclusive create and naming
// refuse it all the same; one made after the batch is seen at the next.
TEST(Batches, ATableIsCheckedOncePerBatchAndTheKernelRefusesWhatItMissed) {
  TempDrives drives("C");
  drives.make_dir('C', "dir");
  const std::string dir = drives.host_root('C') + "/dir";
  // Past the racy window of the directory's making, so its table is
  // trusted once checked.
  usleep(200 * 1000);
  dos()->begin_batch();
  std::uint8_t attrib = 0;
  EXPECT_EQ(dos()->get_attributes("C:\\DIR\\X.TXT", &attrib), DOSERR_FILE_NOT_FOUND);
  write_host(dir + "/x.txt", "theirs");
  EXPECT_EQ(dos()->get_attributes("C:\\DIR\\X.TXT", &attrib), DOSERR_FILE_NOT_FOUND);
  int handle = -1;
  EXPECT_EQ(dos()->create_new("C:\\DIR\\X.TXT", 0, &handle), DOSERR_ACCESS_DENIED);
  const int made = make_unnamed("C:\\DIR", "ours");
  EXPECT_EQ(dos()->name_file(made, "C:\\DIR\\X.TXT", NAME_NEW), DOSERR_FILE_EXISTS);
  ASSERT_EQ(dos()->name_file(made, "C:\\DIR\\Y.TXT", NAME_NEW), DOSERR_NONE);
  dos()->close(made);
  dos()->end_batch();
  EXPECT_EQ(read_host(dir + "/x.txt"), "theirs");
  EXPECT_EQ(read_host(dir + "/y.txt"), "ours");
  usleep(200 * 1000);
  write_host(dir + "/z.txt", "theirs too");
  // The next batch (and every call outside one) sees what came after.
  dos()->begin_batch();
  EXPECT_EQ(dos()->get_attributes("C:\\DIR\\Z.TXT", &attrib), DOSERR_NONE);
  EXPECT_EQ(dos()->get_attributes("C:\\DIR\\Y.TXT", &attrib), DOSERR_NONE);
  dos()->end_batch();
  std::vector<std::string> names = testing::names_through_dos("C:\\DIR\\*.*", 0);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"X.TXT", "Y.TXT", "Z.TXT"}));
}

// A program the run starts is another hand: what it made is seen after
// it, in the same batch.
TEST(Batches, WhatAProgramMadeIsSeenAfterIt) {
  TempDrives drives("C");
  drives.make_dir('C', "dir");
  usleep(200 * 1000);
  ASSERT_EQ(dos()->change_dir("C:\\DIR"), DOSERR_NONE);
  const DosBatch batch;
  std::uint8_t attrib = 0;
  EXPECT_EQ(dos()->get_attributes("C:\\DIR\\MADE.TXT", &attrib), DOSERR_FILE_NOT_FOUND);
  ASSERT_EQ(start_program({"sh", "-c", "echo made > made.txt"}), 0);
  EXPECT_EQ(dos()->get_attributes("C:\\DIR\\MADE.TXT", &attrib), DOSERR_NONE);
  // As after anything else the layer is told changed.
  write_host(drives.host_root('C') + "/dir/other.txt", "x");
  dos()->changed_elsewhere();
  EXPECT_EQ(dos()->get_attributes("C:\\DIR\\OTHER.TXT", &attrib), DOSERR_NONE);
  // Also in a directory changed by our own hand in the batch: its state
  // after the program is not taken for the one our change left (past the
  // racy window of the other hand's changes above, so the table is trusted).
  usleep(200 * 1000);
  ASSERT_EQ(dos()->make_dir("C:\\DIR\\SUB"), DOSERR_NONE);
  ASSERT_EQ(start_program({"sh", "-c", "rmdir sub"}), 0);
  EXPECT_EQ(dos()->make_dir("C:\\DIR\\SUB"), DOSERR_NONE);
  EXPECT_TRUE(drives.exists('C', "dir/sub"));
}

// A path leads where its directory is now: what the path before it in the
// same directory found serves only until the directory is moved or
// removed or a program has run.
TEST(Batches, APathLeadsWhereItsDirectoryIsNow) {
  TempDrives drives("C");
  const std::string root = drives.host_root('C');
  drives.make_dir('C', "a/B");
  drives.write_file('C', "a/B/one.txt", "one");
  drives.restart();
  usleep(200 * 1000);  // past the racy window, so the tables are trusted
  const DosBatch batch;
  std::uint8_t attrib = 0;
  EXPECT_EQ(dos()->get_attributes("C:\\A\\B\\ONE.TXT", &attrib), DOSERR_NONE);
  // Moved away by our own hand, and made again (under the host name "b").
  ASSERT_EQ(dos()->rename("C:\\A\\B", "C:\\A\\OLD"), DOSERR_NONE);
  ASSERT_EQ(dos()->make_dir("C:\\A\\B"), DOSERR_NONE);
  EXPECT_EQ(dos()->get_attributes("C:\\A\\B\\ONE.TXT", &attrib), DOSERR_FILE_NOT_FOUND);
  const int made = make_unnamed("C:\\A\\B", "new");
  ASSERT_EQ(dos()->name_file(made, "C:\\A\\B\\NEW.TXT", NAME_NEW), DOSERR_NONE);
  dos()->close(made);
  EXPECT_EQ(read_host(root + "/a/b/new.txt"), "new");
  EXPECT_EQ(dos()->get_attributes("C:\\A\\OLD\\ONE.TXT", &attrib), DOSERR_NONE);
  // Moved by a program, and another of the same DOS name put in its place.
  ASSERT_EQ(start_program({"sh", "-c", "cd '" + root + "/a' && mv old gone && mkdir OLD"}), 0);
  EXPECT_EQ(dos()->get_attributes("C:\\A\\OLD\\ONE.TXT", &attrib), DOSERR_FILE_NOT_FOUND);
  EXPECT_EQ(dos()->get_attributes("C:\\A\\GONE\\ONE.TXT", &attrib), DOSERR_NONE);
}

// What a batch keeps of a directory (its table, its open descriptor) goes
// with the directory: one removed and made again, or moved away, in the
// same batch is never written through what was kept.
TEST(Batches, ADirectoryRemovedOrMovedInABatchIsSeenAnew) {
  TempDrives drives("C");
  const std::string root = drives.host_root('C');
  dos()->begin_batch();
  ASSERT_EQ(dos()->make_dir("C:\\A"), DOSERR_NONE);
  int handle = make_unnamed("C:\\A", "x");
  ASSERT_EQ(dos()->name_file(handle, "C:\\A\\X.TXT", NAME_NEW), DOSERR_NONE);
  dos()->close(handle);
  ASSERT_EQ(dos()->remove("C:\\A\\X.TXT"), DOSERR_NONE);
  ASSERT_EQ(dos()->remove_dir("C:\\A"), DOSERR_NONE);
  ASSERT_EQ(dos()->make_dir("C:\\A"), DOSERR_NONE);
  std::uint8_t attrib = 0;
  EXPECT_EQ(dos()->get_attributes("C:\\A\\X.TXT", &attrib), DOSERR_FILE_NOT_FOUND);
  handle = make_unnamed("C:\\A", "y");
  ASSERT_EQ(dos()->name_file(handle, "C:\\A\\Y.TXT", NAME_NEW), DOSERR_NONE);
  dos()->close(handle);
  EXPECT_EQ(read_host(root + "/a/y.txt"), "y");
  ASSERT_EQ(dos()->rename("C:\\A", "C:\\B"), DOSERR_NONE);
  EXPECT_EQ(dos()->create_unnamed("C:\\A", 0, &handle), DOSERR_PATH_NOT_FOUND);
  EXPECT_EQ(dos()->get_attributes("C:\\A\\Y.TXT", &attrib), DOSERR_PATH_NOT_FOUND);
  handle = make_unnamed("C:\\B", "z");
  ASSERT_EQ(dos()->name_file(handle, "C:\\B\\Z.TXT", NAME_NEW), DOSERR_NONE);
  dos()->close(handle);
  dos()->end_batch();
  EXPECT_EQ(host_names(root), std::vector<std::string>{"b"});
  EXPECT_EQ(host_names(root + "/b"), (std::vector<std::string>{"y.txt", "z.txt"}));
}

// A batch inside another (an archive among its directory's files) goes on
// with the checks of the one around it: what another hand made meanwhile
// is seen once a program has run, or at the next outermost batch.
TEST(Batches, ABatchInsideAnotherGoesOnWithItsChecks) {
  TempDrives drives("C");
  drives.make_dir('C', "dir");
  const std::string dir = drives.host_root('C') + "/dir";
  usleep(200 * 1000);  // past the racy window, so the table is trusted
  std::uint8_t attrib = 0;
  dos()->begin_batch();
  EXPECT_EQ(dos()->get_attributes("C:\\DIR\\X.TXT", &attrib), DOSERR_FILE_NOT_FOUND);
  write_host(dir + "/x.txt", "theirs");
  dos()->begin_batch();
  EXPECT_EQ(dos()->get_attributes("C:\\DIR\\X.TXT", &attrib), DOSERR_FILE_NOT_FOUND);
  const int made = make_unnamed("C:\\DIR", "ours");
  EXPECT_EQ(dos()->name_file(made, "C:\\DIR\\X.TXT", NAME_NEW), DOSERR_FILE_EXISTS);
  ASSERT_EQ(dos()->name_file(made, "C:\\DIR\\Y.TXT", NAME_NEW), DOSERR_NONE);
  dos()->close(made);
  dos()->end_batch();
  dos()->begin_batch();
  EXPECT_EQ(dos()->get_attributes("C:\\DIR\\Y.TXT", &attrib), DOSERR_NONE);
  usleep(200 * 1000);  // the directory read again past the racy window
  dos()->changed_elsewhere();
  EXPECT_EQ(dos()->get_attributes("C:\\DIR\\X.TXT", &attrib), DOSERR_NONE);
  dos()->end_batch();
  usleep(200 * 1000);
  write_host(dir + "/z.txt", "theirs too");
  dos()->begin_batch();
  EXPECT_EQ(dos()->get_attributes("C:\\DIR\\Z.TXT", &attrib), DOSERR_FILE_NOT_FOUND);
  dos()->end_batch();
  dos()->end_batch();
  dos()->begin_batch();
  EXPECT_EQ(dos()->get_attributes("C:\\DIR\\Z.TXT", &attrib), DOSERR_NONE);
  dos()->end_batch();
  EXPECT_EQ(read_host(dir + "/y.txt"), "ours");
}

// A batch over many directories (a source directory of thousands of
// archives, each expanded into a directory of its own) keeps only a few of
// them open: with descriptors for a few dozen, files are made and named in
// hundreds of directories, and a file made in a directory let go meanwhile
// is still named in it.
TEST(Batches, ManyDirectoriesNeedFewDescriptors) {
  TempDrives drives("C");
  const std::string root = drives.host_root('C');
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  int open_now = 0;
  for (int fd = 0; fd < 1024; ++fd)
    if (fcntl(fd, F_GETFD) != -1) open_now = fd + 1;
  rlimit lowered = saved;
  lowered.rlim_cur = static_cast<rlim_t>(open_now + 48);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  dos()->begin_batch();
  ASSERT_EQ(dos()->make_dir("C:\\FIRST"), DOSERR_NONE);
  const int first = make_unnamed("C:\\FIRST", "first");
  int failures = 0;
  for (int i = 0; i < 300; ++i) {
    const std::string dir = "C:\\D" + std::to_string(i);
    if (dos()->make_dir(dir.c_str()) != DOSERR_NONE) {
      ++failures;
      continue;
    }
    int handle = -1;
    if (dos()->create_unnamed(dir.c_str(), 0, &handle) != DOSERR_NONE) {
      ++failures;
      continue;
    }
    if (write_all(handle, "x") != DOSERR_NONE || dos()->name_file(handle, (dir + "\\X.TXT").c_str(), NAME_NEW) != DOSERR_NONE)
      ++failures;
    dos()->close(handle);
  }
  EXPECT_EQ(dos()->name_file(first, "C:\\FIRST\\ONE.TXT", NAME_NEW), DOSERR_NONE);
  dos()->close(first);
  dos()->end_batch();
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(read_host(root + "/first/one.txt"), "first");
  EXPECT_EQ(read_host(root + "/d299/x.txt"), "x");
}

}  // namespace
}  // namespace koldar
