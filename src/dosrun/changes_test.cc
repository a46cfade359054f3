// What the launcher's change file says, and the names and stamps the
// runner gives after a run, on real drives without DOSBox.
#include "dosrun/changes.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "testing/archive_bytes.h"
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
  testing::set_le16(bytes, 1, psp);
  testing::set_le16(bytes, 3, handle);
  testing::set_le16(bytes, 5, time);
  testing::set_le16(bytes, 7, date);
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
  std::string text;
  for (const std::string& name : testing::host_names(dir)) text += name + ";";
  return text;
}

// What DOSBox leaves (names as the program wrote them, the time of the run)
// is brought to the host layer's naming and to the stamps asked for; an
// entry reached through a link is taken where the link leads; what DOSBox
// names otherwise than the host layer, or what lies on no drive of ours, is
// left alone.
TEST(DosrunChanges, NamesAndStampsAfterTheRun) {
  TempDrives drives("CD");
  drives.write_file('D', "OUT/RAN.TXT", "r");
  drives.write_file('D', "OUT/kept.txt", "k");
  drives.write_file('C', "SHARED/A.TXT", "a");
  ASSERT_EQ(symlink((drives.host_root('C') + "/SHARED").c_str(), (drives.host_root('D') + "/OUT/to_c").c_str()), 0);
  drives.write_file('D', "Long Directory/NEW.TXT", "n");
  // Two host names DOSBox takes for one.
  drives.write_file('D', "OUT/TAKEN.TXT", "t");
  drives.write_file('D', "OUT/taken.txt", "t");
  drives.restart();
  EntryChanges changes;
  changes.made = {"D:\\OUT\\RAN.TXT",      "D:\\OUT\\TO_C\\A.TXT", "D:\\OUT\\GONE.TXT", "D:\\LONGDI~1\\NEW.TXT",
                  "D:\\OUT\\TAKEN.TXT",    "Q:\\X.TXT",           "Y:\\OUT.TXT"};
  changes.stamps = {{"D:\\OUT\\KEPT.TXT", 0x6000, 0x1421}, {"D:\\OUT\\TO_C\\A.TXT", 0x0000, 0x2A21}};
  apply_changes(changes);
  EXPECT_EQ(listing(drives.host_root('D') + "/OUT"), "TAKEN.TXT;kept.txt;ran.txt;taken.txt;to_c;");
  EXPECT_EQ(listing(drives.host_root('C') + "/SHARED"), "a.txt;");
  EXPECT_EQ(listing(drives.host_root('D') + "/Long Directory"), "NEW.TXT;");
  struct Stamp {
    std::string path;
    std::uint16_t time, date;
  };
  const Stamp stamps[] = {{drives.host_root('D') + "/OUT/kept.txt", 0x6000, 0x1421},
                          {drives.host_root('C') + "/SHARED/a.txt", 0x0000, 0x2A21}};
  for (const Stamp& stamp : stamps) {
    struct stat st;
    std::uint16_t time = 1, date = 1;
    ASSERT_EQ(stat(stamp.path.c_str(), &st), 0) << stamp.path;
    host_time_to_dos(st.st_mtim.tv_sec, &time, &date);
    EXPECT_EQ(time, stamp.time) << stamp.path;
    EXPECT_EQ(date, stamp.date) << stamp.path;
  }
}

}  // namespace
}  // namespace koldar::dosrun
