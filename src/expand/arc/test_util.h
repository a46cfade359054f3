// Helpers of the ARC and PAK tests: host tools run without a shell, files
// read whole, and archives assembled byte by byte.
#ifndef KOLDAR_EXPAND_ARC_TEST_UTIL_H_
#define KOLDAR_EXPAND_ARC_TEST_UTIL_H_

#include <cstdint>
#include <string>
#include <vector>

#include "testing/archive_bytes.h"
#include "testing/host_tool.h"

namespace koldar::arc_test {

using HostRun = testing::ProgramResult;

// Runs a host program found along PATH, in cwd, with standard input from
// /dev/null, and collects its standard output (standard error is dropped).
inline HostRun run_host(const std::vector<std::string>& args, const std::string& cwd = "") {
  return testing::run_host_tool(args, cwd);
}

using testing::put_le16;
using testing::put_le32;

// One member: header (29 bytes, 25 for method 1) and packed data.
inline std::string arc_member(int method, const std::string& name, const std::string& packed, std::uint32_t size,
                              std::uint16_t crc, std::uint16_t date = 0x5A21, std::uint16_t time = 0x6000) {
  std::string s;
  s += '\x1A';
  s += static_cast<char>(method);
  std::string field = name.substr(0, 13);
  field.resize(13, '\0');
  s += field;
  put_le32(s, static_cast<std::uint32_t>(packed.size()));
  put_le16(s, date);
  put_le16(s, time);
  put_le16(s, crc);
  if (method != 1) put_le32(s, size);
  return s + packed;
}

// A PAK record: FE type file# length data.
inline std::string pak_record(int type, unsigned file, const std::string& data) {
  std::string s = "\xFE";
  s += static_cast<char>(type);
  put_le16(s, file);
  put_le32(s, static_cast<std::uint32_t>(data.size()));
  return s + data;
}

}  // namespace koldar::arc_test

#endif  // KOLDAR_EXPAND_ARC_TEST_UTIL_H_
