// The look-ahead: archives handed in are decoded on worker threads and taken
// back in any order; an archive that changed after it was read is decoded
// anew; dropped and waiting work goes away with its bytes; the bounds hold.
#include "expand/lookahead.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expand/lzh/test_util.h"
#include "expand/writer/recording_writer_test_util.h"
#include "expand/zip/reader.h"
#include "expand/zip/test_util.h"
#include "platform/console.h"
#include "testing/temp_drives.h"

namespace koldar {
namespace {

std::string zip_of(const std::string& name, const std::string& data) {
  zip_testing::ZipMember m;
  m.name = name;
  m.packed = zip_testing::raw_deflate(data);
  m.method = 8;
  m.crc = zip_testing::crc_of(data);
  m.size = data.size();
  return zip_testing::build_zip({m});
}

std::string data_of(int n) {
  std::string data;
  for (int i = 0; data.size() < static_cast<std::size_t>(20000 + 1000 * n); ++i) data += std::to_string(i * n) + " ";
  return data;
}

// What the expander does with C:\Z<n>.ZIP: its console and the files of D:.
struct Expanded {
  int exit_code = -1;
  std::string console;
};

Expanded pkunzip(const std::string& archive) {
  Expanded result;
  console_set_sink([&](ConsoleStream, std::string_view text) { result.console += text; });
  result.exit_code = expander_main("PKUNZIP", {"PKUNZIP", archive, "D:\\"});
  console_set_sink({});
  return result;
}

TEST(Lookahead, PassesTakenInAnyOrderAreTheArchivesExpanded) {
  testing::TempDrives drives("CD");
  constexpr int COUNT = 24;
  for (int n = 0; n < COUNT; ++n) drives.write_file('C', "z" + std::to_string(n) + ".zip", zip_of("M" + std::to_string(n) + ".TXT", data_of(n)));
  {
    Lookahead lookahead(4, 64 << 20);
    set_expander_lookahead(&lookahead);
    int submitted = 0;
    for (int n = 0; n < COUNT; ++n) {
      const std::string name = "z" + std::to_string(n) + ".zip";
      if (lookahead.submit(read_zip, "C:\\Z" + std::to_string(n) + ".ZIP", drives.read_file('C', name).size(),
                           ARCHIVE_NAMES_AUTO) == Lookahead::SUBMITTED)
        ++submitted;
    }
    // Four waiting per worker at most.
    EXPECT_EQ(submitted, 16);
    EXPECT_EQ(lookahead.waiting(), 16u);
    // Taken from the back: whatever waits is taken back or awaited.
    for (int n = COUNT - 1; n >= 0; --n) {
      const Expanded run = pkunzip("C:\\Z" + std::to_string(n) + ".ZIP");
      EXPECT_EQ(run.exit_code, 0) << run.console;
      EXPECT_EQ(drives.read_file('D', "m" + std::to_string(n) + ".txt"), data_of(n));
    }
    EXPECT_EQ(lookahead.waiting(), 0u);
    set_expander_lookahead(nullptr);
  }
}

TEST(Lookahead, AnArchiveChangedAfterItWasReadIsDecodedAsItIsNow) {
  testing::TempDrives drives("CD");
  const std::string ahead = zip_of("A.TXT", "as read ahead\r\n");
  drives.write_file('C', "z.zip", ahead);
  Lookahead lookahead(2, 64 << 20);
  set_expander_lookahead(&lookahead);
  ASSERT_EQ(lookahead.submit(read_zip, "C:\\Z.ZIP", ahead.size(), ARCHIVE_NAMES_AUTO), Lookahead::SUBMITTED);
  lookahead.wait_decoded();
  // The same size, other bytes: only the bytes tell.
  drives.write_file('C', "z.zip", zip_of("A.TXT", "as it is now!\r\n"));
  const Expanded run = pkunzip("C:\\Z.ZIP");
  EXPECT_EQ(run.exit_code, 0) << run.console;
  EXPECT_EQ(drives.read_file('D', "a.txt"), "as it is now!\r\n");
  set_expander_lookahead(nullptr);
}

TEST(Lookahead, BoundsRefusalsAndDroppedWork) {
  testing::TempDrives drives("C");
  const std::string big = zip_testing::build_zip({zip_testing::stored_member("BIG.TXT", std::string(3000, 'b'))});
  const std::string small = zip_of("S.TXT", "small");
  drives.write_file('C', "big.zip", big);
  drives.write_file('C', "small.zip", small);
  Lookahead lookahead(1, 4096);
  // Larger than a quarter of what may be held: never taken in.
  EXPECT_EQ(lookahead.submit(read_zip, "C:\\BIG.ZIP", big.size(), ARCHIVE_NAMES_AUTO), Lookahead::REFUSED);
  // A file that is not there, or no longer of the size listed, is not
  // decoded ahead: the run decodes it in its turn.
  EXPECT_EQ(lookahead.submit(read_zip, "C:\\NONE.ZIP", 100, ARCHIVE_NAMES_AUTO), Lookahead::SUBMITTED);
  EXPECT_EQ(lookahead.submit(read_zip, "C:\\BIG.ZIP", 100, ARCHIVE_NAMES_AUTO), Lookahead::SUBMITTED);
  lookahead.wait_decoded();
  EXPECT_EQ(lookahead.take(read_zip, "C:\\NONE.ZIP", ARCHIVE_NAMES_AUTO), nullptr);
  EXPECT_EQ(lookahead.take(read_zip, "C:\\BIG.ZIP", ARCHIVE_NAMES_AUTO), nullptr);
  EXPECT_EQ(lookahead.submit(read_zip, "C:\\SMALL.ZIP", small.size(), ARCHIVE_NAMES_AUTO), Lookahead::SUBMITTED);
  EXPECT_EQ(lookahead.submit(read_zip, "C:\\SMALL.ZIP", small.size(), ARCHIVE_NAMES_AUTO), Lookahead::REFUSED);
  lookahead.drop_all();
  EXPECT_EQ(lookahead.waiting(), 0u);
  EXPECT_EQ(lookahead.take(read_zip, "C:\\SMALL.ZIP", ARCHIVE_NAMES_AUTO), nullptr);
  // Dropped work gave its bytes back: the next archive fits again.
  for (int i = 0; i < 100; ++i) {
    ASSERT_NE(lookahead.submit(read_zip, "C:\\SMALL.ZIP", small.size(), ARCHIVE_NAMES_AUTO), Lookahead::REFUSED);
    std::shared_ptr<Prefetched> taken = lookahead.take(read_zip, "C:\\SMALL.ZIP", ARCHIVE_NAMES_AUTO);
    if (taken != nullptr) {
      EXPECT_TRUE(taken->pass.complete);
    }
  }
}

TEST(Lookahead, JobsFromTheEnvironment) {
  struct Row {
    const char* value;
    int jobs;
  };
  const Row rows[] = {{"1", 1}, {"8", 8}, {"256", 256}, {"0", 0}, {"257", 0}, {"x", 0}, {"4x", 0}, {"-2", 0}};
  for (const Row& row : rows) {
    setenv("VENTIS_JOBS", row.value, 1);
    std::string error;
    EXPECT_EQ(jobs_from_environment(&error), row.jobs) << row.value;
    if (row.jobs == 0) {
      EXPECT_EQ(error, "VENTIS_JOBS=" + std::string(row.value) + ": not a number of decoders from 1 to 256");
    }
  }
  unsetenv("VENTIS_JOBS");
  std::string error;
  EXPECT_GE(jobs_from_environment(&error), 1);
}

}  // namespace
}  // namespace koldar
