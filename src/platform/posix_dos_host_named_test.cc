// Entries made under full host names: the names no 8.3 DOS name holds.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dos.h"
#include "platform/dos_wrapper.h"
#include "platform/sjis.h"
#include "testing/host_files.h"
#include "testing/temp_drives.h"

namespace koldar {
namespace {

using testing::read_through_dos;
using testing::TempDrives;
using testing::utf8;

// Returns the first DOS error met. The handle is closed even when the write fails, and the write's
// error then wins over whatever the close returns.
int write_new(const char* path, const std::string& content) {
  int handle;
  int error = dos()->create_new(path, 0, &handle);
  if (error != DOSERR_NONE) return error;
  std::size_t done = 0;
  error = dos()->write(handle, content.data(), content.size(), &done);
  int closed = dos()->close(handle);
  return error != DOSERR_NONE ? error : closed;
}

// ATTR_DIRECTORY brings directories into the search beside the ordinary files, so the lists
// expected below hold "." and ".." too.
std::vector<std::string> names_of(const char* spec) { return testing::names_through_dos(spec, ATTR_DIRECTORY); }

// The three renames differ on purpose in how they spell their paths: absolute, relative in mixed
// case, and with a backslash ending the directory. The path handed back must be absolute and upper
// case for each.
TEST(PosixDosHostNamed, RenameKeepsTheWholeNameAndItsCase) {
  TempDrives drives("C");
  drives.make_dir('C', "out");
  drives.restart();
  ASSERT_EQ(write_new("C:\\OUT\\PART1.$$$", "first"), DOSERR_NONE);
  ASSERT_EQ(write_new("C:\\OUT\\PART2.$$$", "second"), DOSERR_NONE);
  ASSERT_EQ(write_new("C:\\OUT\\PART3.$$$", "third"), DOSERR_NONE);
  std::string first, second, third;
  ASSERT_EQ(dos()->rename_to_host_named("C:\\OUT\\PART1.$$$", "C:\\OUT", "A Long Unix Name.tar.gz", true, &first),
            DOSERR_NONE);
  ASSERT_EQ(dos()->rename_to_host_named("OUT\\PART2.$$$", "out", "A Long Unix Other.tar.gz", true, &second),
            DOSERR_NONE);
  ASSERT_EQ(dos()->rename_to_host_named("C:\\OUT\\PART3.$$$", "C:\\OUT\\", "ReadMe.Txt", true, &third),
            DOSERR_NONE);
  // The alias drops the spaces, upper-cases the rest, keeps six letters and adds a number: "A Long
  // Unix Name" gives ALONGU, then ~1. The extension is what follows the last dot, so "tar.gz"
  // leaves GZ.
  EXPECT_EQ(first, "C:\\OUT\\ALONGU~1.GZ");
  // The second name shares both ALONGU and GZ with the first, so only the number can tell them
  // apart.
  EXPECT_EQ(second, "C:\\OUT\\ALONGU~2.GZ");
  // ReadMe.Txt fits 8.3 once upper-cased, so it takes no number; only the host keeps the mixed
  // case.
  EXPECT_EQ(third, "C:\\OUT\\README.TXT");
  EXPECT_EQ(drives.read_file('C', "out/A Long Unix Name.tar.gz"), "first");
  EXPECT_EQ(drives.read_file('C', "out/A Long Unix Other.tar.gz"), "second");
  EXPECT_EQ(drives.read_file('C', "out/ReadMe.Txt"), "third");
  // The source was created through DOS as PART1.$$$, but the layer gives new entries lower-case
  // host names by default, so the lower-case spelling is the one that must be gone.
  EXPECT_FALSE(drives.exists('C', "out/part1.$$$"));
  EXPECT_EQ(read_through_dos(first), "first");
  EXPECT_EQ(read_through_dos(second), "second");
  EXPECT_EQ(read_through_dos("C:\\OUT\\readme.txt"), "third");

  std::string found;
  // The search is by host name and minds case: the exact spelling finds the entry, and the same
  // letters in lower case find nothing.
  EXPECT_EQ(dos()->find_host_named("C:\\OUT", "A Long Unix Other.tar.gz", true, &found), DOSERR_NONE);
  EXPECT_EQ(found, second);
  EXPECT_EQ(dos()->find_host_named("C:\\OUT", "a long unix other.tar.gz", true, &found), DOSERR_FILE_NOT_FOUND);
  std::string host_name;
  // This is the way back, from a DOS path to the host name of its last component, without the
  // directory.
  ASSERT_EQ(dos()->host_name_of(first.c_str(), &host_name), DOSERR_NONE);
  EXPECT_EQ(host_name, "A Long Unix Name.tar.gz");

  // A host file appearing later never takes an alias already given.
  drives.write_file('C', "out/A Long Unix Aardvark.tar.gz", "later");
  // "Aardvark" sorts before both earlier names, so numbers dealt out afresh in name order would
  // move ~1 to it. It must get ~3 instead, and the path in first must still open the old file.
  EXPECT_EQ(read_through_dos("C:\\OUT\\ALONGU~3.GZ"), "later");
  EXPECT_EQ(read_through_dos(first), "first");
  std::vector<std::string> names = names_of("C:\\OUT\\*.*");
  // Sorted so that the test does not depend on the order in which the search returns entries.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".", "..", "ALONGU~1.GZ", "ALONGU~2.GZ", "ALONGU~3.GZ", "README.TXT"}));

  // A fresh layer sees them as any host files.
  drives.restart();
  EXPECT_EQ(dos()->find_host_named("C:\\OUT", "ReadMe.Txt", true, &found), DOSERR_NONE);
  EXPECT_EQ(found, "C:\\OUT\\README.TXT");
}

// The path handed back has to serve as a prefix for further DOS calls: a file, a nested directory
// and a change of directory are all built on it.
TEST(PosixDosHostNamed, MakeDirGivesADirectoryToWriteInto) {
  TempDrives drives("C");
  std::string dir;
  ASSERT_EQ(dos()->make_dir_host_named("C:\\", "Program Files (x86)", true, &dir), DOSERR_NONE);
  EXPECT_EQ(dir, "C:\\PROGRA~1");
  struct stat st;
  // Asks the host directly, so the result does not rest on the layer under test.
  ASSERT_EQ(stat((drives.host_root('C') + "/Program Files (x86)").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  ASSERT_EQ(write_new((dir + "\\INNER.TXT").c_str(), "in"), DOSERR_NONE);
  EXPECT_EQ(drives.read_file('C', "Program Files (x86)/inner.txt"), "in");
  std::string inner;
  ASSERT_EQ(dos()->make_dir_host_named(dir.c_str(), "Sub Dir", true, &inner), DOSERR_NONE);
  // SUBDIR alone would fit 8.3, but the host name has a space that the DOS name cannot show, so
  // the entry still gets a numbered alias.
  EXPECT_EQ(inner, "C:\\PROGRA~1\\SUBDIR~1");
  EXPECT_EQ(dos()->change_dir(inner.c_str()), DOSERR_NONE);
  std::string found;
  EXPECT_EQ(dos()->find_host_named("C:\\", "Program Files (x86)", true, &found), DOSERR_NONE);
  EXPECT_EQ(found, dir);
  // A plain name needs no alias; its case stays on the host.
  ASSERT_EQ(dos()->make_dir_host_named("C:\\", "Docs", true, &found), DOSERR_NONE);
  EXPECT_EQ(found, "C:\\DOCS");
  EXPECT_TRUE(drives.exists('C', "Docs"));
}

// The flag after the name tells its encoding: true for UTF-8, false for Shift-JIS. The host entry
// must come out in the host's encoding whichever was given.
TEST(PosixDosHostNamed, NamesAreConvertedToTheHostsEncoding) {
  TempDrives drives("C");
  std::string path;
  // Shift-JIS 表 (whose second byte is 0x5C) on a UTF-8 host.
  ASSERT_EQ(dos()->make_dir_host_named("C:\\", HYO_SJIS " long name", false, &path), DOSERR_NONE);
  EXPECT_TRUE(drives.exists('C', HYO_UTF8 " long name"));
  ASSERT_EQ(dos()->make_dir_host_named("C:\\", HYO_UTF8 " utf8 name", true, &path), DOSERR_NONE);
  EXPECT_TRUE(drives.exists('C', HYO_UTF8 " utf8 name"));
  ASSERT_EQ(dos()->make_dir_host_named("C:\\", HYO_UTF8, true, &path), DOSERR_NONE);
  // One double-byte character fits in 8.3, so it needs no alias. The path now ends in byte 0x5C,
  // which is half of a character and not a separator; change_dir has to accept it as such.
  EXPECT_EQ(path, "C:\\" HYO_SJIS);
  EXPECT_EQ(dos()->change_dir(path.c_str()), DOSERR_NONE);

  PosixDosOptions sjis;
  sjis.host_names_sjis = true;
  // From here the host side is Shift-JIS, so the two cases swap: the Shift-JIS name goes through
  // unchanged and the UTF-8 one is converted.
  drives.restart(sjis);
  ASSERT_EQ(dos()->make_dir_host_named("C:\\", HYO_SJIS " raw", false, &path), DOSERR_NONE);
  EXPECT_TRUE(drives.exists('C', HYO_SJIS " raw"));
  ASSERT_EQ(dos()->make_dir_host_named("C:\\", HYO_UTF8 " converted", true, &path), DOSERR_NONE);
  EXPECT_TRUE(drives.exists('C', HYO_SJIS " converted"));
  // A character Shift-JIS has not keeps the whole name in UTF-8.
  ASSERT_EQ(dos()->make_dir_host_named("C:\\", "\xF0\x9F\x98\x80 emoji", true, &path), DOSERR_NONE);
  EXPECT_TRUE(drives.exists('C', "\xF0\x9F\x98\x80 emoji"));
}

// Each bad name is tried on both services, since making a directory and renaming into one must
// refuse it with the same error and change nothing.
TEST(PosixDosHostNamed, NamesThatAreNoSingleEntryAreRefused) {
  TempDrives drives("C");
  drives.make_dir('C', "out");
  drives.write_file('C', "out/taken name.txt", "kept");
  drives.restart();
  // NAME_MAX bytes is the longest name allowed, so this one must pass at the end of the test,
  // while the row with one more byte must fail.
  const std::string longest(NAME_MAX, 'n');
  const struct {
    // A std::string and not a char pointer, because the row with a NUL inside needs its full
    // length of 8 to reach the layer.
    std::string name;
    int error;
  } ROWS[] = {
      {"", DOSERR_ACCESS_DENIED},
      {".", DOSERR_ACCESS_DENIED},
      {"..", DOSERR_ACCESS_DENIED},
      {"a/b", DOSERR_ACCESS_DENIED},
      {"../escape", DOSERR_ACCESS_DENIED},
      {std::string("nul\0byte", 8), DOSERR_ACCESS_DENIED},
      // Longer than a host name may be: refused as DOS refuses a path too long.
      {longest + "n", DOSERR_PATH_NOT_FOUND},
      {"taken name.txt", DOSERR_ACCESS_DENIED},
  };
  for (const auto& row : ROWS) {
    // A marker value, to show that a refused call leaves the caller's string alone.
    std::string path = "untouched";
    EXPECT_EQ(dos()->make_dir_host_named("C:\\OUT", row.name, true, &path), row.error) << row.name;
    EXPECT_EQ(path, "untouched");
    // The source is made anew for each row. After the refused rename it must still hold its
    // content, and it is removed so that the next row can create it again.
    ASSERT_EQ(write_new("C:\\OUT\\SOURCE.$$$", "source"), DOSERR_NONE);
    EXPECT_EQ(dos()->rename_to_host_named("C:\\OUT\\SOURCE.$$$", "C:\\OUT", row.name, true, &path), row.error)
        << row.name;
    EXPECT_EQ(read_through_dos("C:\\OUT\\SOURCE.$$$"), "source");
    ASSERT_EQ(dos()->remove("C:\\OUT\\SOURCE.$$$"), DOSERR_NONE);
  }
  EXPECT_EQ(drives.read_file('C', "out/taken name.txt"), "kept");
  // "../escape" taken from OUT would land in the root of the drive, so that is where to look for
  // it.
  EXPECT_FALSE(drives.exists('C', "escape"));
  std::string path;
  EXPECT_EQ(dos()->make_dir_host_named("C:\\OUT", longest, true, &path), DOSERR_NONE);
  EXPECT_TRUE(drives.exists('C', "out/" + longest));
  // The same name a second time is refused because it is taken, not because of its length.
  EXPECT_EQ(dos()->make_dir_host_named("C:\\OUT", longest, true, &path), DOSERR_ACCESS_DENIED);
}

TEST(PosixDosHostNamed, PlacesThatCannotTakeTheEntry) {
  // Two drives, so that a rename from one to the other can be tried.
  TempDrives drives("CD");
  drives.write_file('C', "file.txt", "f");
  // Parts of eight letters are joined until the length reaches 110. Twelve parts give 107, so a
  // thirteenth is added and deep ends at 116 characters.
  std::string deep;
  while (deep.size() < 110) deep += (deep.empty() ? "" : "/") + std::string("dddddddd");
  drives.make_dir('C', deep);
  drives.restart();
  std::string path;
  // A missing directory and a missing entry in an existing directory give different errors.
  EXPECT_EQ(dos()->find_host_named("C:\\MISSING", "x", true, &path), DOSERR_PATH_NOT_FOUND);
  EXPECT_EQ(dos()->find_host_named("C:\\", "absent name", true, &path), DOSERR_FILE_NOT_FOUND);
  EXPECT_EQ(dos()->make_dir_host_named("C:\\MISSING", "x y", true, &path), DOSERR_PATH_NOT_FOUND);
  // A file standing where the directory should be counts as a path not found.
  EXPECT_EQ(dos()->make_dir_host_named("C:\\FILE.TXT", "x y", true, &path), DOSERR_PATH_NOT_FOUND);
  EXPECT_EQ(dos()->rename_to_host_named("C:\\FILE.TXT", "D:\\", "x y", true, &path), DOSERR_NOT_SAME_DEVICE);
  EXPECT_EQ(dos()->rename_to_host_named("C:\\NONE.TXT", "C:\\", "x y", true, &path), DOSERR_FILE_NOT_FOUND);
  // The DOS path of the new entry must stay within 127 bytes.
  std::string dos_deep = "C:\\" + deep;
  // Turns the host path into its DOS spelling. The parts are exactly eight letters long, so none
  // of them needs an alias.
  for (char& c : dos_deep)
    c = c == '/' ? '\\' : ascii_upper(c);
  // dos_deep is 3 + 116 = 119 bytes. A backslash and an eight-character alias would make 128, one
  // too many, while "x" below makes only 121. The limit thus applies to the DOS path with the
  // alias, not to the host path.
  EXPECT_EQ(dos()->make_dir_host_named(dos_deep.c_str(), "a long name here", true, &path), DOSERR_PATH_NOT_FOUND);
  EXPECT_FALSE(drives.exists('C', deep + "/a long name here"));
  EXPECT_EQ(dos()->rename_to_host_named("C:\\FILE.TXT", dos_deep.c_str(), "a long name here", true, &path),
            DOSERR_PATH_NOT_FOUND);
  EXPECT_EQ(drives.read_file('C', "file.txt"), "f");
  EXPECT_EQ(dos()->make_dir_host_named(dos_deep.c_str(), "x", true, &path), DOSERR_NONE);
  EXPECT_EQ(path, dos_deep + "\\X");
  EXPECT_TRUE(drives.exists('C', deep + "/x"));
}

// What an entry is called on the host, for giving an entry elsewhere the
// same name: the bytes as they are, their encoding, and whether the DOS
// name is an alias.
TEST(PosixDosHostNamed, TheHostNameInFullOfAnEntry) {
  TempDrives drives("C");
  drives.write_file('C', "Read Me First.txt", "r");
  drives.write_file('C', "notes.txt", "n");
  // On a host that minds case these are two files, yet both would be NOTES.TXT in DOS.
  drives.write_file('C', "NOTES.TXT", "N");
  drives.make_dir('C', utf8(u8"表計算のデータ"));
  drives.make_dir('C', "Docs");
  drives.restart();
  struct Row {
    const char* path;
    std::string name;
    bool alias;
    // True when the host name itself does not fit 8.3. It is separate from alias: notes.txt would
    // fit, but has an alias because NOTES.TXT holds the plain name.
    bool long_name;
  };
  const Row rows[] = {
      {"C:\\README~1.TXT", "Read Me First.txt", true, true},
      {"C:\\DOCS", "Docs", false, false},
      // The second of two names one DOS name would hold is an alias.
      {"C:\\NOTES.TXT", "NOTES.TXT", false, false},
      {"C:\\NOTES~1.TXT", "notes.txt", true, false},
      {"C:\\" HYO_SJIS "\x8cv\x8eZ~1", utf8(u8"表計算のデータ"), true, true},
  };
  for (const Row& row : rows) {
    HostEntryName name;
    ASSERT_EQ(dos()->host_name_in_full(row.path, &name), DOSERR_NONE) << row.path;
    EXPECT_EQ(name.name, row.name) << row.path;
    EXPECT_TRUE(name.utf8) << row.path;
    EXPECT_EQ(name.alias, row.alias) << row.path;
    EXPECT_EQ(name.long_name, row.long_name) << row.path;
  }
  HostEntryName name;
  EXPECT_FALSE(dos()->host_names_sjis());
  EXPECT_EQ(dos()->host_name_in_full("C:\\ABSENT.TXT", &name), DOSERR_FILE_NOT_FOUND);
  // The root has no entry of its own, so it has no host name to give; a pattern with wildcards
  // names no single entry either.
  EXPECT_EQ(dos()->host_name_in_full("C:\\", &name), DOSERR_FILE_NOT_FOUND);
  EXPECT_EQ(dos()->host_name_in_full("C:\\*.TXT", &name), DOSERR_FILE_NOT_FOUND);

  // Under VENTIS_HOSTNAMES=sjis the name is the Shift-JIS bytes the host holds.
  drives.make_dir('C', HYO_SJIS "\x8cv\x8eZ\x82\xcc\x83" "f\x81[\x83^");
  PosixDosOptions sjis;
  sjis.host_names_sjis = true;
  drives.restart(sjis);
  // Three double-byte characters fill the six bytes before ~1. The second one ends in the byte for
  // "v", which must not be upper-cased as if it were a letter.
  ASSERT_EQ(dos()->host_name_in_full("C:\\" HYO_SJIS "\x8cv\x8eZ~1", &name), DOSERR_NONE);
  EXPECT_EQ(name.name, HYO_SJIS "\x8cv\x8eZ\x82\xcc\x83" "f\x81[\x83^");
  EXPECT_FALSE(name.utf8);
  EXPECT_TRUE(name.alias);
  EXPECT_TRUE(name.long_name);
  EXPECT_TRUE(dos()->host_names_sjis());
}

// The wrapper takes the current layer before it is installed as dos(), so the calls below pass
// through it to the real one.
TEST(PosixDosHostNamed, AWrapperForwardsTheServices) {
  TempDrives drives("C");
  DosWrapper wrapper(dos());
  Dos* previous = set_dos(&wrapper);
  std::string path;
  EXPECT_EQ(dos()->make_dir_host_named("C:\\", "Through The Wrapper", true, &path), DOSERR_NONE);
  EXPECT_EQ(dos()->find_host_named("C:\\", "Through The Wrapper", true, &path), DOSERR_NONE);
  EXPECT_EQ(path, "C:\\THROUG~1");
  HostEntryName name;
  EXPECT_EQ(dos()->host_name_in_full(path.c_str(), &name), DOSERR_NONE);
  EXPECT_EQ(name.name, "Through The Wrapper");
  // Must run before the wrapper leaves scope, or dos() would be left pointing at a destroyed
  // object. The checks above are EXPECT and not ASSERT, so a failure does not return early and
  // skip this.
  set_dos(previous);
}

// Entries a program outside the layer made (DOSBox names them as the
// program wrote them) get the host names the layer gives new entries, and
// keep their DOS names; aliases, links and names held by others stay.
TEST(PosixDosHostNamed, AdoptsTheLayersNamesForEntriesMadeOutsideIt) {
  TempDrives drives("C");
  drives.write_file('C', "OUT/RAN.TXT", "ran");
  drives.write_file('C', "OUT/SUBDIR/INNER.DAT", "inner");
  drives.write_file('C', "OUT/kept.txt", "kept");
  drives.write_file('C', "OUT/long name.txt", "long");
  drives.write_file('C', "OUT/TWICE.TXT", "upper");
  drives.write_file('C', "OUT/twice.txt", "lower");
  ASSERT_EQ(symlink("RAN.TXT", (drives.host_root('C') + "/OUT/LINK.TXT").c_str()), 0);
  drives.restart();
  FindRecord record;
  // The alias number is looked up with a wildcard, so the test does not assume which one was
  // given.
  ASSERT_EQ(dos()->find_first("C:\\OUT\\LONGNA~*.TXT", ATTR_ALL, &record), DOSERR_NONE);
  const std::string alias = std::string("C:\\OUT\\") + record.name;
  struct Row {
    std::string path;
    int error;
  };
  // KEPT.TXT and the alias succeed with nothing to change on the host. SUBDIR comes before the
  // file inside it, which shows that the DOS path still leads there after the directory's host
  // name has changed.
  const std::vector<Row> rows = {
      {"C:\\OUT\\RAN.TXT", DOSERR_NONE},
      {"C:\\OUT\\SUBDIR", DOSERR_NONE},
      {"C:\\OUT\\SUBDIR\\INNER.DAT", DOSERR_NONE},
      {"C:\\OUT\\KEPT.TXT", DOSERR_NONE},
      {alias, DOSERR_NONE},
      {"C:\\OUT\\TWICE.TXT", DOSERR_ACCESS_DENIED},  // twice.txt is another entry
      {"C:\\OUT\\LINK.TXT", DOSERR_ACCESS_DENIED},
      {"C:\\OUT\\GONE.TXT", DOSERR_FILE_NOT_FOUND},
  };
  for (const Row& row : rows) EXPECT_EQ(dos()->adopt_created_name(row.path.c_str()), row.error) << row.path;
  EXPECT_EQ(drives.read_file('C', "OUT/ran.txt"), "ran");
  EXPECT_EQ(drives.read_file('C', "OUT/subdir/inner.dat"), "inner");
  EXPECT_EQ(drives.read_file('C', "OUT/kept.txt"), "kept");
  EXPECT_EQ(drives.read_file('C', "OUT/long name.txt"), "long");
  EXPECT_EQ(drives.read_file('C', "OUT/TWICE.TXT"), "upper");
  EXPECT_EQ(drives.read_file('C', "OUT/twice.txt"), "lower");
  // The old spelling must be gone: the entry is renamed, not copied.
  EXPECT_FALSE(drives.exists('C', "OUT/RAN.TXT"));
  EXPECT_FALSE(drives.exists('C', "OUT/link.txt"));
  // The DOS names are as they were, for this run and the next.
  EXPECT_EQ(read_through_dos("C:\\OUT\\RAN.TXT"), "ran");
  EXPECT_EQ(read_through_dos("C:\\OUT\\SUBDIR\\INNER.DAT"), "inner");
  EXPECT_EQ(read_through_dos(alias), "long");
  // A fresh layer has only the host names to work from, so the lower-case names must lead to the
  // same DOS names again.
  drives.restart();
  EXPECT_EQ(read_through_dos("C:\\OUT\\RAN.TXT"), "ran");
  EXPECT_EQ(names_of("C:\\OUT\\SUBDIR\\*.*"), (std::vector<std::string>{".", "..", "INNER.DAT"}));

  // With VENTIS_NEWNAMES=upper the name DOSBox gave is the layer's own.
  drives.write_file('C', "UP/MADE.TXT", "made");
  PosixDosOptions upper;
  upper.new_names_upper = true;
  // With upper-case new names, MADE.TXT is already what the layer would have chosen, so adopting
  // it succeeds and leaves the host name as it is.
  drives.restart(upper);
  EXPECT_EQ(dos()->adopt_created_name("C:\\UP\\MADE.TXT"), DOSERR_NONE);
  EXPECT_EQ(drives.read_file('C', "UP/MADE.TXT"), "made");
}

}  // namespace
}  // namespace koldar
