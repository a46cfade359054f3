// free=N on a drive: a quota for every write through the host layer, as a
// disk of N free bytes would be. What a write makes a file grow by counts
// against it; what the layer removes, empties, replaces or drops counts for
// it; a write past it finds the disk full (a short count), and the drive
// reports what is left.
#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/dos.h"
#include "testing/host_files.h"
#include "testing/temp_drives.h"

namespace koldar {
namespace {

using testing::TempDrives;

constexpr std::uint64_t QUOTA = 10000;
constexpr int Q = 'Q' - 'A' + 1;  // the drive number of Q: for disk_space

class Quota : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(mkdir(host_q().c_str(), 0777), 0);
    testing::write_host(host_q() + "/before.bin", std::string(3000, 'b'));
    PosixDosOptions options;
    options.drives = {DriveMapping{'Q' - 'A', host_q(), QUOTA}};
    drives_.restart(options);
  }
  std::string host_q() const { return drives_.root() + "/q"; }

  // What the drive reports free, exact below 64 KiB.
  static std::uint64_t free_bytes() {
    DiskSpace space{};
    EXPECT_EQ(dos()->disk_space(Q, &space), DOSERR_NONE);
    return std::uint64_t{space.available_clusters} * space.sectors_per_cluster * space.bytes_per_sector;
  }
  static std::size_t put(int handle, std::size_t count, int* error = nullptr) {
    const std::string bytes(count, 'x');
    std::size_t done = 0;
    const int result = dos()->write(handle, bytes.data(), bytes.size(), &done);
    if (error != nullptr) *error = result;
    return done;
  }

  TempDrives drives_{"C"};
};

TEST_F(Quota, AWritePastItFindsTheDiskFull) {
  EXPECT_EQ(free_bytes(), QUOTA);
  int handle = -1;
  ASSERT_EQ(dos()->create("Q:\\A.BIN", 0, &handle), DOSERR_NONE);
  EXPECT_EQ(put(handle, 6000), 6000u);
  EXPECT_EQ(free_bytes(), 4000u);
  int error = -1;
  EXPECT_EQ(put(handle, 6000, &error), 4000u);  // short, as on a full disk
  EXPECT_EQ(error, DOSERR_NONE);
  EXPECT_EQ(free_bytes(), 0u);
  EXPECT_EQ(put(handle, 1), 0u);
  // Writing over bytes the file has takes nothing more.
  ASSERT_EQ(dos()->seek(handle, 0, DOS_SEEK_SET, nullptr), DOSERR_NONE);
  EXPECT_EQ(put(handle, 100), 100u);
  EXPECT_EQ(free_bytes(), 0u);
  // Cut at 1000 bytes (a write of none), the rest is free again.
  ASSERT_EQ(dos()->seek(handle, 1000, DOS_SEEK_SET, nullptr), DOSERR_NONE);
  EXPECT_EQ(put(handle, 0), 0u);
  EXPECT_EQ(free_bytes(), 9000u);
  EXPECT_EQ(dos()->close(handle), DOSERR_NONE);
  struct stat st;
  ASSERT_EQ(stat((host_q() + "/a.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 1000);
  // Removed, and created anew over an old file, the bytes come back; a
  // file that was there before the run frees its own, but the drive never
  // reports more than the quota.
  ASSERT_EQ(dos()->remove("Q:\\A.BIN"), DOSERR_NONE);
  EXPECT_EQ(free_bytes(), QUOTA);
  ASSERT_EQ(dos()->create("Q:\\B.BIN", 0, &handle), DOSERR_NONE);
  EXPECT_EQ(put(handle, 9000), 9000u);
  dos()->close(handle);
  ASSERT_EQ(dos()->remove("Q:\\BEFORE.BIN"), DOSERR_NONE);
  EXPECT_EQ(free_bytes(), 4000u);
  ASSERT_EQ(dos()->create("Q:\\B.BIN", 0, &handle), DOSERR_NONE);
  EXPECT_EQ(free_bytes(), QUOTA);
  dos()->close(handle);
}

TEST_F(Quota, UnnamedFilesReplacementsAndCopiesCount) {
  int unnamed = -1;
  ASSERT_EQ(dos()->create_unnamed("Q:\\", 0, &unnamed), DOSERR_NONE);
  EXPECT_EQ(put(unnamed, 12000), QUOTA);
  EXPECT_EQ(free_bytes(), 0u);
  // Dropped before it had a name, it gives every byte back.
  EXPECT_EQ(dos()->close(unnamed), DOSERR_NONE);
  EXPECT_EQ(free_bytes(), QUOTA);

  ASSERT_EQ(dos()->create_unnamed("Q:\\", 0, &unnamed), DOSERR_NONE);
  EXPECT_EQ(put(unnamed, 3000), 3000u);
  ASSERT_EQ(dos()->name_file(unnamed, "Q:\\OLD.BIN", NAME_NEW), DOSERR_NONE);
  dos()->close(unnamed);
  EXPECT_EQ(free_bytes(), 7000u);
  // A replacement holds its bytes beside the old file's until it takes
  // its place; then the old file's are free.
  ASSERT_EQ(dos()->create_unnamed("Q:\\", 0, &unnamed), DOSERR_NONE);
  EXPECT_EQ(put(unnamed, 5000), 5000u);
  EXPECT_EQ(free_bytes(), 2000u);
  ASSERT_EQ(dos()->name_file(unnamed, "Q:\\OLD.BIN", NAME_REPLACE_FILE), DOSERR_NONE);
  dos()->close(unnamed);
  EXPECT_EQ(free_bytes(), 5000u);

  // Data moved from another drive counts as written, and stops at the quota.
  drives_.write_file('C', "source.bin", std::string(8000, 's'));
  int source = -1, copy = -1;
  ASSERT_EQ(dos()->open("C:\\SOURCE.BIN", DOS_OPEN_READ, &source), DOSERR_NONE);
  ASSERT_EQ(dos()->create_unnamed("Q:\\", 0, &copy), DOSERR_NONE);
  std::uint64_t moved = 0;
  EXPECT_EQ(dos()->copy_data(source, copy, 8000, &moved), DOSERR_NONE);
  EXPECT_EQ(moved, 5000u);
  EXPECT_EQ(free_bytes(), 0u);
  dos()->close(source);
  dos()->close(copy);
  EXPECT_EQ(free_bytes(), 5000u);
  // A drive without free= counts nothing against anything.
  ASSERT_EQ(dos()->create_unnamed("C:\\", 0, &copy), DOSERR_NONE);
  EXPECT_EQ(put(copy, 20000), 20000u);
  dos()->close(copy);
}

}  // namespace
}  // namespace koldar
