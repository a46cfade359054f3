#include "expand/codec/archive_input.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/temp_drives.h"

namespace koldar {
namespace {

// Reads of every size at every kind of place (inside the window, across
// its end, larger than it, at the end of the file) give the file's bytes,
// whole except at the end of the file.
TEST(DosArchiveInput, ReadsThroughTheWindowGiveTheFilesBytes) {
  testing::TempDrives drives("C");
  std::string content(300000, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 131 + i / 977) & 0xFF);
  drives.write_file('C', "a.bin", content);
  DosArchiveInput input;
  ASSERT_EQ(input.open("C:\\A.BIN"), DOSERR_NONE);
  EXPECT_EQ(input.size(), content.size());
  const struct {
    std::uint64_t offset;
    std::size_t count;
  } reads[] = {{0, 10},      {5, 20},          {65530, 20},  {70000, 100000}, {299990, 10}, {299995, 100},
               {100, 65536}, {200000, 65535},  {1, 1},       {65536, 1},      {299999, 1},  {300000, 5},
               {131072, 3},  {131000, 131072}, {64, 200000}};
  for (const auto& read : reads) {
    std::string got(read.count, '\0');
    const std::ptrdiff_t n = input.read_at(read.offset, got.data(), got.size());
    const std::size_t expected =
        read.offset >= content.size() ? 0 : std::min<std::size_t>(read.count, content.size() - read.offset);
    ASSERT_EQ(n, static_cast<std::ptrdiff_t>(expected)) << read.offset << " " << read.count;
    EXPECT_EQ(got.substr(0, expected), content.substr(std::min<std::size_t>(read.offset, content.size()), expected))
        << read.offset << " " << read.count;
  }
  char byte = 0;
  EXPECT_FALSE(input.read_exact(content.size(), &byte, 1));
}

}  // namespace
}  // namespace koldar
