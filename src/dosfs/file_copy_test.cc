#include "dosfs/file_copy.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <csignal>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dos.h"
#include "platform/dos_wrapper.h"
#include "testing/temp_drives.h"

namespace koldar {
namespace {

using koldar::testing::TempDrives;

enum Fault : int { FAULT_NONE, FAULT_SHORT_WRITE, FAULT_WRITE_ERROR, FAULT_CLOSE, FAULT_READ, FAULT_STAMP };

// The real host layer with one fault: writes to the destination stop short
// after a budget, or its close, a read or setting its stamp fails.
class FaultyDos : public DosWrapper {
 public:
  FaultyDos(Dos* inner, Fault fault) : DosWrapper(inner), fault_(fault) {}
  std::size_t write_budget = 50000;

  int create_unnamed(const char* p, std::uint8_t a, int* h) override {
    int result = inner()->create_unnamed(p, a, h);
    if (result == DOSERR_NONE) created_.insert(*h);
    return result;
  }
  int read(int h, void* b, std::size_t c, std::size_t* d) override {
    if (fault_ == FAULT_READ && reads_++ > 0) {
      *d = 0;
      return DOSERR_READ_FAULT;
    }
    return inner()->read(h, b, c, d);
  }
  int write(int h, const void* b, std::size_t c, std::size_t* d) override {
    if (created_.count(h) != 0 && (fault_ == FAULT_SHORT_WRITE || fault_ == FAULT_WRITE_ERROR) && c > write_budget) {
      std::size_t put = 0;
      int result = inner()->write(h, b, write_budget, &put);
      write_budget = 0;
      *d = put;
      return fault_ == FAULT_WRITE_ERROR ? DOSERR_DISK_FULL : result;  // a full disk takes what fits
    }
    if (created_.count(h) != 0) write_budget -= c;
    return inner()->write(h, b, c, d);
  }
  int close(int h) override {
    int result = inner()->close(h);
    if (created_.erase(h) != 0 && fault_ == FAULT_CLOSE) return DOSERR_WRITE_FAULT;
    return result;
  }
  int set_file_time(int h, std::uint16_t t, std::uint16_t d) override {
    if (fault_ == FAULT_STAMP) return DOSERR_ACCESS_DENIED;
    return inner()->set_file_time(h, t, d);
  }

