#include "qualifier/cmdline.h"

#include "base/messages.h"
#include "base/status.h"
#include "config/config.h"
#include "config/ini.h"
#include "platform/sjis.h"

namespace koldar {

std::string program_base_name(std::string_view program_path) {
  std::size_t name_start = 0;
  for (std::size_t i = 0; i < program_path.size();) {
    std::size_t length = sjis_char_length(program_path, i);
    char c = program_path[i];
    if (length == 1 && (c == '\\' || c == '/' || (c == ':' && i == 1))) name_start = i + 1;
    i += length;
  }
  std::string_view name = program_path.substr(name_start);
  std::size_t end = 0;
  for (std::size_t i = 0; i < name.size();) {
    std::size_t length = sjis_char_length(name, i);
    if (length == 1 && name[i] == '.') break;
    if (i + length > 8) break;
    i += length;
    end = i;
  }
  return std::string(name.substr(0, end));
}

int response_file_read(const char* base_name, const char* file_name, CommandText* text) {
  IniReader reader;
  if (!ini_open(&reader, file_name, "r")) {
    msg_report(STS_NOTOPEND, base_name, 1, file_name);
    return 0;
  }
  reader.facility = base_name;
  std::string_view base(base_name);
  bool in_section = false, skipping = false, take = false;
  std::string line;
  while (!take && ini_read_line(&reader, &line)) {
    if (ini_is_section_line(&reader, line)) {
      in_section = true;
      skipping = !ini_prefix_equal(std::string_view(line).substr(1), base);
      take = !skipping;
    } else if (!in_section) {
      ini_push_back(&reader, line);
      take = true;
    }
  }
  if (take) qualifier_lines_read(&reader, text);
  ini_close(&reader);
  return 1;
}

int cmdline_build(int argc, const char* const* argv, CommandText* text) {
  std::string base = argc > 0 ? program_base_name(argv[0]) : std::string();
  cmdline_append(text, "");
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] == '@') {
      if (!response_file_read(base.c_str(), argv[i] + 1, text)) return 0;
    } else {
      cmdline_append(text, argv[i]);
    }
  }
  if (text->overflow) {
    msg_report(STS_OVER, "KOLDAR", 0);
    return 0;
  }
  return 1;
}

}  // namespace koldar
