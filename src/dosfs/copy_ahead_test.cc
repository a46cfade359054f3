/*
 * Runs copies made ahead of their turn on real host directories and holds them against what
 * file_copy_stamped makes by itself. The usual path is to write sources on C:, let their change
 * times age, prepare a site on D:, submit to a CopyAhead, wait, take the PreparedCopy back and
 * pass it to file_copy_stamped, which adopts its file or copies anew. Whether the file is still
 * open afterwards tells which of the two happened. The other tests cover copies dropped untaken,
 * the limits on what is held, and the sites and sources that are refused.
 */
#include "dosfs/copy_ahead.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dosfs/file_copy.h"
#include "platform/dos.h"
#include "platform/prepared_copy.h"
#include "testing/temp_drives.h"

namespace koldar {
namespace {

using koldar::testing::TempDrives;

// The i / 251 term keeps the pattern from repeating every 256 bytes, so a block put in the wrong
// place shows: with seed 0, byte 0 is 0 but byte 256 is (1792 + 1) & 0xFF = 1.
std::string pattern_bytes(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251 + seed) & 0xFF);
  return bytes;
}

// EXPECT rather than ASSERT, as an ASSERT can only return from a void function; after a failure
// the caller goes on with a struct that says nothing of the file.
struct stat host_stat(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

// The names a host directory holds.
std::vector<std::string> entries_of(const std::string& dir) {
  std::vector<std::string> names;
  DIR* listing = opendir(dir.c_str());
  if (listing == nullptr) return names;
  while (const dirent* entry = readdir(listing))
    if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") names.push_back(entry->d_name);
  closedir(listing);
  return names;
}

// The count includes the descriptor that lists the directory itself. It is there in both counts of
// a comparison, so it cancels out.
int open_descriptors() { return static_cast<int>(entries_of("/proc/self/fd").size()); }

// A change time older than the kernel's clock tick: a worker copies only
// such sources.
void let_the_clock_tick() { usleep(40000); }

// Sources lie on C:; on D:, "ahead" takes the prepared copies and "live" those made in their turn,
// so both can exist under the same name.
class CopyAheadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    drives_.make_dir('D', "live");
    drives_.make_dir('D', "ahead");
  }
  // The source C:\name with its bytes, host bits and stamp.
  void source(const std::string& name, const std::string& bytes, mode_t mode = 0644) {
    drives_.write_file('C', name, bytes);
    const std::string path = drives_.host_root('C') + "/" + name;
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
    // The stamp comes after the write, which would move it, and differs with the size: 30 bytes
    // give 1000000030. utime itself sets the change time to now, so let_the_clock_tick must follow
    // before a submit.
    utimbuf times{};
    times.actime = times.modtime = 1'000'000'000 + static_cast<time_t>(bytes.size());
    ASSERT_EQ(utime(path.c_str(), &times), 0);
  }
  PrepareSite place(const char* dir) {
    PrepareSite opened;
    EXPECT_EQ(dos()->prepare_site(dir, &opened), DOSERR_NONE);
    return opened;
  }
  std::string d(const std::string& relative) const { return drives_.host_root('D') + "/" + relative; }

  TempDrives drives_{"CD"};
};

