#include "config/config.h"

#include "base/token.h"
#include "dosfs/paths.h"
#include "dosfs/pattern.h"
#include "platform/sjis.h"

namespace koldar {

namespace {

struct RuleLists {
  std::array<RulePattern, RULE_POOL_SIZE> pool{};
  int pattern_count = 0;
  std::array<RulePattern*, RULE_LIST_COUNT> heads{};
  std::array<RulePattern*, RULE_LIST_COUNT> tails{};
};

RuleLists& rule_lists() {
  static RuleLists lists;
  return lists;
}

ImplicitRuleTable& implicit_rules() {
  static ImplicitRuleTable table;
  return table;
}

ConfigSwitches& switches() {
  static ConfigSwitches value;
  return value;
}

constexpr int SWITCH_COUNT = 1;
SwitchDef* switch_table() {
  static SwitchDef table[SWITCH_COUNT] = {{"INTERNAL_UNSFX", 0}};
  return table;
}

constexpr SectionDef SECTION_TABLE[] = {
    {"ventis", ventis_section, -1},
    {"koldar", koldar_section, -1},
    {"not_copy", rule_list_section, 0},
    {"copy_only", rule_list_section, 1},
    {"copy_exec", rule_list_section, 2},
    {"exec", rule_list_section, 3},
    {"implicit_rules", implicit_rules_section, -1},
};
constexpr int SECTION_ROWS = sizeof SECTION_TABLE / sizeof SECTION_TABLE[0];

// The shared loop of the section handlers: 2 with a line of the section,
// 1 after giving back the next section line, 0 at the end of the file.
int section_line(IniReader* reader, std::string* line) {
  if (!ini_read_line(reader, line)) return 0;
  if (ini_is_section_line(reader, *line)) {
    ini_push_back(reader, *line);
    return 1;
  }
  return 2;
}

// Only the file name of a pattern counts; a pattern naming an existing
// directory becomes that directory's "*.*". When the full path cannot be
// formed (too long for a path), the name part of the pattern as written is
// used: its directory part would be ignored anyway.
void compile_rule_pattern(const std::string& pattern, std::string* compiled) {
  std::string spec;
  if (!full_path_spec(pattern, &spec)) spec = pattern;
  name_pattern_prepare(&spec, compiled);
}

std::string_view without_comment(std::string_view line) { return line.substr(0, ini_comment_start(line)); }

}  // namespace

const ConfigSwitches& config_switches() { return switches(); }
const ImplicitRuleTable& implicit_rule_table() { return implicit_rules(); }

void config_reset() {
  RuleLists& lists = rule_lists();
  lists.pattern_count = 0;
  lists.heads.fill(nullptr);
  lists.tails.fill(nullptr);
  implicit_rules().count = 0;
  switches() = ConfigSwitches{};
  for (int i = 0; i < SWITCH_COUNT; ++i) switch_table()[i].enabled = 0;
}

std::string& loaded_file() {
  static std::string name;
  return name;
}

void config_load(const char* program_path) { ini_load(program_path, SECTION_TABLE, SECTION_ROWS, &loaded_file()); }

const std::string& config_file_read() { return loaded_file(); }

int ventis_section(IniReader* reader, int) {
  switches().internal_unsfx = 0;
  int result = ventis_keys_read(reader, &switches().debug_mode, switch_table(), SWITCH_COUNT);
  if (switch_table()[0].enabled) switches().internal_unsfx = 1;
  return result;
}

int ventis_keys_read(IniReader* reader, std::uint16_t* debug_mode, SwitchDef* switch_defs, int count) {
  std::string line, key, value;
  for (;;) {
    int kind = section_line(reader, &line);
    if (kind != 2) return kind;
    ini_split(line, &key, &value);
    if (key == "DEBUG") *debug_mode = value == "ON" ? 1 : 0;
    for (int i = 0; i < count; ++i)
      if (key == switch_defs[i].key_name) switch_defs[i].enabled = value == "ENABLE" ? 1 : 0;
  }
}

int koldar_section(IniReader* reader, int) { return qualifier_lines_read(reader, &command_text()); }

int qualifier_lines_read(IniReader* reader, CommandText* text) {
  std::string line;
  for (;;) {
    int kind = section_line(reader, &line);
    if (kind != 2) return kind;
    if (line.empty() || line[0] != '/') continue;
    std::string_view item = without_comment(line);
    while (!item.empty() && ini_is_space(item.back())) item.remove_suffix(1);
    std::size_t before = text->text.size();
    cmdline_append(text, item);
    if (text->text.size() == before) ini_debug_line(reader, "command text full, line ignored", item);
  }
}

RulePattern* rule_pattern_new(std::string_view pattern, std::string_view value) {
  RuleLists& lists = rule_lists();
  if (lists.pattern_count >= RULE_POOL_SIZE) return nullptr;
  if (pattern.size() > RULE_TEXT_MAX || value.size() > RULE_TEXT_MAX) return nullptr;
  RulePattern& entry = lists.pool[static_cast<std::size_t>(lists.pattern_count)];
  entry.next = nullptr;
  entry.pattern_text.assign(pattern);
  entry.value_text.assign(value);
  entry.compiled.clear();
  compile_rule_pattern(entry.pattern_text, &entry.compiled);
  ++lists.pattern_count;
  return &entry;
}

int rule_list_section(IniReader* reader, int list) {
  std::string line, pattern, value;
  for (;;) {
    int kind = section_line(reader, &line);
    if (kind != 2) return kind;
    if (list < 0 || list >= RULE_LIST_COUNT) continue;
    ini_split(without_comment(line), &pattern, &value);
    if (pattern.empty()) {
      // An empty pattern would name the current directory and so match
      // every file.
      ini_debug_line(reader, "rule without a pattern ignored", line);
      continue;
    }
    if (pattern.size() > RULE_TEXT_MAX) {
      ini_debug_line(reader, "pattern longer than 79 characters ignored", line);
      continue;
    }
    if (value.size() > RULE_TEXT_MAX) {
      ini_debug_line(reader, "value longer than 79 characters ignored", line);
      continue;
    }
    RulePattern* entry = rule_pattern_new(pattern, value);
    if (entry == nullptr) return 0;
    RuleLists& lists = rule_lists();
    std::size_t index = static_cast<std::size_t>(list);
    if (lists.tails[index] == nullptr)
      lists.heads[index] = entry;
    else
      lists.tails[index]->next = entry;
    lists.tails[index] = entry;
  }
}

const RulePattern* rule_list_head(int list) {
  if (list < 0 || list >= RULE_LIST_COUNT) return nullptr;
  return rule_lists().heads[static_cast<std::size_t>(list)];
}

int rule_list_find(int list, const char* name, std::string* value) {
  for (const RulePattern* entry = rule_list_head(list); entry != nullptr; entry = entry->next) {
    if (pattern_match(name, entry->compiled) == 1) {
      value->assign(entry->value_text);
      return 1;
    }
  }
  return 0;
}

int implicit_rule_parse(std::string_view line, std::string* extension, std::string* command_template) {
  extension->clear();
  command_template->clear();
  std::string copy(line.substr(0, std::min(line.find('\0'), line.size())));
  char delimiter = '\0';
  extension->assign(next_token(copy.data(), " \t", &delimiter, nullptr));
  if (delimiter == '\0') return 0;
  std::string words;
  for (;;) {
    char* word = next_token(nullptr, " \t", &delimiter, nullptr);
    if (word == nullptr) break;
    if (*word != '\0') {
      if (!words.empty()) words.push_back(' ');
      words.append(word);
    }
    if (delimiter == '\0') break;
  }
  if (words.empty() || words[0] != '"') return 0;
  std::size_t close = words.find('"', 1);
  if (close == std::string::npos) return 0;
  command_template->assign(" ");
  command_template->append(words, 1, close - 1);
  return 1;
}

int implicit_rules_section(IniReader* reader, int) {
  std::string line, extension, command_template;
  for (;;) {
    int kind = section_line(reader, &line);
    if (kind != 2) return kind;
    if (!implicit_rule_parse(without_comment(line), &extension, &command_template)) continue;
    ImplicitRuleTable& table = implicit_rules();
    if (table.count >= IMPLICIT_RULE_LIMIT) return 1;
    if (extension.size() > IMPLICIT_EXTENSION_MAX) {
      ini_debug_line(reader, "extension longer than 5 characters ignored", line);
      continue;
    }
    if (command_template.size() > IMPLICIT_TEMPLATE_MAX) {
      ini_debug_line(reader, "template longer than 128 characters ignored", line);
      continue;
    }
    table.rules[static_cast<std::size_t>(table.count)] = ImplicitRule{extension, command_template};
    ++table.count;
  }
}

}  // namespace koldar
