#include "expand/writer/member_writer.h"

#include <algorithm>
#include <array>

#include "expand/codec/archive_input.h"
#include "platform/sjis.h"

namespace koldar {

namespace {

constexpr std::uint8_t CONTROL_Z = 0x1A;
constexpr std::uint64_t XMODEM_BLOCK = 128;

bool transfer_padding(const std::uint8_t* bytes, std::size_t count, std::uint64_t size) {
  if (!std::all_of(bytes, bytes + count, [](std::uint8_t b) { return b == CONTROL_Z; })) return false;
  return count == 1 || (count < XMODEM_BLOCK && size % XMODEM_BLOCK == 0);
}

void note_bytes_after(MemberWriter& writer, std::uint64_t count, std::uint64_t size) {
  writer.problem(PROBLEM_NOTE, nullptr, size - count,
                 std::to_string(count) + " bytes after the end of the archive are no part of it");
}

}  // namespace

void note_bytes_after_end(MemberWriter& writer, const std::uint8_t* bytes, std::size_t count, std::uint64_t size) {
  if (count > 0 && !transfer_padding(bytes, count, size)) note_bytes_after(writer, count, size);
}

void note_bytes_after_end(MemberWriter& writer, ArchiveInput& input, std::uint64_t end) {
  const std::uint64_t size = input.size();
  if (end >= size) return;
  const std::uint64_t count = size - end;
  // Only fewer bytes than a block can be padding.
  std::array<std::uint8_t, XMODEM_BLOCK> tail{};
  if (count < XMODEM_BLOCK && input.read_exact(end, tail.data(), static_cast<std::size_t>(count)))
    note_bytes_after_end(writer, tail.data(), static_cast<std::size_t>(count), size);
  else
    note_bytes_after(writer, count, size);
}

std::vector<NameComponent> split_member_name(std::string_view stored, bool utf8) {
  std::vector<NameComponent> parts;
  NameComponent current;
  current.utf8 = utf8;
  for (std::size_t i = 0; i < stored.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(stored[i]);
    if (!utf8 && sjis_char_length(stored, i) == 2) {
      current.bytes += stored.substr(i, 2);
      ++i;
      continue;
    }
    if (c == '/' || c == '\\') {
      parts.push_back(current);
      current.bytes.clear();
      continue;
    }
    current.bytes += static_cast<char>(c);
  }
  parts.push_back(current);
  return parts;
}

void set_member_name(MemberInfo* member, std::string_view stored, NameMark mark, ArchiveNames names) {
  member->stored_name = archive_name_utf8(stored, mark, names);
  member->stored_name_utf8 = true;
  member->path = split_member_name(member->stored_name, true);
}

}  // namespace koldar