 private:
  Fault fault_;
  std::set<int> created_;
  int reads_ = 0;
};

std::string pattern_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

struct stat host_stat(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st;
}

class FileCopyTest : public ::testing::Test {
 protected:
  void put_source(const std::string& name, const std::string& content, mode_t mode) {
    drives_.write_file('C', name, content);
    std::string host = drives_.host_root('C') + "/" + name;
    chmod(host.c_str(), mode);
    utimbuf times{SOURCE_TIME, SOURCE_TIME};
    utime(host.c_str(), &times);
  }
  static constexpr std::time_t SOURCE_TIME = 1234567890;  // an even second
  TempDrives drives_{"CD"};
};

TEST_F(FileCopyTest, CopiesContentStampAndPermissions) {
  struct Row {
    std::size_t size;
    mode_t mode;
    std::string existing;  // what the destination held before
  };
  const Row rows[] = {
      {0, 0644, ""},
      {1, 0600, ""},
      {FILE_COPY_BLOCK, 0755, ""},
      {3 * FILE_COPY_BLOCK + 17, 0751, ""},
      {100, 0444, ""},
      {100, 0644, pattern_bytes(5 * FILE_COPY_BLOCK)},  // longer: cut to the source's length
  };
  for (const Row& row : rows) {
    std::string content = pattern_bytes(row.size);
    put_source("SRC.BIN", content, row.mode);
    if (!row.existing.empty()) drives_.write_file('D', "dst.bin", row.existing);
    ASSERT_EQ(file_copy_stamped("C:\\SRC.BIN", "D:\\DST.BIN"), 1) << row.size;
    std::string host = drives_.host_root('D') + "/dst.bin";
    EXPECT_EQ(drives_.read_file('D', "dst.bin"), content) << row.size;
    struct stat st = host_stat(host);
    EXPECT_EQ(st.st_mtime, SOURCE_TIME) << row.size;
    EXPECT_EQ(st.st_mode & 0777, row.mode) << row.size;
    chmod(host.c_str(), 0644);
    unlink(host.c_str());
  }
}

// Under a host name the copy takes the source's name as it is; the entry
// of that host name is the one kept or replaced, and a file under the
// alias's own name is another file, never touched.
TEST_F(FileCopyTest, UnderAHostName) {
  put_source("Read Me First.txt", "read me", 0640);
  drives_.write_file('D', "readme~1.txt", "another file");
  drives_.restart();
  const HostEntryName host{"Read Me First.txt", true, true, true};
  std::string made, why;
  ASSERT_EQ(file_copy_stamped_host_named("C:\\README~1.TXT", "D:\\", host, &made, &why), 1) << why;
  EXPECT_EQ(made, "D:\\README~2.TXT");
  const std::string copy = drives_.host_root('D') + "/Read Me First.txt";
  EXPECT_EQ(drives_.read_file('D', "Read Me First.txt"), "read me");
  EXPECT_EQ(host_stat(copy).st_mtime, SOURCE_TIME);
  EXPECT_EQ(host_stat(copy).st_mode & 0777, 0640u);
  EXPECT_EQ(drives_.read_file('D', "readme~1.txt"), "another file");
  // Again: the copy there is the copy.
  ASSERT_EQ(file_copy_stamped_host_named("C:\\README~1.TXT", "D:\\", host, &made, &why), 1) << why;
  EXPECT_EQ(made, "D:\\README~2.TXT");
  // A changed source replaces it; a read-only copy is never replaced.
  put_source("Read Me First.txt", "read me again", 0640);
  ASSERT_EQ(file_copy_stamped_host_named("C:\\README~1.TXT", "D:\\", host, &made, &why), 1) << why;
  EXPECT_EQ(drives_.read_file('D', "Read Me First.txt"), "read me again");
  chmod(copy.c_str(), 0444);
  put_source("Read Me First.txt", "a third text", 0640);
  EXPECT_EQ(file_copy_stamped_host_named("C:\\README~1.TXT", "D:\\", host, &made, &why), 0);
  EXPECT_EQ(why, "what is there cannot be replaced (access denied: read-only)");
  EXPECT_EQ(drives_.read_file('D', "Read Me First.txt"), "read me again");
  // A name longer than the host takes is said to be.
  const HostEntryName too_long{std::string(256, 'n'), true, true, true};
  EXPECT_EQ(file_copy_stamped_host_named("C:\\README~1.TXT", "D:\\", too_long, &made, &why), 0);
  EXPECT_EQ(why, "it cannot be created (path not found or too long)");
  EXPECT_EQ(drives_.read_file('D', "readme~1.txt"), "another file");
}

TEST_F(FileCopyTest, LeavesNoDestinationOnFailure) {
  put_source("SRC.BIN", pattern_bytes(3 * FILE_COPY_BLOCK), 0644);
  const Fault faults[] = {FAULT_SHORT_WRITE, FAULT_WRITE_ERROR, FAULT_CLOSE, FAULT_READ, FAULT_STAMP};
  for (Fault fault : faults) {
    FaultyDos faulty(drives_.dos(), fault);
    Dos* previous = set_dos(&faulty);
    int result = file_copy_stamped("C:\\SRC.BIN", "D:\\DST.BIN");
    set_dos(previous);
    EXPECT_EQ(result, 0) << fault;
    EXPECT_FALSE(drives_.exists('D', "dst.bin")) << fault;
  }
  EXPECT_EQ(drives_.read_file('C', "SRC.BIN"), pattern_bytes(3 * FILE_COPY_BLOCK));
}

// A real short write: the kernel takes what fits under the file size
// limit and then refuses, as a full disk does.
TEST_F(FileCopyTest, AWriteCutShortByTheSystemIsAFailure) {
  put_source("SRC.BIN", pattern_bytes(3 * FILE_COPY_BLOCK), 0644);
  pid_t pid = fork();
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{FILE_COPY_BLOCK + 1000, FILE_COPY_BLOCK + 1000};
    setrlimit(RLIMIT_FSIZE, &limit);
    int result = file_copy_stamped("C:\\SRC.BIN", "D:\\DST.BIN");
    _exit(result == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(drives_.exists('D', "dst.bin"));
}

// A second copy over what an earlier one made (a second run over the same
// tree) finds the copy there: it is not written again, so a read-only copy
// does not make the second run fail. Anything else in its place is
// rewritten.
TEST_F(FileCopyTest, AnEarlierCopyIsTheCopy) {
  const std::string content = pattern_bytes(2 * FILE_COPY_BLOCK + 5);
  const std::string host = drives_.host_root('D') + "/dst.bin";
  struct Row {
    const char* name;
    mode_t mode;
    std::time_t destination_time;  // of the destination before the second copy
    std::size_t flipped;           // a byte changed in the destination, or npos
    bool rewritten;
  };
  const Row rows[] = {
      {"read-only copy", 0444, SOURCE_TIME, std::string::npos, false},
      {"writable copy", 0644, SOURCE_TIME, std::string::npos, false},
      {"same bytes, other time", 0644, SOURCE_TIME + 60, std::string::npos, true},
      {"one byte differs in the last block", 0644, SOURCE_TIME, 2 * FILE_COPY_BLOCK + 3, true},
      {"one byte differs in the first block", 0644, SOURCE_TIME, 0, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    put_source("SRC.BIN", content, row.mode);
    ASSERT_EQ(file_copy_stamped("C:\\SRC.BIN", "D:\\DST.BIN"), 1);
    if (row.flipped != std::string::npos || row.destination_time != SOURCE_TIME) {
      std::string changed = content;
      if (row.flipped != std::string::npos) changed[row.flipped] = static_cast<char>(changed[row.flipped] ^ 1);
      drives_.write_file('D', "dst.bin", changed);
      utimbuf times{row.destination_time, row.destination_time};
      utime(host.c_str(), &times);
    }
    const struct stat before = host_stat(host);
    EXPECT_EQ(file_copy_stamped("C:\\SRC.BIN", "D:\\DST.BIN"), 1);
    EXPECT_EQ(drives_.read_file('D', "dst.bin"), content);
    const struct stat after = host_stat(host);
    EXPECT_EQ(after.st_mtime, SOURCE_TIME);
    EXPECT_EQ(after.st_mode & 0777, row.mode);
    // A file left as it was is the same file with its change time; a
    // rewrite is a new file in its place.
    const bool untouched = after.st_ino == before.st_ino && after.st_ctim.tv_sec == before.st_ctim.tv_sec &&
                           after.st_ctim.tv_nsec == before.st_ctim.tv_nsec;
    EXPECT_EQ(untouched, !row.rewritten);
    chmod(host.c_str(), 0644);
    unlink(host.c_str());
  }
}

TEST_F(FileCopyTest, SaysWhyACopyFailed) {
  put_source("SRC.BIN", "new text", 0644);
  drives_.write_file('D', "old.bin", "old text");
  chmod((drives_.host_root('D') + "/old.bin").c_str(), 0444);
  const struct {
    const char* source;
    const char* destination;
    std::string why;
  } rows[] = {
      {"C:\\MISSING.BIN", "D:\\DST.BIN", "the source cannot be opened (not found)"},
      {"C:\\SRC.BIN", "D:\\NODIR\\DST.BIN", "it cannot be created (path not found or too long)"},
      {"C:\\SRC.BIN", "D:\\OLD.BIN", "what is there cannot be replaced (access denied: read-only)"},
      {"C:\\SRC.BIN", "C:\\SRC.BIN", "it is the source itself"},
  };
  for (const auto& row : rows) {
    std::string why = "stale";
    EXPECT_EQ(file_copy_stamped(row.source, row.destination, &why), 0) << row.destination;
    EXPECT_EQ(why, row.why) << row.destination;
  }
  EXPECT_EQ(drives_.read_file('D', "old.bin"), "old text");
}

TEST_F(FileCopyTest, RefusesWhatCannotBeCopied) {
  put_source("SRC.BIN", "keep me", 0644);
  struct Row {
    const char* source;
    const char* destination;
    const char* host_destination;  // must not exist afterwards ("" to skip)
  };
  const Row rows[] = {
      {"C:\\MISSING.BIN", "D:\\DST.BIN", "dst.bin"},
      {"C:\\SRC.BIN", "D:\\NODIR\\DST.BIN", "nodir"},
      {"C:\\SRC.BIN", "c:\\src.bin", ""},
      {"C:\\SRC.BIN", "C:\\.\\SRC.BIN", ""},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(file_copy_stamped(row.source, row.destination), 0) << row.destination;
    if (*row.host_destination != '\0') {
      EXPECT_FALSE(drives_.exists('D', row.host_destination)) << row.destination;
    }
  }
  EXPECT_EQ(drives_.read_file('C', "SRC.BIN"), "keep me");
}

}  // namespace
}  // namespace koldar
