// The member headers of LZH and LZS archives, levels 0 to 3: one header
// read from the archive, checked (the level 0/1 checksum, the level 2/3
// header CRC, every size against the header's own length) and turned into
// the member's description for the writer.
#ifndef KOLDAR_EXPAND_LZH_HEADER_H_
#define KOLDAR_EXPAND_LZH_HEADER_H_

#include <cstdint>
#include <string>

#include "expand/codec/archive_input.h"
#include "expand/writer/member_writer.h"

namespace koldar {

// The most header bytes (base and extended headers together) one member
// may have; a longer header is taken for damage.
constexpr std::uint64_t LZH_HEADER_LIMIT = 1u << 20;

enum LzhHeaderStatus : int {
  LZH_HEADER_OK = 0,
  LZH_HEADER_END = 1,      // the end byte 00, or the exact end of the file
  LZH_HEADER_DAMAGED = 2,  // *problem says what is wrong, at *problem_offset
  LZH_HEADER_NONE = 3,     // bytes that are neither a header nor the end (*problem says so)
};

struct LzhHeader {
  int level = 0;
  std::string method;               // the five bytes, "-lh5-"
  std::uint64_t packed_size = 0;    // of the data alone
  std::uint64_t original_size = 0;
  std::uint16_t crc = 0;            // CRC-16/ARC of the unpacked data
  std::uint64_t data_offset = 0;    // where the packed data begin
  bool has_unix_mode = false;
  std::uint16_t unix_mode = 0;
  char os = 0;                      // the system that wrote it ('M' MS-DOS, 'm' MacLHa, 'K' OS-9/68k, ...); 0 at level 0
  std::string comment;              // Amiga LhA, levels 0/1: what follows a NUL in the name field
  std::string file_name;            // the name field as stored (its last part), before it is read as UTF-8
  bool file_name_utf16 = false;     // the name came from extended header 0x44 instead
  MemberInfo info;                  // number, offset, names, kind, size, stamp, attributes
};

// Reads the header at offset of member number. On LZH_HEADER_DAMAGED,
// header->info holds the number, the offset and whatever name could be
// read, for the problem line.
// Names are read by the rule of archive_names.h with the setting names.
LzhHeaderStatus read_lzh_header(ArchiveInput& input, std::uint64_t offset, std::uint32_t number, LzhHeader* header,
                                std::string* problem, std::uint64_t* problem_offset,
                                ArchiveNames names = ARCHIVE_NAMES_AUTO);

}  // namespace koldar

#endif  // KOLDAR_EXPAND_LZH_HEADER_H_
