// The services that change an existing entry by its path: the read-only
// bit and the stamp of files and directories, never through a link.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/dos.h"
#include "testing/host_files.h"
#include "testing/temp_drives.h"

namespace koldar {
namespace {

using testing::TempDrives;

TEST(EntryChanges, ReadOnlyAndStampsOfFilesAndDirectories) {
  TempDrives drives("C");
  drives.write_file('C', "dir/file.txt", "x");
  const std::string file = drives.host_root('C') + "/dir/file.txt";
  const std::string dir = drives.host_root('C') + "/dir";
  ASSERT_EQ(dos()->set_attributes("C:\\DIR\\FILE.TXT", ATTR_READONLY | ATTR_ARCHIVE), DOSERR_NONE);
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0222, 0u);
  std::uint8_t attrib = 0;
  ASSERT_EQ(dos()->get_attributes("C:\\DIR\\FILE.TXT", &attrib), DOSERR_NONE);
  EXPECT_EQ(attrib, ATTR_READONLY | ATTR_ARCHIVE);
  ASSERT_EQ(dos()->set_attributes("C:\\DIR\\FILE.TXT", ATTR_ARCHIVE), DOSERR_NONE);
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_NE(st.st_mode & S_IWUSR, 0u);

  const std::uint16_t date = (11 << 9) | (7 << 5) | 14, time = (13 << 11) | (45 << 5);
  ASSERT_EQ(dos()->set_entry_time("C:\\DIR", time, date), DOSERR_NONE);
  ASSERT_EQ(dos()->set_entry_time("C:\\DIR\\FILE.TXT", time, date), DOSERR_NONE);
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, dos_time_to_host(time, date));
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, dos_time_to_host(time, date));

  EXPECT_EQ(dos()->set_attributes("C:\\DIR\\NONE.TXT", ATTR_READONLY), DOSERR_FILE_NOT_FOUND);
  EXPECT_EQ(dos()->set_entry_time("C:\\DIR\\*.TXT", time, date), DOSERR_FILE_NOT_FOUND);
  EXPECT_EQ(dos()->set_entry_time("C:\\", time, date), DOSERR_ACCESS_DENIED);
}

TEST(EntryChanges, NeverThroughALink) {
  TempDrives drives("C");
  const std::string outside = drives.root() + "/outside.txt";
  testing::write_host(outside, "outside", 0644);
  const std::string outside_dir = drives.root() + "/outside";
  mkdir(outside_dir.c_str(), 0755);
  ASSERT_EQ(symlink(outside.c_str(), (drives.host_root('C') + "/link.txt").c_str()), 0);
  ASSERT_EQ(symlink(outside_dir.c_str(), (drives.host_root('C') + "/linkdir").c_str()), 0);
  struct stat before_file, before_dir;
  ASSERT_EQ(stat(outside.c_str(), &before_file), 0);
  ASSERT_EQ(stat(outside_dir.c_str(), &before_dir), 0);
  EXPECT_NE(dos()->set_attributes("C:\\LINK.TXT", ATTR_READONLY), DOSERR_NONE);
  EXPECT_NE(dos()->set_entry_time("C:\\LINK.TXT", 0, 0x21), DOSERR_NONE);
  EXPECT_NE(dos()->set_entry_time("C:\\LINKDIR", 0, 0x21), DOSERR_NONE);
  struct stat after_file, after_dir;
  ASSERT_EQ(stat(outside.c_str(), &after_file), 0);
  ASSERT_EQ(stat(outside_dir.c_str(), &after_dir), 0);
  EXPECT_EQ(after_file.st_mode, before_file.st_mode);
  EXPECT_EQ(after_file.st_mtim.tv_sec, before_file.st_mtim.tv_sec);
  EXPECT_EQ(after_dir.st_mtim.tv_sec, before_dir.st_mtim.tv_sec);
}

}  // namespace
}  // namespace koldar
