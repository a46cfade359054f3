// No write of the host layer follows a link or leaves its drive: links
// planted in a drive are refused by every service that changes something,
// reading still goes through a link to a file, and a file of several names
// is never changed under its other names.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dos.h"
#include "testing/host_files.h"
#include "testing/host_tree.h"
#include "testing/temp_drives.h"

namespace koldar {
namespace {

using testing::host_tree_listing;
using testing::read_host;
using testing::read_through_dos;
using testing::TempDrives;

PosixDosOptions walk_options(bool walk) {
  PosixDosOptions options;
  options.resolve_by_walk = walk;
  return options;
}

// Calls a service that opens a file, writes through the handle it gave and
// closes it; the service's error when it gave none.
int write_and_close(const std::function<int(int*)>& service, const std::string& content = "written through the link\n") {
  int handle = -1;
  const int error = service(&handle);
  if (error != DOSERR_NONE) return error;
  std::size_t done = 0;
  dos()->write(handle, content.data(), content.size(), &done);
  dos()->set_file_time(handle, 0, 0x21);  // 1980-01-01
  dos()->close(handle);
  return DOSERR_NONE;
}

int create(const std::string& path) {
  return write_and_close([&](int* handle) { return dos()->create(path.c_str(), 0, handle); });
}
int create_new(const std::string& path) {
  return write_and_close([&](int* handle) { return dos()->create_new(path.c_str(), 0, handle); });
}
int open_for(const std::string& path, DosOpenMode mode) {
  return write_and_close([&](int* handle) { return dos()->open(path.c_str(), mode, handle); });
}

class PosixDosLinks : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::plant_links(drives_.host_root('C'), outside_));
    before_ = host_tree_listing(outside_);
  }

  void expect_outside_unchanged(const std::string& what) {
    EXPECT_EQ(host_tree_listing(outside_), before_) << what;
    EXPECT_EQ(read_host(drives_.host_root('C') + "/inside.txt"), "inside\n") << what;
  }

  TempDrives drives_{"C", walk_options(GetParam())};
  std::string outside_ = drives_.root() + "/outside";
  std::string before_;
};

