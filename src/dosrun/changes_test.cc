// What the launcher's change file says, and the names and stamps the
// runner gives after a run, on real drives without DOSBox.
#include "dosrun/changes.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "testing/host_files.h"
#include "testing/temp_drives.h"

namespace koldar::dosrun {
namespace {

using testing::TempDrives;

// One record as the launcher writes it.
std::string record(char kind, std::uint16_t psp, std::uint16_t handle, const std::string& path,
                   std::uint16_t time = 0, std::uint16_t date = 0) {
  std::string bytes(CHANGE_RECORD_SIZE, '\0');
  bytes[0] = kind;
  auto put = [&bytes](std::size_t at, std::uint16_t value) {
    bytes[at] = static_cast<char>(value & 0xFF);
    bytes[at + 1] = static_cast<char>(value >> 8);
  };
  put(1, psp);
  put(3, handle);
  put(5, time);
  put(7, date);
  bytes.replace(9, path.size(), path);
  return bytes;
}

std::string stamps_of(const EntryChanges& changes) {
  std::string text;
  for (const StampRequest& stamp : changes.stamps)
    text += stamp.path + "=" + std::to_string(stamp.time) + "/" + std::to_string(stamp.date) + ";";
  return text;
}

std::string made_of(const EntryChanges& changes) {
  std::string text;
  for (const std::string& path : changes.made) text += path + ";";
  return text;
}

TEST(DosrunChanges, ReplayFollowsHandlesAndRenames) {
  struct Row {
    const char* what;
    std::string records;
    std::string made;
    std::string stamps;
  };
  const std::vector<Row> rows = {
      {"a file made and stamped through its handle",
       record('C', 0x22D, 5, "C:\\OUT\\A.TXT") + record('S', 0x22D, 5, "", 0x6000, 0x1421), "C:\\OUT\\A.TXT;",
       "C:\\OUT\\A.TXT=24576/5153;"},
      {"an existing file opened and stamped is no made entry",
       record('O', 0x22D, 6, "C:\\OLD.TXT") + record('S', 0x22D, 6, "", 1, 2), "", "C:\\OLD.TXT=1/2;"},
      {"the last stamp asked counts",
       record('C', 0x22D, 5, "C:\\A.TXT") + record('S', 0x22D, 5, "", 1, 2) + record('S', 0x22D, 5, "", 3, 4),
       "C:\\A.TXT;", "C:\\A.TXT=3/4;"},
      // A handle number is the program's own, reused after a close, and
      // another program (its child) has handles of its own.
      {"a handle reused, and the same number in another PSP",
       record('C', 0x22D, 5, "C:\\A.TXT") + record('O', 0x22D, 5, "C:\\B.TXT") + record('S', 0x22D, 5, "", 1, 1) +
           record('C', 0x300, 5, "C:\\C.TXT") + record('S', 0x300, 5, "", 2, 2),
       "C:\\A.TXT;C:\\C.TXT;", "C:\\B.TXT=1/1;C:\\C.TXT=2/2;"},
      {"a stamp through a handle the file never named",
       record('S', 0x22D, 7, "", 1, 1), "", ""},
      {"a rename carries the name made and its stamp",
       record('C', 0x22D, 5, "C:\\NEW.TXT") + record('S', 0x22D, 5, "", 9, 9) + record('R', 0x22D, 0, "C:\\NEW.TXT") +
           record('N', 0x22D, 0, "C:\\DONE.TXT"),
       "C:\\DONE.TXT;", "C:\\DONE.TXT=9/9;"},
      {"a renamed directory carries what lies below it",
       record('D', 0x22D, 0, "C:\\TMP") + record('C', 0x22D, 5, "C:\\TMP\\X.DAT") + record('S', 0x22D, 5, "", 1, 1) +
           record('R', 0x22D, 0, "C:\\TMP") + record('N', 0x22D, 0, "C:\\OUT") + record('C', 0x22D, 5, "C:\\TMPX"),
       "C:\\OUT;C:\\OUT\\X.DAT;C:\\TMPX;", "C:\\OUT\\X.DAT=1/1;"},
      {"an entry renamed that the program did not make gets its new name",
       record('R', 0x22D, 0, "C:\\OLD.TXT") + record('N', 0x22D, 0, "C:\\OLD.BAK"), "C:\\OLD.BAK;", ""},
      // The run was ended while the launcher wrote.
      {"a short last record", record('C', 0x22D, 5, "C:\\A.TXT") + record('D', 0x22D, 0, "C:\\D").substr(0, 40),
       "C:\\A.TXT;", ""},
      {"nothing", "", "", ""},
  };
  for (const Row& row : rows) {
    EntryChanges changes = replay_changes(row.records);
    EXPECT_EQ(made_of(changes), row.made) << row.what;
    EXPECT_EQ(stamps_of(changes), row.stamps) << row.what;
  }
}

// The host names of a directory, sorted.
std::string listing(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* handle = opendir(dir.c_str())) {
    while (dirent* entry = readdir(handle))
      if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") names.emplace_back(entry->d_name);
    closedir(handle);
  }
  std::sort(names.begin(), names.end());
  std::string text;
  for (const std::string& name : names) text += name + ";";
  return text;
}

// What DOSBox leaves (names as the program wrote them, the time of the run)
// is brought to the host layer's naming and to the stamps asked for.
TEST(DosrunChanges, NamesAndStampsAfterTheRun) {
  TempDrives drives("CD");
  drives.write_file('D', "OUT/RAN.TXT", "r");
  drives.write_file('D', "OUT/SUBDIR/INNER.DAT", "i");
  drives.write_file('D', "OUT/kept.txt", "k");
  drives.write_file('D', "Long Directory/NEW.TXT", "n");
  // Two host names DOSBox takes for one are left as they are.
  drives.write_file('D', "OUT/TAKEN.TXT", "t");
  ASSERT_EQ(symlink("TAKEN.TXT", (drives.host_root('D') + "/OUT/taken.txt").c_str()), 0);
  drives.restart();
  EntryChanges changes;
  changes.made = {"D:\\OUT\\RAN.TXT",     "D:\\OUT\\SUBDIR", "D:\\OUT\\SUBDIR\\INNER.DAT",
                  "D:\\OUT\\GONE.TXT",    "D:\\OUT\\KEPT.TXT", "D:\\LONGDI~1\\NEW.TXT",
                  "D:\\OUT\\TAKEN.TXT",   "Q:\\X.TXT",       "Y:\\OUT.TXT"};
  changes.stamps = {{"D:\\OUT\\SUBDIR\\INNER.DAT", 0x6000, 0x1421}, {"D:\\OUT\\KEPT.TXT", 0x0000, 0x2A21}};
  apply_changes(changes);
  EXPECT_EQ(listing(drives.host_root('D') + "/OUT"), "TAKEN.TXT;kept.txt;ran.txt;subdir;taken.txt;");
  EXPECT_EQ(listing(drives.host_root('D') + "/OUT/subdir"), "inner.dat;");
  // Through an alias DOSBox numbers its own way nothing is touched.
  EXPECT_EQ(listing(drives.host_root('D') + "/Long Directory"), "NEW.TXT;");
  struct stat st;
  std::uint16_t time = 0, date = 0;
  ASSERT_EQ(stat((drives.host_root('D') + "/OUT/subdir/inner.dat").c_str(), &st), 0);
  host_time_to_dos(st.st_mtim.tv_sec, &time, &date);
  EXPECT_EQ(time, 0x6000);
  EXPECT_EQ(date, 0x1421);
  ASSERT_EQ(stat((drives.host_root('D') + "/OUT/kept.txt").c_str(), &st), 0);
  host_time_to_dos(st.st_mtim.tv_sec, &time, &date);
  EXPECT_EQ(time, 0x0000);
  EXPECT_EQ(date, 0x2A21);

  // Upper-case names are the host layer's own with VENTIS_NEWNAMES=upper.
  drives.write_file('D', "UP/MADE.TXT", "m");
  PosixDosOptions upper;
  upper.new_names_upper = true;
  drives.restart(upper);
  changes = {};
  changes.made = {"D:\\UP\\MADE.TXT"};
  apply_changes(changes);
  EXPECT_EQ(listing(drives.host_root('D') + "/UP"), "MADE.TXT;");
}

}  // namespace
}  // namespace koldar::dosrun
