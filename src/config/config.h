// VENTIS.INI: the switches of [ventis], the [koldar] default qualifiers, the
// rule lists and the implicit rules.
#ifndef KOLDAR_CONFIG_CONFIG_H_
#define KOLDAR_CONFIG_CONFIG_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/command_text.h"
#include "config/ini.h"

namespace koldar {

// Empties the rule lists and the implicit rules (and clears the switches).
void config_reset();
// Reads VENTIS.INI from the current directory, else from the host working
// directory when no DOS path names it, else beside the program
// (program_path is the program's DOS path, argv[0]); a missing file is not
// an error. [koldar] lines go into command_text().
void config_load(const char* program_path);
// The file the last config_load read (its full DOS path, or the host path
// of one on no drive), or "" when it found none.
const std::string& config_file_read();

// The [ventis] switches; the driver copies them into its run settings.
struct ConfigSwitches {
  std::uint16_t debug_mode = 0;      // DEBUG ON
  std::uint16_t internal_unsfx = 0;  // INTERNAL_UNSFX ENABLE
};
const ConfigSwitches& config_switches();

struct SwitchDef {
  const char* key_name;
  std::uint8_t enabled;
};

// The rule lists: 0 not_copy, 1 copy_only, 2 copy_exec, 3 exec.
constexpr int RULE_LIST_COUNT = 4;
constexpr int RULE_POOL_SIZE = 30;
// Longest pattern and value text a rule takes (its 80-byte fields).
constexpr std::size_t RULE_TEXT_MAX = 79;

struct RulePattern {
  RulePattern* next;
  std::string pattern_text;
  std::string compiled;  // the name pattern in the matcher's compiled form
  std::string value_text;
};

constexpr int IMPLICIT_RULE_LIMIT = 10;
constexpr std::size_t IMPLICIT_EXTENSION_MAX = 5;
constexpr std::size_t IMPLICIT_TEMPLATE_MAX = 128;

struct ImplicitRule {
  std::string extension;         // as written, without a dot
  std::string command_template;  // begins with the blank that replaced its quote
};
struct ImplicitRuleTable {
  std::array<ImplicitRule, IMPLICIT_RULE_LIMIT> rules;
  int count = 0;
};
const ImplicitRuleTable& implicit_rule_table();

// The section handlers of the program's section table.
int ventis_section(IniReader* reader, int argument);
int koldar_section(IniReader* reader, int argument);
int rule_list_section(IniReader* reader, int list);
int implicit_rules_section(IniReader* reader, int argument);

// Appends every line that begins with "/" (cut at "#", trailing white space
// removed) to text, up to the next section line (given back) or the end of
// the file: 1 at a section line, 0 at the end.
int qualifier_lines_read(IniReader* reader, CommandText* text);
int ventis_keys_read(IniReader* reader, std::uint16_t* debug_mode, SwitchDef* switches, int count);

// A new entry of the shared pool, not yet on a list; null when the pool is
// exhausted or a text does not fit its field.
RulePattern* rule_pattern_new(std::string_view pattern, std::string_view value);
// 1 with the value text of the first entry of the list whose pattern matches
// name, else 0.
int rule_list_find(int list, const char* name, std::string* value);
// The first entry of a list (null when it is empty).
const RulePattern* rule_list_head(int list);

// 1 with the extension and the template of an implicit rule line, else 0.
int implicit_rule_parse(std::string_view line, std::string* extension, std::string* command_template);

}  // namespace koldar

#endif  // KOLDAR_CONFIG_CONFIG_H_
