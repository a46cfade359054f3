// Directories opened beneath a root, by openat2 and by the walk of one
// component at a time, and the entries opened, created and renamed in them.
#include "platform/beneath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/dos.h"
#include "testing/host_files.h"
#include "testing/scratch_dir.h"

namespace koldar::posix_detail {
namespace {

using testing::host_exists;
using testing::read_host;
using testing::ScratchDir;
using testing::write_host;

TEST(HostUnder, ARootHoldsItselfAndWhatLiesBelowIt) {
  const struct {
    const char* path;
    const char* root;
    bool under;
  } ROWS[] = {
      {"/srv/bbs", "/srv/bbs", true},   {"/srv/bbs/a/b", "/srv/bbs", true}, {"/srv/bbsx", "/srv/bbs", false},
      {"/srv", "/srv/bbs", false},      {"/anything", "/", true},           {"/", "/", true},
      {"", "/", false},                 {"relative", "/", false},
  };
  for (const auto& row : ROWS) EXPECT_EQ(host_under(row.path, row.root), row.under) << row.path << " in " << row.root;
}

// A root with real directories and links of every kind beside them:
//   root/a/b/         real directories
//   root/a/file.txt   a file
//   root/a/inlink  -> b            (a link that stays inside)
//   root/out       -> ../outside   (a link that leads out)
//   root/dangling  -> nowhere
class OpenDirBeneath : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ASSERT_EQ(mkdir(root_.c_str(), 0777), 0);
    ASSERT_EQ(mkdir(outside_.c_str(), 0777), 0);
    ASSERT_EQ(mkdir((root_ + "/a").c_str(), 0777), 0);
    ASSERT_EQ(mkdir((root_ + "/a/b").c_str(), 0777), 0);
    write_host(root_ + "/a/file.txt", "file\n");
    ASSERT_EQ(symlink("b", (root_ + "/a/inlink").c_str()), 0);
    ASSERT_EQ(symlink("../outside", (root_ + "/out").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", (root_ + "/dangling").c_str()), 0);
  }

  // The error of opening relative, and whether what opened is the host
  // directory expected.
  int open(const std::string& relative, const std::string& expected = "") {
    ScopedFd dir;
    const int error = open_dir_beneath(root_, relative, GetParam(), &dir);
    if (error == DOSERR_NONE) expect_same(dir.get(), expected.empty() ? root_ + "/" + relative : expected);
    return error;
  }

  static void expect_same(int fd, const std::string& host) {
    struct stat opened, wanted;
    ASSERT_EQ(fstat(fd, &opened), 0);
    ASSERT_EQ(stat(host.c_str(), &wanted), 0) << host;
    EXPECT_TRUE(opened.st_dev == wanted.st_dev && opened.st_ino == wanted.st_ino) << host;
  }

  ScratchDir scratch_{"koldar-beneath"};
  std::string root_ = scratch_ / "root";
  std::string outside_ = scratch_ / "outside";
};

TEST_P(OpenDirBeneath, OpensRealDirectoriesAndRefusesEveryLink) {
  const struct {
    const char* relative;
    int error;
  } ROWS[] = {
      {"a", DOSERR_NONE},
      {"a/b", DOSERR_NONE},
      {"a//b/", DOSERR_NONE},
      {"a/inlink", DOSERR_ACCESS_DENIED},     // a link, even one that stays inside
      {"a/inlink/x", DOSERR_ACCESS_DENIED},
      {"out", DOSERR_ACCESS_DENIED},          // a link out of the root
      {"out/sub", DOSERR_ACCESS_DENIED},
      {"dangling", DOSERR_ACCESS_DENIED},
      {"..", DOSERR_ACCESS_DENIED},           // a way out of the root
      {"../outside", DOSERR_ACCESS_DENIED},
      {"missing", DOSERR_PATH_NOT_FOUND},
      {"a/missing/b", DOSERR_PATH_NOT_FOUND},
      {"a/file.txt", DOSERR_PATH_NOT_FOUND},  // no directory
  };
  for (const auto& row : ROWS) EXPECT_EQ(open(row.relative), row.error) << row.relative;
  EXPECT_EQ(open("", root_), DOSERR_NONE);

  ScopedFd dir;
  EXPECT_EQ(open_dir_beneath(scratch_ / "none", "", GetParam(), &dir), DOSERR_PATH_NOT_FOUND);
}

TEST_P(OpenDirBeneath, AHostDirectoryMustLieBelowTheRoot) {
  ScopedFd dir;
  EXPECT_EQ(open_host_dir_beneath(root_, root_ + "/a/b", GetParam(), &dir), DOSERR_NONE);
  expect_same(dir.get(), root_ + "/a/b");
  EXPECT_EQ(open_host_dir_beneath(root_, root_, GetParam(), &dir), DOSERR_NONE);
  expect_same(dir.get(), root_);
  EXPECT_EQ(open_host_dir_beneath(root_, outside_, GetParam(), &dir), DOSERR_ACCESS_DENIED);
  EXPECT_EQ(open_host_dir_beneath(root_, root_ + "x", GetParam(), &dir), DOSERR_ACCESS_DENIED);
  EXPECT_EQ(open_host_dir_beneath(root_, root_ + "/out", GetParam(), &dir), DOSERR_ACCESS_DENIED);
}

TEST_P(OpenDirBeneath, EntriesAreOpenedCreatedAndRenamedNeverThroughALink) {
  ScopedFd dir;
  ASSERT_EQ(open_dir_beneath(root_, "a", GetParam(), &dir), DOSERR_NONE);
  ASSERT_EQ(mkfifo((root_ + "/a/fifo").c_str(), 0666), 0);
  ASSERT_EQ(symlink("file.txt", (root_ + "/a/tofile").c_str()), 0);
  ASSERT_EQ(symlink("../../outside/made.txt", (root_ + "/a/toout").c_str()), 0);

  ScopedFd file;
  struct stat st;
  EXPECT_EQ(open_file_at(dir.get(), "file.txt", O_RDONLY, 0, &file, &st), DOSERR_NONE);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(open_file_at(dir.get(), "tofile", O_RDONLY, 0, &file, &st), DOSERR_ACCESS_DENIED);
  EXPECT_EQ(open_file_at(dir.get(), "fifo", O_RDONLY, 0, &file, &st), DOSERR_ACCESS_DENIED);  // without waiting
  EXPECT_EQ(open_file_at(dir.get(), "b", O_RDONLY, 0, &file, &st), DOSERR_ACCESS_DENIED);
  EXPECT_EQ(open_file_at(dir.get(), "missing", O_RDONLY, 0, &file, &st), DOSERR_FILE_NOT_FOUND);
  EXPECT_EQ(file.get(), -1);

  EXPECT_EQ(create_file_at(dir.get(), "file.txt", 0644, &file), DOSERR_ACCESS_DENIED);
  EXPECT_EQ(create_file_at(dir.get(), "toout", 0644, &file), DOSERR_ACCESS_DENIED);
  EXPECT_FALSE(host_exists(outside_ + "/made.txt"));
  ASSERT_EQ(create_file_at(dir.get(), "new.txt", 0644, &file), DOSERR_NONE);
  ASSERT_EQ(::write(file.get(), "new\n", 4), 4);
  EXPECT_EQ(read_host(root_ + "/a/new.txt"), "new\n");

  // A rename never replaces what is there, a link included.
  EXPECT_EQ(rename_new_at(dir.get(), "new.txt", dir.get(), "file.txt"), DOSERR_ACCESS_DENIED);
  EXPECT_EQ(rename_new_at(dir.get(), "new.txt", dir.get(), "toout"), DOSERR_ACCESS_DENIED);
  EXPECT_EQ(read_host(root_ + "/a/file.txt"), "file\n");
  EXPECT_EQ(rename_new_at(dir.get(), "missing", dir.get(), "other.txt"), DOSERR_FILE_NOT_FOUND);
  ScopedFd below;
  ASSERT_EQ(open_dir_beneath(root_, "a/b", GetParam(), &below), DOSERR_NONE);
  ASSERT_EQ(rename_new_at(dir.get(), "new.txt", below.get(), "moved.txt"), DOSERR_NONE);
  EXPECT_EQ(read_host(root_ + "/a/b/moved.txt"), "new\n");
  EXPECT_FALSE(host_exists(root_ + "/a/new.txt"));
}

INSTANTIATE_TEST_SUITE_P(Resolution, OpenDirBeneath, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("ComponentWalk") : std::string("Openat2");
                         });

}  // namespace
}  // namespace koldar::posix_detail