TEST_P(PosixDosLinks, NoServiceChangesAnythingThroughALink) {
  struct Row {
    std::string what;
    std::function<int()> call;
    int error;
  };
  std::vector<Row> rows;
  std::string ignored;
  // Links to directories are system entries: nothing is found below them.
  for (const std::string link : {"OUT_DIR", "HOP2", "SUB\\HOP"}) {
    const std::string in = "C:\\" + link + "\\";
    rows.push_back({"create " + in + "VICTIM.TXT", [=] { return create(in + "VICTIM.TXT"); }, DOSERR_PATH_NOT_FOUND});
    rows.push_back({"create " + in + "NEW.TXT", [=] { return create(in + "NEW.TXT"); }, DOSERR_PATH_NOT_FOUND});
    rows.push_back({"create_new " + in + "NEW.TXT", [=] { return create_new(in + "NEW.TXT"); }, DOSERR_PATH_NOT_FOUND});
    rows.push_back({"open " + in + "VICTIM.TXT", [=] { return open_for(in + "VICTIM.TXT", DOS_OPEN_READWRITE); },
                    DOSERR_PATH_NOT_FOUND});
    rows.push_back({"make_dir " + in + "NEWDIR", [=] { return dos()->make_dir((in + "NEWDIR").c_str()); },
                    DOSERR_PATH_NOT_FOUND});
    rows.push_back({"make_dir_host_named " + in,
                    [=, &ignored] { return dos()->make_dir_host_named(in.c_str(), "New Dir", true, &ignored); },
                    DOSERR_PATH_NOT_FOUND});
    rows.push_back({"rename to " + in + "MOVED.TXT",
                    [=] { return dos()->rename("C:\\INSIDE.TXT", (in + "MOVED.TXT").c_str()); },
                    DOSERR_PATH_NOT_FOUND});
    rows.push_back({"rename from " + in + "VICTIM.TXT",
                    [=] { return dos()->rename((in + "VICTIM.TXT").c_str(), "C:\\MOVED.TXT"); },
                    DOSERR_PATH_NOT_FOUND});
    rows.push_back(
        {"rename_to_host_named " + in,
         [=, &ignored] { return dos()->rename_to_host_named("C:\\INSIDE.TXT", in.c_str(), "Moved Here", true, &ignored); },
         DOSERR_PATH_NOT_FOUND});
    rows.push_back({"remove " + in + "VICTIM.TXT", [=] { return dos()->remove((in + "VICTIM.TXT").c_str()); },
                    DOSERR_PATH_NOT_FOUND});
    rows.push_back({"remove_dir " + in + "SUB", [=] { return dos()->remove_dir((in + "SUB").c_str()); },
                    DOSERR_PATH_NOT_FOUND});
    rows.push_back({"remove_dir " + link, [=] { return dos()->remove_dir(("C:\\" + link).c_str()); },
                    DOSERR_PATH_NOT_FOUND});
    rows.push_back({"create " + link, [=] { return create("C:\\" + link); }, DOSERR_ACCESS_DENIED});
    rows.push_back({"set_attributes " + in + "VICTIM.TXT",
                    [=] { return dos()->set_attributes((in + "VICTIM.TXT").c_str(), ATTR_READONLY); },
                    DOSERR_PATH_NOT_FOUND});
    rows.push_back({"set_entry_time " + in + "SUB", [=] { return dos()->set_entry_time((in + "SUB").c_str(), 0, 0x21); },
                    DOSERR_PATH_NOT_FOUND});
    rows.push_back({"set_entry_time " + link, [=] { return dos()->set_entry_time(("C:\\" + link).c_str(), 0, 0x21); },
                    DOSERR_ACCESS_DENIED});
  }
  // Links to files and a dangling link: the link itself is never written.
  for (const std::string link : {"OUT_FILE", "FHOP2", "SUB\\FHOP", "DANGLE"}) {
    const std::string path = "C:\\" + link;
    rows.push_back({"create " + path, [=] { return create(path); }, DOSERR_ACCESS_DENIED});
    rows.push_back({"create_new " + path, [=] { return create_new(path); }, DOSERR_FILE_EXISTS});
    rows.push_back({"open write " + path, [=] { return open_for(path, DOS_OPEN_WRITE); }, DOSERR_ACCESS_DENIED});
    rows.push_back({"open readwrite " + path, [=] { return open_for(path, DOS_OPEN_READWRITE); },
                    DOSERR_ACCESS_DENIED});
    rows.push_back({"make_dir " + path, [=] { return dos()->make_dir(path.c_str()); }, DOSERR_ACCESS_DENIED});
    rows.push_back({"rename onto " + path, [=] { return dos()->rename("C:\\INSIDE.TXT", path.c_str()); },
                    DOSERR_ACCESS_DENIED});
    rows.push_back({"set_attributes " + path, [=] { return dos()->set_attributes(path.c_str(), ATTR_READONLY); },
                    DOSERR_ACCESS_DENIED});
    rows.push_back({"set_entry_time " + path, [=] { return dos()->set_entry_time(path.c_str(), 0, 0x21); },
                    DOSERR_ACCESS_DENIED});
  }
  const struct {
    const char* dir;
    const char* name;
  } HOST_NAMED[] = {{"C:\\", "out_file"}, {"C:\\", "dangle"}, {"C:\\", "out_dir"}, {"C:\\SUB", "fhop"}};
  for (const auto& entry : HOST_NAMED) {
    const std::string dir = entry.dir, name = entry.name;
    rows.push_back({"make_dir_host_named " + name,
                    [=, &ignored] { return dos()->make_dir_host_named(dir.c_str(), name, true, &ignored); },
                    DOSERR_ACCESS_DENIED});
    rows.push_back(
        {"rename_to_host_named " + name,
         [=, &ignored] { return dos()->rename_to_host_named("C:\\INSIDE.TXT", dir.c_str(), name, true, &ignored); },
         DOSERR_ACCESS_DENIED});
  }
  for (const Row& row : rows) {
    EXPECT_EQ(row.call(), row.error) << row.what;
    expect_outside_unchanged(row.what);
  }
  // Reading still goes through a link to a file.
  EXPECT_EQ(read_through_dos("C:\\OUT_FILE"), "victim\n");
  EXPECT_EQ(read_through_dos("C:\\FHOP2"), "victim\n");
  // Removing a link removes the link, never what it names.
  for (const char* link : {"C:\\OUT_FILE", "C:\\FHOP2", "C:\\DANGLE"}) EXPECT_EQ(dos()->remove(link), DOSERR_NONE) << link;
  expect_outside_unchanged("remove");
  EXPECT_FALSE(drives_.exists('C', "out_file"));
  // The names are free again for files of the drive's own.
  EXPECT_EQ(create("C:\\OUT_FILE"), DOSERR_NONE);
  EXPECT_EQ(drives_.read_file('C', "out_file"), "written through the link\n");
  expect_outside_unchanged("a new file in place of a link");
}

