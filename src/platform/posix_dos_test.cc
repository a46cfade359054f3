#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dos.h"
#include "testing/host_files.h"
#include "testing/temp_drives.h"

namespace koldar {
namespace {

using testing::read_through_dos;
using testing::TempDrives;

// Every entry find-first/find-next gives for a specification, as
// "NAME attrib".
std::vector<std::string> listing(const char* spec, std::uint8_t mask = ATTR_ALL & ~ATTR_VOLUME) {
  std::vector<std::string> names;
  FindRecord record;
  for (int error = dos()->find_first(spec, mask, &record); error == DOSERR_NONE; error = dos()->find_next(&record))
    names.push_back(std::string(record.name) + " " + std::to_string(record.attrib));
  return names;
}

std::vector<std::string> names_of(const char* spec, std::uint8_t mask = ATTR_ALL & ~ATTR_VOLUME) {
  return testing::names_through_dos(spec, mask);
}

int write_through_dos(const char* path, const std::string& content) {
  int handle;
  int error = dos()->create(path, 0, &handle);
  if (error != DOSERR_NONE) return error;
  std::size_t done = 0;
  error = dos()->write(handle, content.data(), content.size(), &done);
  dos()->close(handle);
  return error != DOSERR_NONE ? error : (done == content.size() ? 0 : -1);
}

TEST(PosixDosNames, LookupIsCaseInsensitiveAndCreatedNamesAreLowerCase) {
  TempDrives drives("C");
  drives.write_file('C', "Sub/Data.Txt", "data");
  drives.restart();
  for (const char* path : {"C:\\SUB\\DATA.TXT", "c:\\sub\\data.txt", "C:/Sub/Data.txt", "sub\\..\\SUB\\.\\data.TXT"})
    EXPECT_EQ(read_through_dos(path), "data") << path;
  EXPECT_EQ(write_through_dos("C:\\SUB\\NEW.TXT", "x"), 0);
  EXPECT_EQ(drives.read_file('C', "Sub/new.txt"), "x");
  // A host file made right after a change of our own is still seen.
  drives.write_file('C', "Sub/host.txt", "host");
  EXPECT_EQ(read_through_dos("C:\\SUB\\HOST.TXT"), "host");
  EXPECT_EQ(dos()->make_dir("C:\\SUB\\NEWDIR"), DOSERR_NONE);
  EXPECT_TRUE(drives.exists('C', "Sub/newdir"));

  PosixDosOptions upper;
  upper.new_names_upper = true;
  drives.restart(upper);
  EXPECT_EQ(write_through_dos("C:\\UP.TXT", "u"), 0);
  EXPECT_EQ(drives.read_file('C', "UP.TXT"), "u");
}

TEST(PosixDosNames, JapaneseNamesAndTheTrailByte0x5C) {
  TempDrives drives("C");
  // Host names are UTF-8: \xE8\xA1\xA8 is 表 (0x95 0x5C in Shift-JIS), \xE4\xB8\xAD is 中.
  drives.write_file('C', "\xE8\xA1\xA8/\xE4\xB8\xAD.txt", "inner");
  drives.restart();
  EXPECT_EQ(names_of("C:\\*.*"), std::vector<std::string>{"\x95\x5C"});
  EXPECT_EQ(read_through_dos("C:\\\x95\x5C\\\x92\x86.TXT"), "inner");
  EXPECT_EQ(dos()->change_dir("\x95\x5C"), DOSERR_NONE);
  char cwd[65];
  ASSERT_EQ(dos()->get_current_dir(0, cwd), DOSERR_NONE);
  EXPECT_STREQ(cwd, "\x95\x5C");
  char canonical[128];
  ASSERT_EQ(dos()->true_name("\x92\x86.TXT", canonical), DOSERR_NONE);
  EXPECT_STREQ(canonical, "C:\\\x95\x5C\\\x92\x86.TXT");
  EXPECT_EQ(write_through_dos("C:\\\x95\x5C\\\x95\x5C.TXT", "made"), 0);
  EXPECT_EQ(drives.read_file('C', "\xE8\xA1\xA8/\xE8\xA1\xA8.txt"), "made");

  PosixDosOptions raw;
  raw.host_names_sjis = true;
  drives.restart(raw);
  EXPECT_EQ(write_through_dos("C:\\\x82\xA0.TXT", "sjis"), 0);
  EXPECT_EQ(drives.read_file('C', "\x82\xA0.txt"), "sjis");
  drives.write_file('C', "\x83\x41" "b.txt", "raw");  // a host name in Shift-JIS bytes
  EXPECT_EQ(read_through_dos("\x83\x41" "B.TXT"), "raw");
  EXPECT_EQ(names_of("\x83\x41*.*"), std::vector<std::string>{"\x83\x41" "B.TXT"});
}

TEST(PosixDosEntries, AttributesOfHostEntries) {
  TempDrives drives("C");
  drives.write_file('C', "plain.txt", "12345");
  drives.write_file('C', ".profile", "");
  drives.write_file('C', "ro.txt", "");
  chmod((drives.host_root('C') + "/ro.txt").c_str(), 0444);
  drives.make_dir('C', "dir");
  drives.make_dir('C', ".git");
  std::string root = drives.host_root('C');
  ASSERT_EQ(mkfifo((root + "/fifo").c_str(), 0666), 0);
  ASSERT_EQ(symlink("dir", (root + "/todir").c_str()), 0);
  ASSERT_EQ(symlink("plain.txt", (root + "/tofile").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", (root + "/dangling").c_str()), 0);
  ASSERT_EQ(symlink("loop", (root + "/loop").c_str()), 0);
  drives.restart();
  const struct {
    const char* name;
    int attrib;
  } ROWS[] = {
      {"PLAIN.TXT", ATTR_ARCHIVE},  {"PROFIL~1", ATTR_ARCHIVE | ATTR_HIDDEN},
      {"RO.TXT", ATTR_ARCHIVE | ATTR_READONLY}, {"DIR", ATTR_DIRECTORY},
      {"GIT~1", ATTR_DIRECTORY | ATTR_HIDDEN},  {"FIFO", ATTR_SYSTEM},
      {"TODIR", ATTR_SYSTEM},       {"TOFILE", ATTR_ARCHIVE},
      {"DANGLING", ATTR_SYSTEM},    {"LOOP", ATTR_SYSTEM},
  };
  for (const auto& row : ROWS) {
    std::uint8_t attrib = 0;
    EXPECT_EQ(dos()->get_attributes(row.name, &attrib), DOSERR_NONE) << row.name;
    EXPECT_EQ(attrib, row.attrib) << row.name;
  }
  // The default mask shows neither hidden nor system entries nor directories.
  EXPECT_EQ(listing("*.*", 0), (std::vector<std::string>{"PLAIN.TXT 32", "RO.TXT 33", "TOFILE 32"}));
  EXPECT_EQ(names_of("*.*", ATTR_DIRECTORY), (std::vector<std::string>{"DIR", "PLAIN.TXT", "RO.TXT", "TOFILE"}));

  // Links to directories and loops are never walked; FIFOs never opened.
  EXPECT_EQ(dos()->change_dir("TODIR"), DOSERR_PATH_NOT_FOUND);
  EXPECT_EQ(dos()->change_dir("LOOP"), DOSERR_PATH_NOT_FOUND);
  EXPECT_TRUE(names_of("TODIR\\*.*").empty());
  int handle;
  EXPECT_EQ(dos()->open("FIFO", DOS_OPEN_READ, &handle), DOSERR_ACCESS_DENIED);
  EXPECT_EQ(dos()->open("DIR", DOS_OPEN_READ, &handle), DOSERR_ACCESS_DENIED);
  EXPECT_EQ(dos()->open("LOOP", DOS_OPEN_READ, &handle), DOSERR_ACCESS_DENIED);
  EXPECT_EQ(dos()->create("DANGLING", 0, &handle), DOSERR_ACCESS_DENIED);
  EXPECT_FALSE(drives.exists('C', "nowhere"));
  EXPECT_EQ(read_through_dos("TOFILE"), "12345");

  // Read-only holds even for a privileged user.
  EXPECT_EQ(dos()->open("RO.TXT", DOS_OPEN_WRITE, &handle), DOSERR_ACCESS_DENIED);
  EXPECT_EQ(dos()->create("RO.TXT", 0, &handle), DOSERR_ACCESS_DENIED);
  EXPECT_EQ(dos()->remove("RO.TXT"), DOSERR_ACCESS_DENIED);
  ASSERT_EQ(dos()->create_new("NEWRO.TXT", ATTR_READONLY, &handle), DOSERR_NONE);
  std::size_t done;
  EXPECT_EQ(dos()->write(handle, "x", 1, &done), DOSERR_NONE);
  EXPECT_EQ(dos()->close(handle), DOSERR_NONE);
  std::uint8_t attrib;
  ASSERT_EQ(dos()->get_attributes("NEWRO.TXT", &attrib), DOSERR_NONE);
  EXPECT_EQ(attrib, ATTR_ARCHIVE | ATTR_READONLY);
}

TEST(PosixDosFind, DotEntriesAndPatterns) {
  TempDrives drives("C");
  for (const char* name : {"a.txt", "ab.txt", "abc.doc", "noext", "sub/x.lzh"}) drives.write_file('C', name, "");
  drives.restart();
  const struct {
    const char* spec;
    std::vector<std::string> names;
  } ROWS[] = {
      {"*.*", {"A.TXT", "AB.TXT", "ABC.DOC", "NOEXT", "SUB"}},
      {"*", {"NOEXT", "SUB"}},
      {"?.TXT", {"A.TXT"}},
      {"A?.*", {"A.TXT", "AB.TXT"}},
      {"*.T?T", {"A.TXT", "AB.TXT"}},
      {"ABC.DOC", {"ABC.DOC"}},
      {"abc.doc", {"ABC.DOC"}},
      {"NONE.*", {}},
      {"SUB\\*.*", {".", "..", "X.LZH"}},
      {"SUB\\*.LZH", {"X.LZH"}},
      {"SUB\\..\\A.TXT", {"A.TXT"}},
      {"NOSUCH\\*.*", {}},
      {"TOOLONGNAME.TXT", {}},
      {"SUB\\", {}},  // a directory with a trailing separator is no pattern
  };
  for (const auto& row : ROWS) EXPECT_EQ(names_of(row.spec), row.names) << row.spec;
  FindRecord record;
  EXPECT_EQ(dos()->find_first("NONE.*", ATTR_ALL, &record), DOSERR_NO_MORE_FILES);
  EXPECT_EQ(dos()->find_first("NOSUCH\\*.*", ATTR_ALL, &record), DOSERR_PATH_NOT_FOUND);

  // Interleaved searches and copied records each keep their own place.
  FindRecord one, two;
  ASSERT_EQ(dos()->find_first("*.TXT", 0, &one), DOSERR_NONE);
  ASSERT_EQ(dos()->find_first("SUB\\*.*", ATTR_DIRECTORY, &two), DOSERR_NONE);
  FindRecord copy = one;
  ASSERT_EQ(dos()->find_next(&one), DOSERR_NONE);
  ASSERT_EQ(dos()->find_next(&copy), DOSERR_NONE);
  EXPECT_STREQ(one.name, "AB.TXT");
  EXPECT_STREQ(copy.name, "AB.TXT");
  EXPECT_STREQ(two.name, ".");
  EXPECT_EQ(dos()->find_next(&one), DOSERR_NO_MORE_FILES);
}

TEST(PosixDosFiles, ReadWriteSeekRenameRemove) {
  TempDrives drives("CD");
  int handle;
  ASSERT_EQ(dos()->create("C:\\F.DAT", 0, &handle), DOSERR_NONE);
  EXPECT_EQ(handle, 5);
  std::size_t done;
  ASSERT_EQ(dos()->write(handle, "hello world", 11, &done), DOSERR_NONE);
  EXPECT_EQ(done, 11u);
  std::int64_t position;
  ASSERT_EQ(dos()->seek(handle, 5, DOS_SEEK_SET, &position), DOSERR_NONE);
  ASSERT_EQ(dos()->write(handle, "", 0, &done), DOSERR_NONE);  // truncates here
  ASSERT_EQ(dos()->seek(handle, 0, DOS_SEEK_END, &position), DOSERR_NONE);
  EXPECT_EQ(position, 5);
  EXPECT_EQ(dos()->close(handle), DOSERR_NONE);
  EXPECT_EQ(dos()->close(handle), DOSERR_INVALID_HANDLE);
  EXPECT_EQ(read_through_dos("C:\\F.DAT"), "hello");
  EXPECT_EQ(dos()->create_new("C:\\F.DAT", 0, &handle), DOSERR_FILE_EXISTS);

  ASSERT_EQ(write_through_dos("C:\\G.DAT", "g"), 0);
  EXPECT_EQ(dos()->rename("C:\\F.DAT", "C:\\g.dat"), DOSERR_ACCESS_DENIED);
  EXPECT_EQ(dos()->rename("C:\\F.DAT", "D:\\F.DAT"), DOSERR_NOT_SAME_DEVICE);
  EXPECT_EQ(dos()->rename("C:\\F.DAT", "C:\\TOOLONGNAME.DAT"), DOSERR_PATH_NOT_FOUND);
  ASSERT_EQ(dos()->rename("C:\\F.DAT", "C:\\H.DAT"), DOSERR_NONE);
  EXPECT_EQ(drives.read_file('C', "h.dat"), "hello");
  EXPECT_EQ(read_through_dos("C:\\H.DAT"), "hello");
  EXPECT_EQ(dos()->open("C:\\F.DAT", DOS_OPEN_READ, &handle), DOSERR_FILE_NOT_FOUND);
  EXPECT_EQ(dos()->remove("C:\\H.DAT"), DOSERR_NONE);
  EXPECT_FALSE(drives.exists('C', "h.dat"));
  EXPECT_EQ(dos()->remove("C:\\H.DAT"), DOSERR_FILE_NOT_FOUND);

  ASSERT_EQ(dos()->make_dir("C:\\A"), DOSERR_NONE);
  EXPECT_EQ(dos()->make_dir("C:\\A"), DOSERR_ACCESS_DENIED);
  EXPECT_EQ(dos()->make_dir("C:\\NO\\B"), DOSERR_PATH_NOT_FOUND);
  ASSERT_EQ(write_through_dos("C:\\A\\X", "x"), 0);
  EXPECT_EQ(dos()->remove_dir("C:\\A"), DOSERR_ACCESS_DENIED);  // not empty
  ASSERT_EQ(dos()->remove("C:\\A\\X"), DOSERR_NONE);
  ASSERT_EQ(dos()->change_dir("C:\\A"), DOSERR_NONE);
  EXPECT_EQ(dos()->remove_dir("C:\\A"), DOSERR_CURRENT_DIRECTORY);
  ASSERT_EQ(dos()->change_dir("C:\\"), DOSERR_NONE);
  EXPECT_EQ(dos()->remove_dir("C:\\A"), DOSERR_NONE);
  EXPECT_FALSE(drives.exists('C', "a"));
}

// Entries made by another hand at once after ours, likely within the same
// tick of the directory's time stamps, so that its table may still look
// current: a new file, directory or renamed file of the same name is
// refused, and what the other hand made stays as it was.
TEST(PosixDosFiles, AnEntryMadeBesideOursIsNeverTakenOver) {
  TempDrives drives("C");
  struct Case {
    const char* taken;  // host name made outside
    int (*make)();      // our service on the DOS name of it
  };
  const Case cases[] = {
      {"new.dat", [] { int handle; return dos()->create_new("C:\\D\\NEW.DAT", 0, &handle); }},
      {"sub", [] { return dos()->make_dir("C:\\D\\SUB"); }},
      {"moved.dat", [] { return dos()->rename("C:\\D\\OURS.DAT", "C:\\D\\MOVED.DAT"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.taken);
    ASSERT_EQ(dos()->make_dir("C:\\D"), DOSERR_NONE);
    ASSERT_EQ(write_through_dos("C:\\D\\OURS.DAT", "ours"), 0);
    drives.write_file('C', std::string("d/") + c.taken, "theirs");
    const int error = c.make();
    EXPECT_TRUE(error == DOSERR_ACCESS_DENIED || error == DOSERR_FILE_EXISTS) << error;
    EXPECT_EQ(drives.read_file('C', std::string("d/") + c.taken), "theirs");
    EXPECT_EQ(drives.read_file('C', "d/ours.dat"), "ours");
    std::error_code ignored;
    ASSERT_GT(std::filesystem::remove_all(drives.host_root('C') + "/d", ignored), 0u);
  }
}

TEST(PosixDosFiles, TimeStampsRoundTripAndSurviveLaterWrites) {
  TempDrives drives("C");
  const struct {
    int year, month, day, hour, minute, second;
    int want_second;
  } ROWS[] = {{1980, 1, 1, 0, 0, 0, 0}, {1995, 6, 15, 13, 45, 31, 30}, {2026, 12, 31, 23, 59, 58, 58},
              {2107, 12, 31, 23, 59, 58, 58}};
  for (const auto& row : ROWS) {
    std::uint16_t time = static_cast<std::uint16_t>((row.hour << 11) | (row.minute << 5) | (row.second / 2));
    std::uint16_t date = static_cast<std::uint16_t>(((row.year - 1980) << 9) | (row.month << 5) | row.day);
    int handle;
    ASSERT_EQ(dos()->create("STAMP.DAT", 0, &handle), DOSERR_NONE);
    ASSERT_EQ(dos()->set_file_time(handle, time, date), DOSERR_NONE);
    std::size_t done;
    ASSERT_EQ(dos()->write(handle, "late", 4, &done), DOSERR_NONE);  // after the stamp, as a copy does
    ASSERT_EQ(dos()->close(handle), DOSERR_NONE);
    ASSERT_EQ(dos()->open("STAMP.DAT", DOS_OPEN_READ, &handle), DOSERR_NONE);
    std::uint16_t got_time, got_date;
    ASSERT_EQ(dos()->get_file_time(handle, &got_time, &got_date), DOSERR_NONE);
    dos()->close(handle);
    EXPECT_EQ(got_date, date) << row.year;
    EXPECT_EQ(got_time, time) << row.year;
    FindRecord record;
    ASSERT_EQ(dos()->find_first("STAMP.DAT", 0, &record), DOSERR_NONE);
    EXPECT_EQ(record.time, time);
    EXPECT_EQ((record.time & 0x1F) * 2, row.want_second);
  }
}

TEST(HostTime, ClampedAndRoundedDown) {
  const auto pack = [](int y, int mo, int d, int h, int mi, int s) {
    std::tm local{};
    local.tm_year = y - 1900;
    local.tm_mon = mo - 1;
    local.tm_mday = d;
    local.tm_hour = h;
    local.tm_min = mi;
    local.tm_sec = s;
    local.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&local));
  };
  const struct {
    std::int64_t host;
    std::uint16_t time, date;
  } ROWS[] = {
      {pack(2001, 2, 3, 4, 5, 7), (4 << 11) | (5 << 5) | 3, (21 << 9) | (2 << 5) | 3},
      {pack(1970, 1, 2, 0, 0, 0), 0, (1 << 5) | 1},
      {pack(1979, 12, 31, 23, 59, 59), 0, (1 << 5) | 1},
      {pack(2200, 1, 1, 0, 0, 0), (23 << 11) | (59 << 5) | 29, (127 << 9) | (12 << 5) | 31},
  };
  for (const auto& row : ROWS) {
    std::uint16_t time, date;
    host_time_to_dos(row.host, &time, &date);
    EXPECT_EQ(time, row.time) << row.host;
    EXPECT_EQ(date, row.date) << row.host;
  }
  EXPECT_EQ(dos_time_to_host((4 << 11) | (5 << 5) | 3, (21 << 9) | (2 << 5) | 3), pack(2001, 2, 3, 4, 5, 6));
}

// A DOS stamp is read with the zone's rules as they were at that date,
// without mktime (which looks at /etc/localtime at every call): every
// hour of a year in zones with and without daylight saving comes back as
// the wall-clock time it showed; of the two moments of an hour the clock
// goes back over, the earlier; a time in the hour it skips, with the
// offset before (02:30 is 03:30), as mktime reads it.
TEST(HostTime, DosStampsFollowTheZoneAcrossDaylightSaving) {
  testing::EnvGuard env;
  const auto pack = [](const std::tm& local, std::uint16_t* time, std::uint16_t* date) {
    *time = static_cast<std::uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
    *date = static_cast<std::uint16_t>(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
  };
  for (const char* zone : {"Europe/Berlin", "America/New_York", "Australia/Lord_Howe", "Asia/Tokyo", "UTC"}) {
    SCOPED_TRACE(zone);
    env.set("TZ", zone);
    tzset();
    const std::time_t start = 1609459200;  // 2021-01-01 00:00 UTC
    for (std::time_t t = start; t < start + 366 * 86400; t += 1800) {
      std::tm local{};
      ASSERT_NE(localtime_r(&t, &local), nullptr);
      std::uint16_t time = 0, date = 0;
      pack(local, &time, &date);
      const std::time_t read = static_cast<std::time_t>(dos_time_to_host(time, date));
      std::tm back{};
      localtime_r(&read, &back);
      ASSERT_EQ(std::pair(back.tm_hour * 60 + back.tm_min, back.tm_mday), std::pair(local.tm_hour * 60 + local.tm_min, local.tm_mday)) << t;
      // The same wall-clock time shown earlier, within the hour a clock
      // went back, is the moment taken.
      ASSERT_LE(read, t);
      ASSERT_LE(t - read, 3600) << t;
    }
  }
  env.set("TZ", "Europe/Berlin");
  tzset();
  const std::uint16_t half_past_two = 2 << 11 | 30 << 5;
  EXPECT_EQ(dos_time_to_host(half_past_two, (41 << 9) | (3 << 5) | 28), 1616895000);   // skipped: 03:30 CEST
  EXPECT_EQ(dos_time_to_host(half_past_two, (41 << 9) | (10 << 5) | 31), 1635640200);  // twice: 02:30 CEST
  env.set("TZ", std::nullopt);
  tzset();
}

TEST(PosixDosDrives, FreeSpaceLimitAndInvalidDrives) {
  TempDrives drives("CD");
  DriveMapping limited;
  limited.drive = 'E' - 'A';
  limited.host_root = drives.host_root('C');
  // Exact up to 65535 bytes, within one cluster above (the temporary
  // directory's file system has far more free space than these limits).
  const struct {
    std::uint64_t limit;
    std::uint16_t bytes_per_sector, sectors_per_cluster, available_clusters;
  } ROWS[] = {{0, 1, 1, 0},           {1000, 1, 1, 1000},       {65535, 1, 1, 65535},
              {65536, 2, 1, 32768},   {100001, 2, 1, 50000},    {10000000, 256, 1, 39062},
              {0x7FFFFFFF, 512, 64, 65535}};
  for (const auto& row : ROWS) {
    limited.free_limit = row.limit;
    PosixDosOptions options;
    options.drives = {limited};
    drives.restart(options);
    DiskSpace space;
    ASSERT_EQ(dos()->disk_space('E' - 'A' + 1, &space), DOSERR_NONE);
    EXPECT_EQ(space.bytes_per_sector, row.bytes_per_sector) << row.limit;
    EXPECT_EQ(space.sectors_per_cluster, row.sectors_per_cluster) << row.limit;
    EXPECT_EQ(space.available_clusters, row.available_clusters) << row.limit;
    EXPECT_GE(space.total_clusters, space.available_clusters) << row.limit;
  }
  // Without a limit the counts never multiply past 2^31 - 1.
  drives.restart();
  DiskSpace real;
  ASSERT_EQ(dos()->disk_space(3, &real), DOSERR_NONE);
  EXPECT_LE(std::uint64_t(real.total_clusters) * real.bytes_per_sector * real.sectors_per_cluster, 0x7FFFFFFFu);
  DiskSpace space;
  EXPECT_EQ(dos()->disk_space('Q' - 'A' + 1, &space), DOSERR_INVALID_DRIVE);
  EXPECT_FALSE(dos()->drive_valid('Q' - 'A'));
  int before = dos()->current_drive();
  dos()->select_disk('Q' - 'A');
  EXPECT_EQ(dos()->current_drive(), before);
  int handle;
  std::uint8_t attrib;
  char cwd[65], canonical[128];
  EXPECT_EQ(dos()->open("Q:\\X", DOS_OPEN_READ, &handle), DOSERR_INVALID_DRIVE);
  EXPECT_EQ(dos()->get_attributes("Q:X", &attrib), DOSERR_INVALID_DRIVE);
  EXPECT_EQ(dos()->change_dir("Q:\\"), DOSERR_INVALID_DRIVE);
  EXPECT_EQ(dos()->get_current_dir('Q' - 'A' + 1, cwd), DOSERR_INVALID_DRIVE);
  EXPECT_EQ(dos()->true_name("Q:\\X", canonical), DOSERR_INVALID_DRIVE);
  EXPECT_EQ(dos()->true_name("1:\\X", canonical), DOSERR_INVALID_DRIVE);
}

TEST(PosixDosDrives, CurrentDirectoriesAndNestedDrives) {
  TempDrives drives("C");
  drives.make_dir('C', "outer/inner/deep");
  DriveMapping inner;
  inner.drive = 'D' - 'A';
  inner.host_root = drives.host_root('C') + "/outer/inner";
  PosixDosOptions options;
  options.drives = {inner};
  options.host_cwd = drives.host_root('C') + "/outer/inner/deep";
  drives.restart(options);
  // The deepest root holding the host's directory is current.
  EXPECT_EQ(dos()->current_drive(), 'D' - 'A');
  char cwd[65];
  ASSERT_EQ(dos()->get_current_dir(0, cwd), DOSERR_NONE);
  EXPECT_STREQ(cwd, "DEEP");
  ASSERT_EQ(dos()->get_current_dir(3, cwd), DOSERR_NONE);
  EXPECT_STREQ(cwd, "");
  const struct {
    const char* path;
    const char* canonical;
  } ROWS[] = {
      {"D:\\deep\\x.txt", "C:\\OUTER\\INNER\\DEEP\\X.TXT"},
      {"x.txt", "C:\\OUTER\\INNER\\DEEP\\X.TXT"},
      {"D:..\\..\\..\\Y", "C:\\OUTER\\INNER\\Y"},  // never above D:'s root
      {"C:\\OUTER\\INNER\\*.*", "C:\\OUTER\\INNER\\*.*"},
      {"c:/a//b/./", "C:\\A\\B"},
      {"C:", "C:\\"},
  };
  for (const auto& row : ROWS) {
    char canonical[128];
    ASSERT_EQ(dos()->true_name(row.path, canonical), DOSERR_NONE) << row.path;
    EXPECT_STREQ(canonical, row.canonical) << row.path;
  }
  std::string host;
  ASSERT_EQ(dos()->host_path("D:\\DEEP\\NEW.TXT", &host), DOSERR_NONE);
  EXPECT_EQ(host, drives.host_root('C') + "/outer/inner/deep/new.txt");
  std::string dos_path;
  ASSERT_TRUE(dos()->dos_path_of_host(drives.host_root('C') + "/outer/inner/deep", &dos_path));
  EXPECT_EQ(dos_path, "D:\\DEEP");
  EXPECT_FALSE(dos()->dos_path_of_host("/", &dos_path));
}

TEST(PosixDosPaths, OverlongPathsAreRefused) {
  TempDrives drives("C");
  // 12 levels of 8-byte names give a 3 + 12 * 9 - 1 = 110 byte path; three more pass 127.
  std::string path = "C:";
  std::string relative;
  int error = DOSERR_NONE;
  int levels = 0;
  for (; levels < 15 && error == DOSERR_NONE; ++levels) {
    path += "\\DIRECTRY";
    error = dos()->make_dir(path.c_str());
  }
  EXPECT_EQ(error, DOSERR_PATH_NOT_FOUND);
  EXPECT_EQ(levels, 14);  // C:\ + 13 * 9 - 1 = 119 fits, the 14th would be 128
  // A current directory deeper than 64 bytes is refused, not shortened.
  EXPECT_EQ(dos()->change_dir("C:\\DIRECTRY\\DIRECTRY\\DIRECTRY\\DIRECTRY\\DIRECTRY\\DIRECTRY\\DIRECTRY"), DOSERR_NONE);
  EXPECT_EQ(dos()->change_dir("DIRECTRY"), DOSERR_PATH_NOT_FOUND);
  char cwd[65];
  ASSERT_EQ(dos()->get_current_dir(0, cwd), DOSERR_NONE);
  EXPECT_EQ(std::strlen(cwd), 62u);
  std::string huge(100000, 'A');
  int handle;
  char canonical[128];
  EXPECT_EQ(dos()->open(huge.c_str(), DOS_OPEN_READ, &handle), DOSERR_PATH_NOT_FOUND);
  EXPECT_EQ(dos()->true_name(huge.c_str(), canonical), DOSERR_PATH_NOT_FOUND);
  std::string deep;
  for (int i = 0; i < 20000; ++i) deep += "\\A";
  EXPECT_EQ(dos()->true_name(deep.c_str(), canonical), DOSERR_PATH_NOT_FOUND);
  EXPECT_EQ(dos()->create("C:\\LONGFILENAME.TXT", 0, &handle), DOSERR_PATH_NOT_FOUND);
}

TEST(PosixDosProcess, EnvironmentTempNamesAndMemory) {
  TempDrives drives("C");
  drives.make_dir('C', "home");
  drives.restart();
  setenv("KOLDAR_TEST_HOME", (drives.host_root('C') + "/home").c_str(), 1);
  setenv("KOLDAR_TEST_WORD", "/not/mapped/anywhere", 1);
  std::string value;
  ASSERT_TRUE(dos()->get_env("KOLDAR_TEST_HOME", &value));
  EXPECT_EQ(value, "C:\\HOME");
  ASSERT_TRUE(dos()->get_env("KOLDAR_TEST_WORD", &value));
  EXPECT_EQ(value, "/not/mapped/anywhere");
  EXPECT_FALSE(dos()->get_env("KOLDAR_TEST_UNSET_VARIABLE", &value));
  char name[13];
  ASSERT_EQ(dos()->temp_name(name), DOSERR_NONE);
  EXPECT_STREQ(name, "TMP0.$$$");
  ASSERT_EQ(write_through_dos(name, ""), 0);
  ASSERT_EQ(dos()->temp_name(name), DOSERR_NONE);
  EXPECT_STREQ(name, "TMP1.$$$");
  EXPECT_GT(dos()->free_memory(), 0u);
}

TEST(PosixDosFiles, AWriteTheHostCannotCompleteGivesAShortCount) {
  TempDrives drives("C");
  int handle;
  ASSERT_EQ(dos()->create("BIG.DAT", 0, &handle), DOSERR_NONE);
  // A file size limit fails the write as a full disk does, at a known place.
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string data(10000, 'x');
  std::size_t first = 0, second = 0;
  int first_error = dos()->write(handle, data.data(), data.size(), &first);
  int second_error = dos()->write(handle, data.data(), data.size(), &second);
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(first_error, DOSERR_NONE);
  EXPECT_EQ(first, 4096u);
  EXPECT_EQ(second_error, DOSERR_NONE);
  EXPECT_EQ(second, 0u);
  EXPECT_EQ(dos()->close(handle), DOSERR_NONE);
}

TEST(PosixDosFiles, PermissionsCopiedWithoutSetIdBits) {
  TempDrives drives("C");
  drives.write_file('C', "run.sh", "#!/bin/sh\n");
  chmod((drives.host_root('C') + "/run.sh").c_str(), 04751);
  int from, to;
  ASSERT_EQ(dos()->open("RUN.SH", DOS_OPEN_READ, &from), DOSERR_NONE);
  ASSERT_EQ(dos()->create("COPY.SH", 0, &to), DOSERR_NONE);
  EXPECT_EQ(dos()->copy_permissions(from, to), DOSERR_NONE);
  dos()->close(from);
  dos()->close(to);
  struct stat st;
  ASSERT_EQ(stat((drives.host_root('C') + "/copy.sh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0751u);
  EXPECT_EQ(dos()->copy_permissions(from, to), DOSERR_INVALID_HANDLE);
}


// Within a batch, the layout mark moves with every change that can take a
// directory away or give it another name, and with every batch, program
// and table dropped after which a caller's knowledge of the directories no
// longer holds; it stays while only new entries are made and entries are
// looked at. Outside a batch it promises nothing.
TEST(PosixDosLayout, TheMarkMovesWithWhatCanTakeADirectoryAway) {
  TempDrives drives("C");
  drives.make_dir('C', "keep");
  drives.write_file('C', "keep/old.txt", "old");
  drives.restart();
  ASSERT_EQ(dos()->make_dir("C:\\GONE"), DOSERR_NONE);
  EXPECT_EQ(dos()->layout_mark(), 0u);  // outside a batch: no promise
  const DosBatch batch;
  const auto name_new_file = [](const char* name, NameMode mode) {
    int handle = -1;
    if (dos()->create_unnamed("C:\\KEEP", 0, &handle) != DOSERR_NONE) return -1;
    const int error = dos()->name_file(handle, name, mode);
    dos()->close(handle);
    return error;
  };
  auto make_file = [&] { return name_new_file("C:\\KEEP\\NEW.TXT", NAME_NEW); };
  auto replace_file = [&] { return name_new_file("C:\\KEEP\\OLD.TXT", NAME_REPLACE_FILE); };
  struct Row {
    const char* what;
    std::function<int()> change;
    bool moves;
  };
  std::uint8_t attrib = 0;
  const Row rows[] = {
      {"looking at a directory", [&] { return dos()->get_attributes("C:\\KEEP", &attrib); }, false},
      {"making a directory", [] { return dos()->make_dir("C:\\MADE"); }, false},
      {"a new file named", make_file, false},
      {"a file replaced", replace_file, true},
      {"a file removed", [] { return dos()->remove("C:\\KEEP\\NEW.TXT"); }, true},
      {"a directory renamed", [] { return dos()->rename("C:\\MADE", "C:\\MOVED"); }, true},
      {"a directory removed", [] { return dos()->remove_dir("C:\\GONE"); }, true},
      {"the current directory changed", [] { return dos()->change_dir("C:\\KEEP"); }, true},
      {"the current drive chosen", [] { return dos()->select_disk(2), DOSERR_NONE; }, true},
      {"a batch begun inside", [] { return dos()->begin_batch(), DOSERR_NONE; }, false},
      {"a batch ended", [] { return dos()->end_batch(), DOSERR_NONE; }, false},
      {"a program ended", [] { return dos()->changed_elsewhere(), DOSERR_NONE; }, true},
      {"a directory left", [] { return dos()->leave_directory("C:\\MOVED"), DOSERR_NONE; }, true},
  };
  for (const Row& row : rows) {
    const std::uint64_t before = dos()->layout_mark();
    EXPECT_NE(before, 0u) << row.what;
    EXPECT_EQ(row.change(), DOSERR_NONE) << row.what;
    EXPECT_EQ(dos()->layout_mark() != before, row.moves) << row.what;
  }
  EXPECT_TRUE(drives.exists('C', "moved"));
  EXPECT_FALSE(drives.exists('C', "gone"));
  // The outermost batch begun anew.
  dos()->end_batch();
  const std::uint64_t last = dos()->layout_mark();
  const DosBatch again;
  EXPECT_NE(dos()->layout_mark(), last);
  EXPECT_NE(dos()->layout_mark(), 0u);
}

}  // namespace
}  // namespace koldar
