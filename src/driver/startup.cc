#include "driver/startup.h"

#include <algorithm>
#include <string>

#include "base/messages.h"
#include "driver/help.h"
#include "qualifier/selection.h"

namespace koldar {

const Keyword CONF_KEYWORDS[6] = {
    {"MKDIR", CONF_MKDIR}, {"EXEC", CONF_EXEC}, {"ABORT", CONF_ABORT},
    {"OVER", CONF_OVER},   {"DISK", CONF_DISK}, {"ALL", CONF_KINDS},
};

namespace {

// Every message of the run carries the program's name.
constexpr const char* FACILITY = PROGRAM_NAME;

// A switch either follows its qualifier both ways (/X on, /NOX off) or is
// only ever switched on: the /NO form of a presence-only qualifier leaves it
// as it was.
struct SwitchRule {
  const char* name;
  bool RunConfig::*field;
  bool negatable;
};

constexpr SwitchRule SWITCH_RULES[] = {
    {"COPY", &RunConfig::copy, true},         {"IGNORE", &RunConfig::ignore, false},
    {"INFOMATIONS", &RunConfig::info, false}, {"RECURSE", &RunConfig::recurse, true},
    {"EMPTY", &RunConfig::empty, false},      {"DOC", &RunConfig::doc, true},
    {"EXEC", &RunConfig::exec, false},        {"UNSFX", &RunConfig::unsfx, false},
    {"TOTAL", &RunConfig::total, true},       {"GTOTAL", &RunConfig::gtotal, true},
};

void apply_switch(const SwitchRule& rule, RunConfig* config) {
  StatusCode status = qual_present(rule.name);
  if (status == STS_PRESENT) config->*rule.field = true;
  if (status == STS_NEGATED && rule.negatable) config->*rule.field = false;
}

}  // namespace

QualifierDef* koldar_qualifier_table() {
  static QualifierDef table[22] = {};
  static bool filled = false;
  if (!filled) {
    std::copy(std::begin(KOLDAR_QUALIFIERS), std::end(KOLDAR_QUALIFIERS), table);
    filled = true;
  }
  return table;
}

int parse_conf(RunConfig* config) {
  RunConfig& run = *config;
  if (qual_present("CONF") != STS_PRESENT) {
    run.conf_ask = static_cast<std::int16_t>(run.conf_ask & CONF_KINDS);
    return 1;
  }
  run.conf_given = true;
  StatusCode status = STS_NORMAL;
  do {
    std::string value;
    status = qual_value("CONF", &value);
    if (status != STS_NORMAL && status != STS_COMMA && status != STS_CONCAT && status != STS_DEFAULTED) {
      msg_report(status, FACILITY, 0);
      return 0;
    }
    int index = 0;
    int negated = 0;
    int matched = keyword_match(CONF_KEYWORDS, 6, value.c_str(), &index, &negated);
    if (matched != 1) {
      msg_report(static_cast<std::uint16_t>(matched), FACILITY, 0);
      return 0;
    }
    const auto bits = static_cast<std::int16_t>(CONF_KEYWORDS[index].value);
    run.conf_ask = static_cast<std::int16_t>(negated != 0 ? run.conf_ask & ~bits : run.conf_ask | bits);
  } while (status == STS_COMMA || status == STS_CONCAT);
  run.conf_ask = static_cast<std::int16_t>(run.conf_ask & CONF_KINDS);
  return 1;
}

int collect_qualifiers(RunConfig* config) {
  RunConfig& run = *config;
  StatusCode quiet = qual_present("QUIET");
  if (quiet == STS_PRESENT) run.quiet = true;
  if (quiet == STS_NEGATED) run.quiet = false;
  // The banner comes before anything else is reported.
  if (run.quiet) print_banner();

  // The selection library keeps its switches as 16-bit words.
  std::int16_t sort_switch = run.sort_switch ? 1 : 0;
  std::int16_t since_given = run.since_given ? 1 : 0;
  std::int16_t before_given = run.before_given ? 1 : 0;
  const int selected = qual_selection(&sort_switch, &run.sort_keys, &since_given, &run.since, &before_given,
                                      &run.before, &run.exclusion_count, run.exclusions, FACILITY);
  run.sort_switch = sort_switch != 0;
  run.since_given = since_given == 1;
  run.before_given = before_given == 1;
  if (selected == 0) return 0;

  if (qual_present("MKDIR") == STS_PRESENT) run.mkdir = true;
  if (parse_conf(config) == 0) return 0;
  for (const SwitchRule& rule : SWITCH_RULES) apply_switch(rule, &run);

  if (run.exec && run.unsfx) {
    msg_report(STS_IGNORE, FACILITY, 2, "/UNSFX", "/EXEC");
    msg_report(STS_ASSUMED, FACILITY, 1, "/EXEC");
    run.unsfx = false;
  }
  return 1;
}

int collect_paths(RunConfig* config) {
  RunConfig& run = *config;
  if (qual_path_list("INPUT", &run.source_count, run.sources, SOURCES_MAX, FACILITY) == 0) return 0;
  if (run.source_count == 0) {
    msg_report(STS_NOPARAM, FACILITY, 0);
    return 0;
  }
  // A target that cannot be converted ends the run: going on with the root
  // of the current drive would expand everything where nobody asked for it.
  if (qual_path_list("OUTPUT", &run.target_count, run.targets, 1, FACILITY) == 0) return 0;
  if (run.target_count == 0) {
    run.target_count = 1;
    run.targets[0] = PathSpec{};
    run.targets[0].path = "\\";
  }
  run.target_path = run.targets[0].path;
  return 1;
}

}  // namespace koldar
