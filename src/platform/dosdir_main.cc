// dosdir [PATH]: lists a DOS directory as the program sees it, with the
// host name behind every alias, so a user can find the DOS name of any
// host file.
#include <cstring>
#include <string>

#include "platform/console.h"
#include "platform/dos.h"
#include "platform/dos_names.h"
#include "platform/program_support.h"
#include "platform/sjis.h"

namespace koldar {
namespace {

std::string attribute_letters(std::uint8_t attrib) {
  static constexpr struct {
    std::uint8_t bit;
    char letter;
  } LETTERS[] = {{ATTR_READONLY, 'R'}, {ATTR_HIDDEN, 'H'}, {ATTR_SYSTEM, 'S'}, {ATTR_DIRECTORY, 'D'}, {ATTR_ARCHIVE, 'A'}};
  std::string text;
  for (const auto& row : LETTERS) text += (attrib & row.bit) ? row.letter : '-';
  return text;
}

// The search specification: a directory lists all its entries, anything
// else is taken as a name or pattern.
std::string search_spec(const std::string& path) {
  if (path.empty()) return "*.*";
  std::uint8_t attrib = 0;
  if (sjis_ends_with_any(path, "\\/:")) return path + "*.*";
  if (dos()->get_attributes(path.c_str(), &attrib) == DOSERR_NONE && (attrib & ATTR_DIRECTORY)) return path + "\\*.*";
  return path;
}

std::string directory_part(const std::string& spec) {
  std::size_t cut = 0;
  for (std::size_t i = 0; i < spec.size();) {
    std::size_t length = sjis_char_length(spec, i);
    if (length == 1 && (spec[i] == '\\' || spec[i] == '/' || spec[i] == ':')) cut = i + 1;
    i += length;
  }
  return spec.substr(0, cut);
}

int list(const std::string& path) {
  std::string spec = search_spec(path);
  std::string directory = directory_part(spec);
  char canonical[128];
  std::string shown = directory.empty() ? "." : directory;
  if (dos()->true_name(shown.c_str(), canonical) != DOSERR_NONE) {
    console_printf(CON_ERR, "dosdir: %s: path not found\n", path.c_str());
    return 1;
  }
  console_printf(CON_OUT, " Directory of %s\n\n", canonical);
  FindRecord record;
  int error = dos()->find_first(spec.c_str(), ATTR_ALL & ~ATTR_VOLUME, &record);
  if (error == DOSERR_PATH_NOT_FOUND || error == DOSERR_INVALID_DRIVE) {
    console_printf(CON_ERR, "dosdir: %s: path not found\n", path.c_str());
    return 1;
  }
  unsigned files = 0, directories = 0;
  std::uint64_t bytes = 0;
  for (; error == DOSERR_NONE; error = dos()->find_next(&record)) {
    std::string name = record.name;
    std::string base = name, extension;
    std::size_t dot = name.find('.');
    if (dot != std::string::npos && dot != 0) {
      base = name.substr(0, dot);
      extension = name.substr(dot + 1);
    }
    std::string size = (record.attrib & ATTR_DIRECTORY) ? "<DIR>" : std::to_string(record.size);
    console_printf(CON_OUT, "%-8s %-3s %10s  %04d-%02d-%02d  %02d:%02d:%02d  %s", base.c_str(), extension.c_str(),
                   size.c_str(), (record.date >> 9) + 1980, (record.date >> 5) & 0x0F, record.date & 0x1F,
                   record.time >> 11, (record.time >> 5) & 0x3F, (record.time & 0x1F) * 2,
                   attribute_letters(record.attrib).c_str());
    std::string host;
    if (name != "." && name != ".." && dos()->host_name_of((directory + name).c_str(), &host) == DOSERR_NONE &&
        !host.empty() && dos_candidate_of_host(host, false) != name && dos_candidate_of_host(host, true) != name) {
      console_write(CON_OUT, "  ");
      console_write_host(CON_OUT, host);
    }
    console_write(CON_OUT, "\n");
    if (record.attrib & ATTR_DIRECTORY) {
      ++directories;
    } else {
      ++files;
      bytes += record.size;
    }
  }
  if (files == 0 && directories == 0) {
    console_write(CON_OUT, "File not found\n");
    return 1;
  }
  console_printf(CON_OUT, "%10u file(s) %14llu bytes\n%10u dir(s)\n", files, static_cast<unsigned long long>(bytes),
                 directories);
  return 0;
}

}  // namespace
}  // namespace koldar

int main(int argc, char** argv) {
  if (!koldar::start_program(argv[0], "dosdir: ")) return 1;
  if (argc > 2) {
    koldar::console_write(koldar::CON_ERR, "usage: dosdir [PATH]\n");
    return 1;
  }
  return koldar::list(argc == 2 ? koldar::console_argument(argv[1]) : std::string());
}
