// The example VENTIS.INI installed with koldar (samples/VENTIS.INI), run
// for real: its PAK rule by our own PKUNPAK, its ARJ, RAR and ZOO rules by
// the Debian tools they name, over small archives made here. A rule whose
// tool is not installed is not tried, with one line saying so.
#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "expand/codec/codec.h"
#include "platform/sjis.h"
#include "testing/archive_bytes.h"
#include "testing/host_files.h"
#include "testing/host_tool.h"
#include "testing/temp_drives.h"

namespace koldar {
namespace {

using testing::put_le16;
using testing::put_le32;

const std::string EXAMPLE = std::string(KOLDAR_SOURCE_DIR) + "/samples/VENTIS.INI";
constexpr std::uint16_t DOS_TIME = 12 << 11;                    // 12:00:00
constexpr std::uint16_t DOS_DATE = (21 << 9) | (1 << 5) | 1;    // 2001-01-01

struct Member {
  std::string name;
  std::string data;
};

std::uint32_t crc32_of(const std::string& s) {
  return crc32_zip(0, reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

// A RAR 4 archive of stored members:
//   marker    52 61 72 21 1A 07 00
//   block     +0 CRC (low half of the CRC-32 of the bytes from +2 on)
//             +2 type (73 archive, 74 file, 7B end)  +3 flags  +5 size
//   archive   +7 six reserved bytes
//   file      +7 packed size  +11 size  +15 host (0 MS-DOS)  +16 CRC-32
//             +20 DOS time, date  +24 version 20  +25 method 30 (stored)
//             +26 name length  +28 attributes  +32 name, then the data
std::string rar_archive(const std::vector<Member>& members) {
  auto block = [](const std::string& body) {
    std::string out;
    put_le16(out, crc32_of(body) & 0xFFFF);
    return out + body;
  };
  std::string out("Rar!\x1A\x07\x00", 7);
  std::string main("\x73", 1);
  put_le16(main, 0);
  put_le16(main, 13);
  main += std::string(6, '\0');
  out += block(main);
  for (const Member& m : members) {
    std::string file("\x74", 1);
    put_le16(file, 0x8000);  // a data area follows the block
    put_le16(file, static_cast<std::uint32_t>(32 + m.name.size()));
    put_le32(file, static_cast<std::uint32_t>(m.data.size()));
    put_le32(file, static_cast<std::uint32_t>(m.data.size()));
    file += '\0';
    put_le32(file, crc32_of(m.data));
    put_le16(file, DOS_TIME);
    put_le16(file, DOS_DATE);
    file += "\x14\x30";
    put_le16(file, static_cast<std::uint32_t>(m.name.size()));
    put_le32(file, 0x20);
    out += block(file + m.name) + m.data;
  }
  std::string end("\x7B", 1);
  put_le16(end, 0x4000);
  put_le16(end, 7);
  return out + block(end);
}

// A ZOO archive of stored members, with entries of the first kind:
//   header  +0 "ZOO 2.10 Archive." 1A, zeros to 20  +20 tag DC A7 C4 FD
//           +24 first entry (34)  +28 its negation  +32 version 1, 0
//   entry   +0 tag  +4 kind 1  +5 method 0  +6 next entry  +10 data
//           +14 DOS date, time  +18 CRC-16 (ARC's)  +20 size  +24 packed
//           +28 version 1, 0  +30 deleted 0  +31 structure 0
//           +32 comment 0  +36 its length 0  +38 name, zeros to 13
//   the chain ends at an entry whose next entry is 0.
std::string zoo_archive(const std::vector<Member>& members) {
  constexpr std::uint32_t TAG = 0xFDC4A7DC;
  constexpr std::uint32_t ENTRY_SIZE = 51;
  std::string out("ZOO 2.10 Archive.\x1A", 18);
  out.resize(20, '\0');
  put_le32(out, TAG);
  put_le32(out, 34);
  put_le32(out, static_cast<std::uint32_t>(-34));
  out += "\x01\x00";
  out.resize(34, '\0');
  for (const Member& m : members) {
    const std::uint32_t data_at = static_cast<std::uint32_t>(out.size()) + ENTRY_SIZE;
    put_le32(out, TAG);
    out += std::string("\x01\x00", 2);
    put_le32(out, data_at + static_cast<std::uint32_t>(m.data.size()));
    put_le32(out, data_at);
    put_le16(out, DOS_DATE);
    put_le16(out, DOS_TIME);
    put_le16(out, crc16_arc(0, reinterpret_cast<const std::uint8_t*>(m.data.data()), m.data.size()));
    put_le32(out, static_cast<std::uint32_t>(m.data.size()));
    put_le32(out, static_cast<std::uint32_t>(m.data.size()));
    out += std::string("\x01\x00\x00\x00", 4);
    put_le32(out, 0);
    put_le16(out, 0);
    out += m.name;
    out.resize(data_at, '\0');
    out += m.data;
  }
  put_le32(out, TAG);
  out += std::string("\x01\x00", 2);
  return out + std::string(ENTRY_SIZE - 6, '\0');
}

bool installed(const std::string& tool) {
  return testing::run_host_tool({"sh", "-c", "command -v " + tool}).exit_code == 0;
}

std::string lower_case(std::string name) {
  for (char& c : name) c = ascii_lower(c);
  return name;
}

TEST(ExampleVentisIni, ItsRulesExpandTheirArchives) {
  testing::TempDrives drives("CD");
  const std::string c = drives.host_root('C');
  testing::write_host(c + "/VENTIS.INI", testing::read_host(EXAMPLE));
  const std::vector<Member> members = {{"ONE.TXT", "first\r\n"}, {"TWO.TXT", "second\r\n"}};
  struct Row {
    const char* extension;
    const char* tool;  // the program the test needs, and its Debian package
    const char* package;
  } rows[] = {
      {"PAK", "arc", "arc"},  // arc only makes the archive: PKUNPAK is ours
      {"ARJ", "arj", "arj"},
      {"RAR", "unrar-free", "unrar-free"},
      {"ZOO", "unar", "unar"},
  };
  std::vector<std::string> tried;
  for (const Row& row : rows) {
    if (!installed(row.tool)) {
      std::cout << "example VENTIS.INI: the " << row.extension << " rule is not tried: " << row.tool
                << " is not installed (Debian package " << row.package << ")\n";
      continue;
    }
    const std::string dir = c + "/" + row.extension;
    const std::string archive = dir + "/A." + row.extension;
    for (const Member& m : members) drives.write_file('C', std::string(row.extension) + "/" + m.name, m.data);
    const std::string ext = row.extension;
    if (ext == "RAR") {
      testing::write_host(archive, rar_archive(members));
    } else if (ext == "ZOO") {
      testing::write_host(archive, zoo_archive(members));
    } else {
      // arc makes the PAK (a plain ARC archive is one), arj the ARJ.
      ASSERT_EQ(testing::run_host_tool({row.tool, "a", archive, "ONE.TXT", "TWO.TXT"}, dir).exit_code, 0) << ext;
    }
    std::remove((dir + "/ONE.TXT").c_str());
    std::remove((dir + "/TWO.TXT").c_str());
    tried.push_back(ext);
  }
  const testing::ProgramResult run = testing::run_program(
      "koldar", {"/NOQUIET", "/GTOTAL", "C:\\", "D:\\"},
      {"VENTIS_DRIVES=C=" + c + ";D=" + drives.host_root('D'), "VENTIS_CONSOLE=sjis"}, "", c);
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  for (const std::string& ext : tried) {
    SCOPED_TRACE(ext);
    const std::string out = drives.host_root('D') + "/" + lower_case(ext);  // made by koldar
    // PKUNPAK makes names the way koldar does (lower case); the host tools
    // keep them as the archive holds them.
    for (const Member& m : members) {
      const std::string name = ext == "PAK" ? lower_case(m.name) : m.name;
      EXPECT_EQ(testing::read_host(out + "/" + name), m.data) << name;
    }
  }
  // Every archive counted as converted; the VENTIS.INI beside them is not.
  const std::string n = std::to_string(tried.size());
  EXPECT_NE(run.out.find(std::to_string(tried.size() + 1) + " ディレクトリィをサーチし、" +
                         std::to_string(tried.size() + 1) + " ファイル中　" + n + " ファイルを変換しました。\n"),
            std::string::npos)
      << run.out;
}

}  // namespace
}  // namespace koldar