TEST_P(PosixDosLinks, ADirectorySwappedForALinkAfterItWasSeenIsNotWrittenInto) {
  drives_.write_file('C', "work/victim.txt", "mine\n");
  drives_.make_dir('C', "work/sub");
  // Let the tables be trusted, so the next calls take the directory from
  // them without looking again.
  usleep(100000);
  drives_.restart(walk_options(GetParam()));
  ASSERT_EQ(read_through_dos("C:\\WORK\\VICTIM.TXT"), "mine\n");
  const std::string work = drives_.host_root('C') + "/work";
  ASSERT_EQ(::rename(work.c_str(), (work + ".old").c_str()), 0);
  ASSERT_EQ(symlink(outside_.c_str(), work.c_str()), 0);
  std::string ignored;
  EXPECT_NE(create("C:\\WORK\\VICTIM.TXT"), DOSERR_NONE);
  EXPECT_NE(create("C:\\WORK\\NEW.TXT"), DOSERR_NONE);
  EXPECT_NE(create_new("C:\\WORK\\NEW.TXT"), DOSERR_NONE);
  EXPECT_NE(open_for("C:\\WORK\\VICTIM.TXT", DOS_OPEN_WRITE), DOSERR_NONE);
  EXPECT_NE(dos()->make_dir("C:\\WORK\\NEWDIR"), DOSERR_NONE);
  EXPECT_NE(dos()->make_dir_host_named("C:\\WORK", "New Dir", true, &ignored), DOSERR_NONE);
  EXPECT_NE(dos()->remove("C:\\WORK\\VICTIM.TXT"), DOSERR_NONE);
  EXPECT_NE(dos()->remove_dir("C:\\WORK\\SUB"), DOSERR_NONE);
  EXPECT_NE(dos()->rename("C:\\WORK\\VICTIM.TXT", "C:\\WORK\\MOVED.TXT"), DOSERR_NONE);
  EXPECT_NE(dos()->rename("C:\\INSIDE.TXT", "C:\\WORK\\MOVED.TXT"), DOSERR_NONE);
  EXPECT_NE(dos()->rename_to_host_named("C:\\INSIDE.TXT", "C:\\WORK", "Moved Here", true, &ignored), DOSERR_NONE);
  EXPECT_NE(dos()->set_attributes("C:\\WORK\\VICTIM.TXT", ATTR_READONLY), DOSERR_NONE);
  EXPECT_NE(dos()->set_entry_time("C:\\WORK\\VICTIM.TXT", 0, 0x21), DOSERR_NONE);
  EXPECT_NE(dos()->set_entry_time("C:\\WORK\\SUB", 0, 0x21), DOSERR_NONE);
  expect_outside_unchanged("swapped directory");
  EXPECT_EQ(drives_.read_file('C', "work.old/victim.txt"), "mine\n");
}