TEST_F(CopyAheadTest, AFileCopiedAheadIsTheCopyMadeInItsTurn) {
  struct Source {
    const char* name;
    std::size_t size;
    mode_t mode;
  };
  // The empty file needs no byte moved, the read-only one must still be written and named, and the
  // largest, 3 MiB, is 24 times FILE_COPY_BLOCK.
  constexpr Source SOURCES[] = {
      {"EMPTY.TXT", 0, 0644}, {"SMALL.TXT", 30, 0644}, {"LOCKED.TXT", 700, 0444}, {"RUN.SH", 90, 0755},
      {"BIG.DAT", 3u << 20, 0600},
  };
  for (const Source& s : SOURCES) source(s.name, pattern_bytes(s.size, s.size & 0xFF), s.mode);
  let_the_clock_tick();
  CopyAhead ahead(3, std::int64_t{64} << 20);
  const PrepareSite there = place("D:\\AHEAD");
  for (const Source& s : SOURCES)
    ASSERT_EQ(ahead.submit(std::string("C:\\") + s.name, s.size, there), CopyAhead::SUBMITTED) << s.name;
  // Counts what was submitted and not yet taken, made or not, so it does not depend on how far the
  // workers have come.
  EXPECT_EQ(ahead.waiting(), std::size(SOURCES));
  // A copy still queued when the run comes to it is taken back.
  ahead.wait_prepared();
  for (const Source& s : SOURCES) {
    SCOPED_TRACE(s.name);
    const std::string from = std::string("C:\\") + s.name;
    std::unique_ptr<PreparedCopy> prepared = ahead.take(from);
    ASSERT_NE(prepared, nullptr);
    // Nothing of it can be seen before its turn.
    EXPECT_TRUE(entries_of(d("ahead")).empty() || !drives_.exists('D', std::string("ahead/") + s.name));
    // A prepared file is adopted only where no destination is present; DESTINATION_ABSENT says so
    // without a look at the disk.
    EXPECT_EQ(file_copy_stamped(from.c_str(), (std::string("D:\\AHEAD\\") + s.name).c_str(), nullptr,
                                DESTINATION_ABSENT, prepared.get()),
              1);
    EXPECT_FALSE(prepared->file.is_open()) << "adopted";
    ASSERT_EQ(file_copy_stamped(from.c_str(), (std::string("D:\\LIVE\\") + s.name).c_str()), 1);
    // The layer gives a new file its DOS name in lower case on the host, and host_stat needs the
    // exact host name.
    std::string lower = s.name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const struct stat made = host_stat(d("ahead/" + lower)), live = host_stat(d("live/" + lower));
    EXPECT_EQ(drives_.read_file('D', "ahead/" + lower), drives_.read_file('D', "live/" + lower));
    EXPECT_EQ(made.st_size, static_cast<off_t>(s.size));
    EXPECT_EQ(made.st_mode, live.st_mode);
    EXPECT_EQ(made.st_mode & 0777, s.mode);
    EXPECT_EQ(made.st_mtime, live.st_mtime);
    EXPECT_EQ(made.st_mtim.tv_nsec, 0);
    // One link: the file had no name while it was prepared and got exactly one when its turn came.
    EXPECT_EQ(made.st_nlink, 1u);
  }
  EXPECT_EQ(ahead.waiting(), 0u);
}

