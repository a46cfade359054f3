#include "platform/line_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "testing/host_files.h"
#include "testing/scratch_dir.h"

namespace koldar {
namespace {

using testing::read_host;
using testing::write_host;

TEST(LineFile, WholeLinesIntoANewFileOnly) {
  testing::ScratchDir dir("line-file");
  LineFile file;
  std::string error;
  ASSERT_TRUE(line_file_open(dir / "report.jsonl", &file, &error)) << error;
  EXPECT_TRUE(line_file_write(&file, "{\"a\":1}", &error));
  EXPECT_TRUE(line_file_write(&file, "", &error));
  EXPECT_TRUE(line_file_write(&file, "{\"b\":2}", &error));
  line_file_close(&file);
  EXPECT_EQ(read_host(dir / "report.jsonl"), "{\"a\":1}\n\n{\"b\":2}\n");

  // An earlier report is never written over or added to.
  EXPECT_FALSE(line_file_open(dir / "report.jsonl", &file, &error));
  EXPECT_EQ(error, "exists already (a report is never written over a file; remove it or name another)");
  EXPECT_EQ(read_host(dir / "report.jsonl"), "{\"a\":1}\n\n{\"b\":2}\n");
  ASSERT_EQ(symlink("nowhere", (dir / "dangling").c_str()), 0);
  EXPECT_FALSE(line_file_open(dir / "dangling", &file, &error));
  EXPECT_EQ(error, "exists already as a link to nothing");
  EXPECT_FALSE(line_file_open(dir.path(), &file, &error));
  EXPECT_FALSE(line_file_open(dir / "missing/report.jsonl", &file, &error));
  EXPECT_EQ(error, "cannot be created (No such file or directory)");
  EXPECT_FALSE(line_file_open("", &file, &error));
}

// A pipe (as /dev/fd/N names it, or a shell's process substitution) is
// written into; a reader that went away ends the report, not the process.
TEST(LineFile, APipeAndAReaderThatWentAway) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  LineFile file;
  std::string error;
  ASSERT_TRUE(line_file_open("/dev/fd/" + std::to_string(ends[1]), &file, &error)) << error;
  EXPECT_FALSE(file.regular);
  EXPECT_TRUE(line_file_write(&file, "one", &error));
  char buffer[16] = {};
  EXPECT_EQ(read(ends[0], buffer, sizeof buffer), 4);
  EXPECT_EQ(std::string(buffer, 4), "one\n");
  close(ends[0]);
  EXPECT_FALSE(line_file_write(&file, "two", &error));
  EXPECT_EQ(error, "Broken pipe");
  EXPECT_FALSE(line_file_write(&file, "three", &error));
  sigset_t pending;
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
  line_file_close(&file);
  close(ends[1]);
}

// A file system that takes only part of a line (here the file size limit
// of the process, which cuts a write short as a full disk does): the part
// goes again and the file ends with the last whole line.
TEST(LineFile, APartOfALineIsNeverLeft) {
  testing::ScratchDir dir("line-file");
  const std::string path = dir / "report.jsonl";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{100, 100};
    setrlimit(RLIMIT_FSIZE, &limit);
    LineFile file;
    std::string error;
    if (!line_file_open(path, &file, &error)) _exit(10);
    const std::string line(29, 'x');  // 30 bytes with its newline
    for (int i = 0; i < 3; ++i)
      if (!line_file_write(&file, line, &error)) _exit(11);
    if (line_file_write(&file, line, &error)) _exit(12);
    if (error != "File too large") _exit(13);
    if (line_file_write(&file, "short", &error)) _exit(14);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string line = std::string(29, 'x') + "\n";
  EXPECT_EQ(read_host(path), line + line + line);
}

}  // namespace
}  // namespace koldar