TEST_P(PosixDosLinks, AFileOfSeveralNamesIsReplacedNotEmptied) {
  const std::string hard = drives_.host_root('C') + "/hard.txt";
  int handle = -1;
  // Written in place it would change outside/hard.txt too.
  EXPECT_EQ(open_for("C:\\HARD.TXT", DOS_OPEN_WRITE), DOSERR_ACCESS_DENIED);
  EXPECT_EQ(open_for("C:\\HARD.TXT", DOS_OPEN_READWRITE), DOSERR_ACCESS_DENIED);
  // Its mode and stamp are those of the file outside as well.
  EXPECT_EQ(dos()->set_attributes("C:\\HARD.TXT", ATTR_READONLY), DOSERR_ACCESS_DENIED);
  EXPECT_EQ(dos()->set_entry_time("C:\\HARD.TXT", 0, 0x21), DOSERR_ACCESS_DENIED);
  ASSERT_EQ(dos()->open("C:\\HARD.TXT", DOS_OPEN_READ, &handle), DOSERR_NONE);
  dos()->close(handle);
  expect_outside_unchanged("open");
  // Created anew, the name gets a new file of the same permission bits.
  EXPECT_EQ(create("C:\\HARD.TXT"), DOSERR_NONE);
  expect_outside_unchanged("create");
  EXPECT_EQ(read_host(hard), "written through the link\n");
  struct stat st;
  ASSERT_EQ(stat(hard.c_str(), &st), 0);
  EXPECT_EQ(st.st_nlink, 1u);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // Now a file of one name, it is written in place.
  EXPECT_EQ(open_for("C:\\HARD.TXT", DOS_OPEN_READWRITE), DOSERR_NONE);
  // No temporary entry is left behind, and the listing is as it was.
  std::vector<std::string> names;
  FindRecord record;
  for (int error = dos()->find_first("C:\\*.*", ATTR_ALL & ~ATTR_VOLUME, &record); error == DOSERR_NONE;
       error = dos()->find_next(&record))
    names.push_back(record.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"DANGLE", "FHOP2", "HARD.TXT", "HOP2", "INSIDE.TXT", "OUT_DIR",
                                             "OUT_FILE", "SUB"}));
}