TEST_F(CopyAheadTest, ASourceOrDirectoryChangedSinceIsCopiedInItsTurn) {
  // Each case changes what the prepared copy was made of after it was
  // made; the copy then holds what is there at its turn, made anew where
  // the source changed.
  enum Change { SAME_SIZE_AND_STAMP, REPLACED_BY_ANOTHER_FILE, BITS_CHANGED, DIRECTORY_MADE_ANEW };
  for (const Change change : {SAME_SIZE_AND_STAMP, REPLACED_BY_ANOTHER_FILE, BITS_CHANGED, DIRECTORY_MADE_ANEW}) {
    SCOPED_TRACE(static_cast<int>(change));
    drives_.make_dir('D', "case");
    source("A.TXT", "the bytes read ahead\r\n");
    let_the_clock_tick();
    CopyAhead ahead(2, std::int64_t{64} << 20);
    // 22 is the length of the text with its CR and LF; the text that replaces it in the first case
    // is as long.
    ASSERT_EQ(ahead.submit("C:\\A.TXT", 22, place("D:\\CASE")), CopyAhead::SUBMITTED);
    ahead.wait_prepared();
    const std::string host = drives_.host_root('C') + "/A.TXT";
    const struct stat before = host_stat(host);
    std::string expected = "the bytes read ahead\r\n";
    mode_t expected_mode = 0644;
    if (change == SAME_SIZE_AND_STAMP) {
      // Only the change time tells this one from the file read.
      expected = "THE BYTES READ LATER\r\n";
      drives_.write_file('C', "A.TXT", expected);
      // Puts the old modification time back, so size and stamp match the file that was read.
      utimbuf times{before.st_atime, before.st_mtime};
      ASSERT_EQ(utime(host.c_str(), &times), 0);
    } else if (change == REPLACED_BY_ANOTHER_FILE) {
      expected = "another file, same name\r\n";
      drives_.write_file('C', "other.txt", expected);
      ASSERT_EQ(rename((drives_.host_root('C') + "/other.txt").c_str(), host.c_str()), 0);
    } else if (change == BITS_CHANGED) {
      // Neither bytes nor modification time change here, yet the copy must carry the new bits, so
      // the prepared one with 0644 cannot be used.
      expected_mode = 0600;
      ASSERT_EQ(chmod(host.c_str(), 0600), 0);
    } else {
      // rmdir takes only an empty directory, so this also shows that the prepared file has no
      // entry in it.
      ASSERT_EQ(rmdir(d("case").c_str()), 0);
      ASSERT_EQ(mkdir(d("case").c_str(), 0755), 0);
    }
    // The changes above were made with host calls, past the layer, which has to be told of them.
    dos()->changed_elsewhere();
    std::unique_ptr<PreparedCopy> prepared = ahead.take("C:\\A.TXT");
    ASSERT_NE(prepared, nullptr);
    std::string why;
    EXPECT_EQ(file_copy_stamped("C:\\A.TXT", "D:\\CASE\\A.TXT", &why, DESTINATION_ABSENT, prepared.get()), 1) << why;
    // A directory made anew under the same name takes the copy all the
    // same: the layer adopts what a file made there would be (its group,
    // bits and file system), and the source is the one read.
    EXPECT_EQ(prepared->file.is_open(), change != DIRECTORY_MADE_ANEW) << "adopted or not";
    EXPECT_EQ(drives_.read_file('D', "case/a.txt"), expected);
    EXPECT_EQ(host_stat(d("case/a.txt")).st_mode & 0777, expected_mode);
    // Lets go of a file that was not adopted before the directory is listed: it must vanish
    // without leaving an entry beside a.txt.
    prepared.reset();
    EXPECT_EQ(entries_of(d("case")), std::vector<std::string>{"a.txt"});
    ASSERT_EQ(system(("rm -rf '" + d("case") + "'").c_str()), 0);
  }
}

TEST_F(CopyAheadTest, WhatIsNotTakenLeavesNothing) {
  for (int i = 0; i < 40; ++i) source("F" + std::to_string(i) + ".TXT", pattern_bytes(100 + i, i));
  let_the_clock_tick();
  const PrepareSite there = place("D:\\AHEAD");
  // Counted once the site exists and before CopyAhead does, so whatever the site holds is in both
  // counts and only the leftovers of the copies can differ.
  const int descriptors = open_descriptors();
  {
    // The inner block ends the CopyAhead before the last two checks, so they also cover what its
    // destructor does with copies still queued or being made.
    CopyAhead ahead(4, std::int64_t{64} << 20);
    int submitted = 0;
    for (int i = 0; i < 40; ++i)
      if (ahead.submit("C:\\F" + std::to_string(i) + ".TXT", 100 + i, there) == CopyAhead::SUBMITTED) ++submitted;
    EXPECT_EQ(submitted, 40);
    ahead.wait_prepared();
    EXPECT_TRUE(entries_of(d("ahead")).empty());
    ahead.drop_all();
    EXPECT_EQ(ahead.waiting(), 0u);
    EXPECT_EQ(ahead.take("C:\\F1.TXT"), nullptr);
    // Some are being made as they are dropped, others never start.
    for (int i = 0; i < 40; ++i) ahead.submit("C:\\F" + std::to_string(i) + ".TXT", 100 + i, there);
  }
  EXPECT_TRUE(entries_of(d("ahead")).empty());
  EXPECT_EQ(open_descriptors(), descriptors);
}

