// Files made and filled outside the host layer (prepared_file.h), adopted
// and named by it in their turn.
#include "platform/prepared_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dos.h"
#include "testing/host_files.h"
#include "testing/temp_drives.h"

namespace koldar {
namespace {

using testing::host_names;
using testing::TempDrives;

constexpr std::uint16_t DATE = (11 << 9) | (7 << 5) | 14;
constexpr std::uint16_t TIME = (13 << 11) | (45 << 5);

mode_t umask_now() {
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

// A file prepared in the site with content and the stamp.
PreparedFile prepared(const PrepareSite& site, const std::string& content, std::uint8_t attrib = 0) {
  PreparedFile file;
  EXPECT_EQ(make_prepared(site, attrib, content.size(), &file), DOSERR_NONE);
  EXPECT_EQ(write_prepared(&file, content.data(), content.size()), DOSERR_NONE);
  EXPECT_EQ(stamp_prepared(&file, TIME, DATE), DOSERR_NONE);
  return file;
}

TEST(PreparedFiles, AFileMadeElsewhereIsNamedWholeWithItsStampAndBits) {
  TempDrives drives("C");
  drives.make_dir('C', "dir");
  PrepareSite site;
  ASSERT_EQ(dos()->prepare_site("C:\\", &site), DOSERR_NONE);
  for (const std::uint8_t attrib : {std::uint8_t{0}, ATTR_READONLY}) {
    SCOPED_TRACE(static_cast<int>(attrib));
    PreparedFile file = prepared(site, "the data", attrib);
    EXPECT_EQ(prepared_files_outstanding(), 1);
    EXPECT_EQ(prepared_bytes_outstanding(), 8);
    // Made and written, it has no name anywhere.
    EXPECT_EQ(host_names(drives.host_root('C')), (std::vector<std::string>{"dir"}));
    int handle = -1;
    ASSERT_EQ(dos()->adopt_prepared(&file, "C:\\DIR", &handle), DOSERR_NONE);
    EXPECT_FALSE(file.is_open());
    EXPECT_EQ(prepared_files_outstanding(), 0);
    EXPECT_EQ(prepared_bytes_outstanding(), 0);
    // The stamp it has is written already: giving it again changes nothing.
    EXPECT_EQ(dos()->set_file_time(handle, TIME, DATE), DOSERR_NONE);
    const char* path = attrib ? "C:\\DIR\\RO.TXT" : "C:\\DIR\\A.TXT";
    ASSERT_EQ(dos()->name_file(handle, path, NAME_NEW), DOSERR_NONE);
    ASSERT_EQ(dos()->close(handle), DOSERR_NONE);
    const std::string host = drives.host_root('C') + (attrib ? "/dir/ro.txt" : "/dir/a.txt");
    EXPECT_EQ(drives.read_file('C', attrib ? "dir/ro.txt" : "dir/a.txt"), "the data");
    struct stat st;
    ASSERT_EQ(stat(host.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, dos_time_to_host(TIME, DATE));
    EXPECT_EQ(st.st_mode & 0777, (attrib ? 0444u : 0666u) & ~umask_now());
    EXPECT_EQ(st.st_nlink, 1u);
  }
}

TEST(PreparedFiles, TheNameIsDecidedWhenItIsGivenAndAFileNeverNamedLeavesNothing) {
  TempDrives drives("C");
  drives.make_dir('C', "dir");
  drives.write_file('C', "dir/a.txt", "old");
  PrepareSite site;
  ASSERT_EQ(dos()->prepare_site("C:\\DIR", &site), DOSERR_NONE);
  PreparedFile file = prepared(site, "new data");
  int handle = -1;
  ASSERT_EQ(dos()->adopt_prepared(&file, "C:\\DIR", &handle), DOSERR_NONE);
  // Written after adopting, the file takes the stamp again as it is named.
  std::size_t done = 0;
  ASSERT_EQ(dos()->write(handle, "!", 1, &done), DOSERR_NONE);
  ASSERT_EQ(dos()->set_file_time(handle, TIME, DATE), DOSERR_NONE);
  EXPECT_EQ(dos()->name_file(handle, "C:\\DIR\\A.TXT", NAME_NEW), DOSERR_FILE_EXISTS);
  EXPECT_EQ(drives.read_file('C', "dir/a.txt"), "old");
  ASSERT_EQ(dos()->name_file(handle, "C:\\DIR\\A.TXT", NAME_REPLACE_FILE), DOSERR_NONE);
  ASSERT_EQ(dos()->close(handle), DOSERR_NONE);
  EXPECT_EQ(drives.read_file('C', "dir/a.txt"), "new data!");
  struct stat st;
  ASSERT_EQ(stat((drives.host_root('C') + "/dir/a.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, dos_time_to_host(TIME, DATE));

  // Adopted and closed unnamed, or dropped by its maker: nothing is left.
  PreparedFile adopted = prepared(site, "dropped");
  ASSERT_EQ(dos()->adopt_prepared(&adopted, "C:\\DIR", &handle), DOSERR_NONE);
  ASSERT_EQ(dos()->close(handle), DOSERR_NONE);
  { PreparedFile dropped = prepared(site, "dropped too"); }
  EXPECT_EQ(host_names(drives.host_root('C') + "/dir"), (std::vector<std::string>{"a.txt"}));
  EXPECT_EQ(prepared_files_outstanding(), 0);
  EXPECT_EQ(prepared_bytes_outstanding(), 0);
}

// Wherever the layer could not make the file as the prepared one is, it is
// not offered or not taken, and a file not taken stays its maker's.
TEST(PreparedFiles, RefusedWhereTheFileWouldNotBeTheLayersOwn) {
  {
    TempDrives drives("C");
    ASSERT_EQ(mkdir((drives.root() + "/q").c_str(), 0777), 0);
    PosixDosOptions options;
    options.drives = {DriveMapping{'Q' - 'A', drives.root() + "/q", std::uint64_t{1000}}};
    drives.restart(options);
    PrepareSite site;
    // A quota counts writes in their order: no files made ahead there.
    EXPECT_EQ(dos()->prepare_site("Q:\\", &site), DOSERR_INVALID_FUNCTION);
    EXPECT_EQ(dos()->prepare_site("C:\\MISSING", &site), DOSERR_PATH_NOT_FOUND);
    ASSERT_EQ(dos()->prepare_site("C:\\", &site), DOSERR_NONE);
    PreparedFile file = prepared(site, "data");
    int handle = -1;
    // Another drive, a directory that is not there: the file stays here.
    EXPECT_NE(dos()->adopt_prepared(&file, "Q:\\", &handle), DOSERR_NONE);
    EXPECT_EQ(dos()->adopt_prepared(&file, "C:\\MISSING", &handle), DOSERR_PATH_NOT_FOUND);
    EXPECT_TRUE(file.is_open());
    // A directory whose new files take its group (set-group-id, another
    // group than the site's files have).
    if (geteuid() == 0) {
      const std::string dir = drives.host_root('C') + "/group";
      ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
      ASSERT_EQ(chown(dir.c_str(), 0, 4321), 0);
      ASSERT_EQ(chmod(dir.c_str(), 02775), 0);
      EXPECT_NE(dos()->adopt_prepared(&file, "C:\\GROUP", &handle), DOSERR_NONE);
      EXPECT_TRUE(file.is_open());
      // A directory made there within a batch is known as its parent is:
      // refused too, while one made in a plain directory takes the file.
      DosBatch batch;
      ASSERT_EQ(dos()->make_dir("C:\\GROUP\\SUB"), DOSERR_NONE);
      EXPECT_NE(dos()->adopt_prepared(&file, "C:\\GROUP\\SUB", &handle), DOSERR_NONE);
      EXPECT_TRUE(file.is_open());
      ASSERT_EQ(dos()->make_dir("C:\\PLAIN"), DOSERR_NONE);
      ASSERT_EQ(dos()->adopt_prepared(&file, "C:\\PLAIN", &handle), DOSERR_NONE);
      ASSERT_EQ(dos()->name_file(handle, "C:\\PLAIN\\A.TXT", NAME_NEW), DOSERR_NONE);
      ASSERT_EQ(dos()->close(handle), DOSERR_NONE);
      struct stat st;
      ASSERT_EQ(stat((drives.host_root('C') + "/plain/a.txt").c_str(), &st), 0);
      EXPECT_EQ(st.st_gid, getegid());
    }
  }
  {
    // Where files are made under stand-in names, none is made ahead.
    PosixDosOptions stand_ins;
    stand_ins.unnamed_files = false;
    TempDrives drives("C", stand_ins);
    PrepareSite site;
    EXPECT_EQ(dos()->prepare_site("C:\\", &site), DOSERR_INVALID_FUNCTION);
  }
  EXPECT_EQ(prepared_files_outstanding(), 0);
}

TEST(PreparedFiles, TheFilesAndBytesOutstandingAreBounded) {
  TempDrives drives("C");
  PrepareSite site;
  ASSERT_EQ(dos()->prepare_site("C:\\", &site), DOSERR_NONE);
  std::vector<PreparedFile> files(PREPARED_FILES_MAX);
  for (PreparedFile& file : files) ASSERT_EQ(make_prepared(site, 0, 1, &file), DOSERR_NONE);
  PreparedFile one_more;
  EXPECT_EQ(make_prepared(site, 0, 1, &one_more), DOSERR_TOO_MANY_OPEN_FILES);
  EXPECT_FALSE(one_more.is_open());
  files.pop_back();
  EXPECT_EQ(make_prepared(site, 0, 1, &one_more), DOSERR_NONE);
  one_more.reset();
  files.clear();
  EXPECT_EQ(prepared_files_outstanding(), 0);
  EXPECT_EQ(prepared_bytes_outstanding(), 0);
  // More than the bytes that may be outstanding, or than the file system
  // keeps free beyond the floor, is never made.
  EXPECT_EQ(make_prepared(site, 0, PREPARED_BYTES_MAX + 1, &one_more), DOSERR_DISK_FULL);
  EXPECT_EQ(make_prepared(site, 0, UINT64_MAX / 2, &one_more), DOSERR_DISK_FULL);
  EXPECT_FALSE(one_more.is_open());
  EXPECT_EQ(prepared_files_outstanding(), 0);
  EXPECT_EQ(prepared_bytes_outstanding(), 0);
}

}  // namespace
}  // namespace koldar