TEST_P(PosixDosLinks, PermissionsAndStampGoToTheFileThatWasWritten) {
  int from = -1, to = -1;
  drives_.write_file('C', "script.sh", "#!/bin/sh\n");
  chmod((drives_.host_root('C') + "/script.sh").c_str(), 0755);
  ASSERT_EQ(dos()->open("C:\\SCRIPT.SH", DOS_OPEN_READ, &from), DOSERR_NONE);
  ASSERT_EQ(dos()->create("C:\\COPY.SH", 0, &to), DOSERR_NONE);
  // The name is swapped for a link to a file outside while the copy is open.
  const std::string copy = drives_.host_root('C') + "/copy.sh";
  ASSERT_EQ(::rename(copy.c_str(), (copy + ".kept").c_str()), 0);
  ASSERT_EQ(symlink((outside_ + "/victim.txt").c_str(), copy.c_str()), 0);
  std::size_t done = 0;
  EXPECT_EQ(dos()->write(to, "#!/bin/sh\n", 10, &done), DOSERR_NONE);
  EXPECT_EQ(dos()->copy_permissions(from, to), DOSERR_NONE);
  EXPECT_EQ(dos()->set_file_time(to, 0, 0x21), DOSERR_NONE);
  EXPECT_EQ(dos()->close(to), DOSERR_NONE);
  dos()->close(from);
  expect_outside_unchanged("copy");
  struct stat st;
  ASSERT_EQ(stat((copy + ".kept").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(st.st_mtime, dos_time_to_host(0, 0x21));
}

// Random trees of directories, files and links, some leading out of the
// drive, some into it, some nowhere; random write services on random paths
// through them. Whatever is refused or done, nothing outside changes.
TEST_P(PosixDosLinks, RandomTreesOfLinksNeverLetAWriteOut) {
  std::mt19937 random(20261220u + (GetParam() ? 1 : 0));
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  const std::string root = drives_.host_root('C');
  const std::vector<std::string> names = {"a", "b", "c.txt", "d.txt", "e"};
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // A fresh tree: two levels of directories, files and links.
    std::error_code ignored_error;
    // Directories the last round made read-only are opened up first.
    for (auto it = std::filesystem::recursive_directory_iterator(root + "/t", ignored_error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored_error))
      if (it->is_directory(ignored_error) && !it->is_symlink(ignored_error)) chmod(it->path().c_str(), 0700);
    chmod((root + "/t").c_str(), 0700);
    std::filesystem::remove_all(root + "/t", ignored_error);
    std::vector<std::string> dirs = {"t"};
    ASSERT_EQ(mkdir((root + "/t").c_str(), 0777), 0);
    for (int i = 0; i < 12; ++i) {
      const std::string parent = dirs[pick(dirs.size())];
      const std::string path = parent + "/" + names[pick(names.size())];
      if (testing::host_exists(root + "/" + path)) continue;
      const int depth = static_cast<int>(std::count(path.begin(), path.end(), '/'));
      std::string up;
      for (int k = 0; k <= depth; ++k) up += "../";
      switch (pick(6)) {
        case 0:
          mkdir((root + "/" + path).c_str(), 0777);
          dirs.push_back(path);
          break;
        case 1: testing::write_host(root + "/" + path, "inside " + path + "\n"); break;
        case 2: symlink((up + "../outside" + (pick(2) ? "/victim.txt" : "")).c_str(), (root + "/" + path).c_str()); break;
        case 3: symlink((up + names[pick(names.size())]).c_str(), (root + "/" + path).c_str()); break;  // inside, maybe
        case 4: symlink(names[pick(names.size())].c_str(), (root + "/" + path).c_str()); break;  // beside, maybe a chain
        case 5: link((outside_ + "/hard.txt").c_str(), (root + "/" + path).c_str()); break;
      }
    }
    // Random services over paths through the tree, as DOS names.
    for (int op = 0; op < 40; ++op) {
      std::string path = "C:\\T";
      const int depth = 1 + static_cast<int>(pick(3));
      for (int k = 0; k < depth; ++k) {
        std::string name = names[pick(names.size())];
        for (char& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        path += "\\" + name;
      }
      std::string ignored;
      switch (pick(11)) {
        case 0: create(path); break;
        case 1: create_new(path); break;
        case 2: open_for(path, DOS_OPEN_READWRITE); break;
        case 3: dos()->make_dir(path.c_str()); break;
        case 4: dos()->remove(path.c_str()); break;
        case 5: dos()->remove_dir(path.c_str()); break;
        case 6: dos()->rename(path.c_str(), "C:\\T\\MOVED"); break;
        case 7:
          if (dos()->rename("C:\\INSIDE.TXT", path.c_str()) == DOSERR_NONE) dos()->rename(path.c_str(), "C:\\INSIDE.TXT");
          break;
        case 8: dos()->make_dir_host_named(path.c_str(), "Long Name Dir", true, &ignored); break;
        case 9: dos()->set_attributes(path.c_str(), pick(2) ? ATTR_READONLY : ATTR_ARCHIVE); break;
        case 10: dos()->set_entry_time(path.c_str(), 0, 0x21); break;
      }
      ASSERT_EQ(host_tree_listing(outside_), before_) << "after service " << op << " on " << path;
    }
    ASSERT_EQ(read_host(root + "/inside.txt"), "inside\n");
  }
}

INSTANTIATE_TEST_SUITE_P(Resolution, PosixDosLinks, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("ComponentWalk") : std::string("Openat2");
                         });

}  // namespace
}  // namespace koldar