TEST_F(CopyAheadTest, TheBoundsHoldFilesBack) {
  source("HUGE.DAT", pattern_bytes(20u << 20, 1));
  for (int i = 0; i < 40; ++i) source("F" + std::to_string(i) + ".TXT", pattern_bytes(10, i));
  let_the_clock_tick();
  // A quarter of 64 MiB is 16 MiB, so the 20 MiB file is over the limit even while nothing else is
  // held.
  CopyAhead ahead(1, std::int64_t{64} << 20);
  const PrepareSite there = place("D:\\AHEAD");
  // Larger than a quarter of the bytes it may hold: copied in its turn.
  EXPECT_EQ(ahead.submit("C:\\HUGE.DAT", 20u << 20, there), CopyAhead::REFUSED);
  // One worker holds FILES_PER_WORKER files.
  const int held = static_cast<int>(CopyAhead::FILES_PER_WORKER);
  for (int i = 0; i < held; ++i)
    EXPECT_EQ(ahead.submit("C:\\F" + std::to_string(i) + ".TXT", 10, there), CopyAhead::SUBMITTED);
  // The first file not submitted yet. Sources exist only up to F39, so FILES_PER_WORKER must stay
  // below 40 for this test.
  const std::string next = "C:\\F" + std::to_string(held) + ".TXT";
  EXPECT_EQ(ahead.submit(next, 10, there), CopyAhead::FULL);
  ahead.wait_prepared();
  EXPECT_NE(ahead.take("C:\\F0.TXT"), nullptr);
  // A finished copy still takes up its place; only taking F0 made room for one more.
  EXPECT_EQ(ahead.submit(next, 10, there), CopyAhead::SUBMITTED);
}

TEST(CopyAheadPlace, NoneOnADriveWithAQuota) {
  TempDrives drives("C");
  const std::string quota = drives.root() + "/quota";
  ASSERT_EQ(mkdir(quota.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((quota + "/out").c_str(), 0755), 0);
  PosixDosOptions options;
  options.drives = {{3, quota, 100000}};
  // The drive with the quota exists only after the restart, so the sites are asked for after it.
  drives.restart(options);
  PrepareSite place;
  EXPECT_EQ(dos()->prepare_site("D:\\OUT", &place), DOSERR_INVALID_FUNCTION);
  EXPECT_EQ(dos()->prepare_site("C:\\", &place), DOSERR_NONE);
  EXPECT_NE(dos()->prepare_site("C:\\MISSING", &place), DOSERR_NONE);
}

TEST(PreparedCopyOfASource, ChangedInTheSameClockTickIsNotMade) {
  TempDrives drives("CD");
  drives.write_file('C', "fresh.txt", "written just now\r\n");
  PrepareSite place;
  ASSERT_EQ(dos()->prepare_site("D:\\", &place), DOSERR_NONE);
  PreparedCopy copy;
  // No wait before this call on purpose: a further write within the same tick could leave the
  // change time as it is, and the copy could not be told from an outdated one.
  EXPECT_FALSE(prepare_copy(drives.host_root('C') + "/fresh.txt", place, nullptr, &copy));
  EXPECT_FALSE(copy.file.is_open());
  let_the_clock_tick();
  EXPECT_TRUE(prepare_copy(drives.host_root('C') + "/fresh.txt", place, nullptr, &copy));
  EXPECT_TRUE(copy.file.is_open());
  // The same copy object is passed again after a success; a missing source and a directory must
  // still be reported as not made.
  EXPECT_FALSE(prepare_copy(drives.host_root('C') + "/missing.txt", place, nullptr, &copy));
  EXPECT_FALSE(prepare_copy(drives.host_root('C'), place, nullptr, &copy)) << "a directory";
}

}  // namespace
}  // namespace koldar
