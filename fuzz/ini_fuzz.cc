// Feeds arbitrary bytes to the configuration reader and the section
// handlers: once as they are, through the line reader, the key/value split,
// the implicit rule parser and the response-file reader, and once as a whole
// VENTIS.INI through config_load. For the second run, bytes that the pattern
// language rejects by ending the program (control characters, escapes, sets
// after the first column) are replaced, so the run reaches the rule lists
// instead of stopping in a fatal pattern message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "config/config.h"
#include "config/ini.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "qualifier/cmdline.h"

namespace {

koldar::Dos* host() {
  static std::unique_ptr<koldar::Dos> instance = [] {
    char root_template[] = "/tmp/ini_fuzz.XXXXXX";
    const char* root = mkdtemp(root_template);
    if (root == nullptr) std::abort();
    koldar::PosixDosOptions options;
    options.drives.push_back({2, root, std::nullopt});
    options.host_cwd = root;
    auto dos = koldar::new_posix_dos(options);
    koldar::set_dos(dos.get());
    koldar::console_set_sink([](koldar::ConsoleStream, std::string_view) {});
    return dos;
  }();
  return instance.get();
}

void write_file(const char* path, const std::string& content) {
  int handle = -1;
  if (host()->create(path, 0, &handle) != koldar::DOSERR_NONE) std::abort();
  std::size_t done = 0;
  host()->write(handle, content.data(), content.size(), &done);
  host()->close(handle);
}

std::string without_fatal_patterns(const std::string& data) {
  std::string text = data;
  bool line_start = true;
  for (char& c : text) {
    unsigned char byte = static_cast<unsigned char>(c);
    bool keep_control = c == '\n' || c == '\t';
    if ((byte < 0x20 && !keep_control) || c == '\'' || (c == '[' && !line_start)) c = '_';
    line_start = c == '\n';
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  host();
  const std::string input(reinterpret_cast<const char*>(data), size);

  write_file("C:\\F.INI", input);
  koldar::IniReader reader;
  if (koldar::ini_open(&reader, "C:\\F.INI", "r") == 1) {
    std::string line, key, value, extension, command_template;
    bool pushed = false;
    while (koldar::ini_read_line(&reader, &line) == 1) {
      if (line.size() > koldar::INI_LINE_MAX) std::abort();
      koldar::ini_split(line, &key, &value);
      koldar::implicit_rule_parse(line, &extension, &command_template);
      if (koldar::ini_is_section_line(&reader, line) && !pushed) {
        koldar::ini_push_back(&reader, line);
        pushed = true;
      } else {
        pushed = false;
      }
    }
    koldar::ini_close(&reader);
  }
  koldar::CommandText text;
  koldar::response_file_read("KOLDAR", "C:\\F.INI", &text);
  if (text.text.size() > koldar::COMMAND_TEXT_LIMIT) std::abort();

  write_file("C:\\VENTIS.INI", without_fatal_patterns(input));
  koldar::config_reset();
  koldar::command_text() = koldar::CommandText{};
  koldar::config_load("C:\\KOLDAR");
  if (koldar::command_text().text.size() > koldar::COMMAND_TEXT_LIMIT) std::abort();
  std::string found;
  for (int list = 0; list < koldar::RULE_LIST_COUNT; ++list) koldar::rule_list_find(list, "README.TXT", &found);
  const koldar::ImplicitRuleTable& rules = koldar::implicit_rule_table();
  if (rules.count > koldar::IMPLICIT_RULE_LIMIT) std::abort();
  for (int i = 0; i < rules.count; ++i) {
    const koldar::ImplicitRule& rule = rules.rules[static_cast<std::size_t>(i)];
    if (rule.extension.size() > koldar::IMPLICIT_EXTENSION_MAX ||
        rule.command_template.size() > koldar::IMPLICIT_TEMPLATE_MAX)
      std::abort();
  }
  return 0;
}
