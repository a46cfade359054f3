#include "expand/writer/member_writer.h"

#include "platform/sjis.h"

namespace koldar {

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
