#include "expand/lzh/macbinary.h"

#include <gtest/gtest.h>

#include <string>

#include "expand/lzh/test_util.h"

namespace koldar {
namespace {

constexpr std::uint32_t STAMP = 3061195200u;  // 2001-01-01 12:00 in Macintosh seconds
constexpr std::int64_t LOCAL = 978350400;      // the same, in seconds since 1970

void put_be16(std::string& s, std::size_t at, std::uint32_t v) {
  s[at] = static_cast<char>(v >> 8);
  s[at + 1] = static_cast<char>(v & 0xFF);
}

// A MacBinary II header: versions 129 and the CRC-16/XMODEM of bytes 0-123.
std::string version_two(std::string header) {
  header[101] = '\x20';  // Finder flags, low byte
  header[122] = static_cast<char>(129);
  header[123] = static_cast<char>(129);
  std::uint32_t crc = 0;
  for (int i = 0; i < 124; ++i) {
    crc ^= std::uint32_t(static_cast<unsigned char>(header[i])) << 8;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? ((crc << 1) ^ 0x1021) & 0xFFFF : (crc << 1) & 0xFFFF;
  }
  put_be16(header, 124, crc);
  return header;
}

TEST(MacBinaryHeader, EveryCheckHolds) {
  const std::string data(200, 'd');
  const std::string file = testing::macbinary_file("Name", data, std::string(10, 'r'), STAMP);
  const std::string header = file.substr(0, 128);
  const std::uint64_t size = file.size();  // 128 + 256 + 128
  std::string two = version_two(header);
  std::string two_bad_crc = two;
  two_bad_crc[124] = static_cast<char>(two_bad_crc[124] ^ 1);
  std::string two_comment = two;
  put_be16(two_comment, 99, 5);  // a Get Info comment would follow the forks
  two_comment = version_two(two_comment);
  auto changed = [&header](std::size_t at, char value) {
    std::string h = header;
    h[at] = value;
    return h;
  };
  struct Case {
    const char* what;
    std::string header;
    std::string name;
    std::uint64_t size;
    std::optional<std::int64_t> local;
    bool macbinary;
  } cases[] = {
      {"MacBinary I", header, "Name", size, LOCAL, true},
      {"the resource fork unpadded", header, "Name", 128 + 256 + 10, LOCAL, true},
      {"no stamp to compare", header, "Name", size, std::nullopt, true},
      {"stamps 14 hours apart", header, "Name", size, LOCAL + 14 * 3600, true},
      {"MacBinary II", two, "Name", size, LOCAL, true},
      {"MacBinary II, CRC wrong", two_bad_crc, "Name", size, LOCAL, false},
      {"MacBinary II with a comment", two_comment, "Name", size, LOCAL, false},
      {"another name", header, "Nama", size, LOCAL, false},
      {"a longer name", header, "Names", size, LOCAL, false},
      {"old version byte", changed(0, 1), "Name", size, LOCAL, false},
      {"byte 74", changed(74, 1), "Name", size, LOCAL, false},
      {"byte 82", changed(82, 1), "Name", size, LOCAL, false},
      {"bytes after the name", changed(10, 'x'), "Name", size, LOCAL, false},
      {"name length 0", changed(1, 0), "", size, LOCAL, false},
      {"name length 64", changed(1, 64), std::string(64, 'N'), size, LOCAL, false},
      {"data fork of 2 GiB", changed(83, '\x80'), "Name", size, LOCAL, false},
      {"a size the forks do not make", header, "Name", size + 1, LOCAL, false},
      {"the data fork cut short", header, "Name", 128 + 200, LOCAL, false},
      {"stamps a day apart", header, "Name", size, LOCAL + 86400, false},
      {"a stamp before 1970", changed(95, 0), "Name", size, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MacBinary mac;
    EXPECT_EQ(macbinary_header(reinterpret_cast<const std::uint8_t*>(c.header.data()), c.name, c.size, c.local, &mac),
              c.macbinary);
    if (!c.macbinary) continue;
    EXPECT_EQ(mac.data_offset, 128u);
    EXPECT_EQ(mac.data_length, 200u);
    EXPECT_EQ(mac.resource_offset, 128u + 256u);
    EXPECT_EQ(mac.resource_length, 10u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(mac.finder_info.data()), 10),
              std::string("TEXTttxt\x01", 9) + (c.header[122] ? '\x20' : '\0'));
  }
}

}  // namespace
}  // namespace koldar
