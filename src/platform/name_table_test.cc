// The DOS names of host entries: through the host layer as a listing shows
// them, and the name tables themselves on a host directory.
#include "platform/name_table.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dos.h"
#include "testing/host_files.h"
#include "testing/scratch_dir.h"
#include "testing/temp_drives.h"

namespace koldar {
namespace {

using testing::read_through_dos;
using testing::TempDrives;

std::vector<std::string> names_of(const char* spec) { return testing::names_through_dos(spec, ATTR_ALL & ~ATTR_VOLUME); }

TEST(PosixDosNames, AliasesAreUniqueDeterministicAndStable) {
  TempDrives drives("C");
  for (const char* name : {"Long name one.txt", "Long name two.txt", "README.TXT", "readme.txt", "x.tar.gz", "x.tar.bz2"})
    drives.write_file('C', name, name);
  drives.restart();
  const std::vector<std::string> expected = {"LONGNA~1.TXT", "LONGNA~2.TXT", "README.TXT", "XTAR~1.GZ", "XTAR~1.BZ2", "README~1.TXT"};
  std::vector<std::string> first = names_of("C:\\*.*");
  std::sort(first.begin(), first.end());
  std::vector<std::string> sorted_expected = expected;
  std::sort(sorted_expected.begin(), sorted_expected.end());
  EXPECT_EQ(first, sorted_expected);
  EXPECT_EQ(read_through_dos("LONGNA~2.TXT"), "Long name two.txt");
  EXPECT_EQ(read_through_dos("README~1.TXT"), "readme.txt");

  // A new host file sorting first must not take an alias already given.
  drives.write_file('C', "Long name a.txt", "new");
  EXPECT_EQ(read_through_dos("LONGNA~1.TXT"), "Long name one.txt");
  EXPECT_EQ(read_through_dos("LONGNA~3.TXT"), "new");

  // A fresh layer over the same names gives the same aliases as any other
  // fresh layer: they depend on the sorted set of names only.
  drives.restart();
  EXPECT_EQ(read_through_dos("LONGNA~1.TXT"), "new");
  EXPECT_EQ(read_through_dos("LONGNA~2.TXT"), "Long name one.txt");
  EXPECT_EQ(read_through_dos("LONGNA~3.TXT"), "Long name two.txt");

  // An entry removed on the host is gone at once; its alias is not given again.
  ASSERT_EQ(unlink((drives.host_root('C') + "/Long name two.txt").c_str()), 0);
  drives.write_file('C', "Long name b.txt", "b");
  EXPECT_EQ(read_through_dos("LONGNA~3.TXT"), "<cannot open>");
  EXPECT_EQ(read_through_dos("LONGNA~4.TXT"), "b");
}

}  // namespace

namespace posix_detail {
namespace {

using testing::ScratchDir;
using testing::write_host;

// The DOS name of each host name in a table, and whether it is an alias.
std::vector<std::string> dos_names(const DirTable& table, const std::vector<std::string>& hosts) {
  std::vector<std::string> names;
  for (const std::string& host : hosts) {
    std::uint32_t index;
    if (!lookup_host(&table, host, &index)) {
      names.push_back("<none>");
      continue;
    }
    const NameEntry& entry = table.entries[index];
    names.push_back(entry.dos + (entry.alias ? " alias" : ""));
  }
  return names;
}

TEST(NameTables, ValidNamesFirstThenAliasesInHostNameOrder) {
  ScratchDir dir("koldar-names");
  const std::vector<std::string> hosts = {"x.tar.gz", "readme.txt", "Long name two.txt", "LONGNA~1.TXT",
                                          "Long name one.txt", "README.TXT", "x.tar.bz2", "a b", ".profile"};
  for (const std::string& host : hosts) write_host(dir / host, "");
  NameTables names(false);
  DirTable* table = names.table_for(dir.path());
  ASSERT_NE(table, nullptr);
  // A host name that looks like an alias is a valid name and keeps it; the
  // aliases number on past it.
  EXPECT_EQ(dos_names(*table, hosts),
            (std::vector<std::string>{"XTAR~1.GZ alias", "README~1.TXT alias", "LONGNA~3.TXT alias", "LONGNA~1.TXT",
                                      "LONGNA~2.TXT alias", "README.TXT", "XTAR~1.BZ2 alias", "AB~1 alias",
                                      "PROFIL~1 alias"}));
  std::uint32_t index;
  ASSERT_TRUE(lookup(table, "LONGNA~2.TXT", &index));
  EXPECT_EQ(table->entries[index].host, "Long name one.txt");
  EXPECT_EQ(std::string(table->entries[index].fcb, 11), "LONGNA~2TXT");
  EXPECT_FALSE(lookup(table, "LONG NAME ONE.TXT", &index));

  // Another run over the same names gives the same ones.
  NameTables again(false);
  DirTable* same = again.table_for(dir.path());
  ASSERT_NE(same, nullptr);
  EXPECT_EQ(dos_names(*same, hosts), dos_names(*table, hosts));
}

TEST(NameTables, AnAliasIsNeverGivenTwiceAValidNameMayBeTakenAgain) {
  ScratchDir dir("koldar-names");
  for (const char* host : {"Long name one.txt", "Long name two.txt", "gone.txt"}) write_host(dir / host, "");
  NameTables names(false);
  DirTable* table = names.table_for(dir.path());
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(unlink((dir / "Long name two.txt").c_str()), 0);
  ASSERT_EQ(unlink((dir / "gone.txt").c_str()), 0);
  write_host(dir / "Long name b.txt", "");
  write_host(dir / "GONE.TXT", "");
  // The directory's stamps may tick coarsely: a table scanned within that
  // window is checked again, so the changes are seen however soon.
  table = names.table_for(dir.path());
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(dos_names(*table, {"Long name one.txt", "Long name b.txt", "GONE.TXT", "Long name two.txt", "gone.txt"}),
            (std::vector<std::string>{"LONGNA~1.TXT alias", "LONGNA~3.TXT alias", "GONE.TXT", "<none>", "<none>"}));
  std::uint32_t index;
  EXPECT_FALSE(lookup(table, "LONGNA~2.TXT", &index));

  // A name given in full gets the name a scan would give it, and one the
  // table knew comes back under its old name.
  EXPECT_EQ(names.next_dos_name(*table, "Long name c.txt"), "LONGNA~4.TXT");
  EXPECT_EQ(names.next_dos_name(*table, "Long name two.txt"), "LONGNA~2.TXT");
  EXPECT_EQ(names.next_dos_name(*table, "new.txt"), "NEW.TXT");
  write_host(dir / "Long name c.txt", "");
  names.record_host_named(table, "Long name c.txt", DT_REG);
  write_host(dir / "Long name two.txt", "");
  names.record_host_named(table, "Long name two.txt", DT_REG);
  EXPECT_EQ(dos_names(*table, {"Long name c.txt", "Long name two.txt"}),
            (std::vector<std::string>{"LONGNA~4.TXT alias", "LONGNA~2.TXT alias"}));
}

TEST(NameTables, TablesByDirectoryAndById) {
  ScratchDir dir("koldar-names");
  ASSERT_EQ(mkdir((dir / "sub").c_str(), 0777), 0);
  write_host(dir / "file.txt", "");
  NameTables names(false);
  EXPECT_EQ(names.known_table(dir.path()), nullptr);
  EXPECT_EQ(names.table_for(dir / "file.txt"), nullptr);
  EXPECT_EQ(names.table_for(dir / "missing"), nullptr);
  DirTable* top = names.table_for(dir.path());
  DirTable* sub = names.table_for(dir / "sub");
  ASSERT_NE(top, nullptr);
  ASSERT_NE(sub, nullptr);
  EXPECT_NE(top->id, sub->id);
  EXPECT_EQ(names.by_id(top->id), top);
  EXPECT_EQ(names.by_id(sub->id), sub);
  EXPECT_EQ(names.by_id(sub->id + 1), nullptr);
  EXPECT_EQ(names.known_table(dir.path()), top);
  EXPECT_EQ(names.table_for(dir.path()), top);
  EXPECT_EQ(top->entries.size(), 2u);

  // A directory we made is known at once, empty and trusted.
  ASSERT_EQ(mkdir((dir / "made").c_str(), 0777), 0);
  names.adopt_new_directory(dir / "made");
  const DirTable* made = names.known_table(dir / "made");
  ASSERT_NE(made, nullptr);
  EXPECT_TRUE(made->scanned && made->trusted && made->entries.empty());
}

// A walk that has left a directory takes its table, and those below it,
// out of memory; of the others all but the KEPT_TABLES used last go,
// except those kept. A table dropped is read again at its next use.
TEST(NameTables, LeavingDropsTheDirectoryLeftAndTheIdleBeyondThoseKept) {
  ScratchDir scratch("koldar-leave");
  const std::string root = scratch.path();
  for (int i = 0; i < 100; ++i) ASSERT_EQ(mkdir((root + "/d" + std::to_string(i)).c_str(), 0777), 0);
  ASSERT_EQ(mkdir((root + "/d0/below").c_str(), 0777), 0);
  write_host(root + "/d0/below/Long file name.txt", "x");
  NameTables tables(false);
  ASSERT_NE(tables.table_for(root), nullptr);
  for (int i = 0; i < 100; ++i) ASSERT_NE(tables.table_for(root + "/d" + std::to_string(i)), nullptr);
  const DirTable* below = tables.table_for(root + "/d0/below");
  ASSERT_NE(below, nullptr);
  const std::uint32_t below_id = below->id;
  const std::string alias = below->entries[0].dos;
  tables.leave(root + "/d0", [&](const std::string& dir) { return dir == root || dir == root + "/d1"; });
  EXPECT_EQ(tables.known_table(root + "/d0"), nullptr);
  EXPECT_EQ(tables.known_table(root + "/d0/below"), nullptr);
  EXPECT_EQ(tables.by_id(below_id), nullptr);
  EXPECT_NE(tables.known_table(root), nullptr);
  EXPECT_NE(tables.known_table(root + "/d1"), nullptr);  // kept, though used long ago
  std::size_t known = 0;
  for (int i = 1; i < 100; ++i) known += tables.known_table(root + "/d" + std::to_string(i)) != nullptr;
  EXPECT_EQ(known + 1, KEPT_TABLES);                      // with the root
  EXPECT_NE(tables.known_table(root + "/d99"), nullptr);  // used last
  EXPECT_EQ(tables.known_table(root + "/d2"), nullptr);
  // Read again, an unchanged directory gives the same names, under an id
  // never given before.
  const DirTable* again = tables.table_for(root + "/d0/below");
  ASSERT_NE(again, nullptr);
  EXPECT_NE(again->id, below_id);
  EXPECT_EQ(again->entries[0].dos, alias);
}

}  // namespace
}  // namespace posix_detail

namespace {

// Through the host layer: leaving keeps every name working, a search open
// in the directory left ends, and what changed since is seen.
TEST(PosixDosNames, ADirectoryTheWalkLeftIsReadAgain) {
  TempDrives drives("C");
  drives.write_file('C', "src/Long name one.txt", "one");
  drives.write_file('C', "src/Long name two.txt", "two");
  drives.restart();
  FindRecord record;
  ASSERT_EQ(dos()->find_first("C:\\SRC\\*.*", 0, &record), DOSERR_NONE);
  EXPECT_EQ(read_through_dos("C:\\SRC\\LONGNA~2.TXT"), "two");
  dos()->leave_directory("C:\\SRC\\");
  EXPECT_EQ(dos()->find_next(&record), DOSERR_NO_MORE_FILES);
  EXPECT_EQ(read_through_dos("C:\\SRC\\LONGNA~2.TXT"), "two");
  drives.write_file('C', "src/new.txt", "new");
  dos()->leave_directory("C:\\SRC");
  EXPECT_EQ(read_through_dos("C:\\SRC\\NEW.TXT"), "new");
  EXPECT_EQ(read_through_dos("C:\\SRC\\LONGNA~1.TXT"), "one");
  // Leaving a directory of no known table, or of no drive, does nothing.
  dos()->leave_directory("C:\\NONE\\");
  dos()->leave_directory("Q:\\");
  EXPECT_EQ(read_through_dos("C:\\SRC\\NEW.TXT"), "new");
}

}  // namespace
}  // namespace koldar
