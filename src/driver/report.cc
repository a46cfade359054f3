/*
 * Builds a run's report as JSON text, one object at a time, and hands each finished line to the
 * report file. report_open comes first, because the other report_ functions return at once while
 * report->open is false. Each of them fills a JsonFields, takes its text with done() and passes it
 * to write_line, which clears open when a write fails and so silences the calls after it.
 * Shift-JIS and host strings go through sjis_json or host_json, both ending in json_string, which
 * does the escaping. report_file and report_directory_refused also add to counters in RunReport,
 * which report_totals writes out at the end.
 */
#include "driver/report.h"

#include <cstdio>
#include <ctime>

#include "base/command_text.h"
#include "base/messages.h"
#include "config/config.h"
#include "driver/actions.h"
#include "driver/help.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/sjis.h"

namespace koldar {

namespace {

// The length of the valid UTF-8 sequence at text[i], or 0.
std::size_t utf8_length(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char c = byte(i);
  if (c < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  // C0 and C1 are left out because they could only start overlong forms: C0 80 would be a second
  // spelling of U+0000.
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    // E0 80 80 to E0 9F BF would be overlong forms of code points that fit in two bytes.
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    if (c == 0xF0) low = 0x90;
    // F4 8F BF BF is U+10FFFF, the last code point, so a second byte of 90 or more is out of
    // range.
    if (c == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // The size test has to come first: it stops the evaluation before byte(i + 1) can read past the
  // end of a sequence cut short.
  if (i + length > text.size() || byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k)
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  return length;
}

std::string from_sjis(std::string_view sjis) {
  std::string utf8;
  sjis_to_utf8(sjis, &utf8);
  return utf8;
}

std::string from_host(std::string_view host) {
  return dos()->host_names_sjis() ? from_sjis(host) : std::string(host);
}

// The program's Shift-JIS text, a host text and a member's name as JSON
// strings.
std::string sjis_json(std::string_view sjis) { return json_string(from_sjis(sjis)); }
std::string host_json(std::string_view host) { return json_string(from_host(host)); }

// The members of a line, comma-separated, as they are added.
class JsonFields {
 public:
  // Puts value in as it stands, so it must already be valid JSON; key is not escaped either. An
  // empty text_ marks the first member, which brings the opening brace. For example, number("a",
  // 1) then flag("b", true) leaves {"a":1,"b":true without its closing brace.
  JsonFields& raw(const char* key, const std::string& value) {
    text_ += text_.empty() ? "{\"" : ",\"";
    text_ += key;
    text_ += "\":";
    text_ += value;
    return *this;
  }
  JsonFields& text(const char* key, std::string_view sjis) { return raw(key, sjis_json(sjis)); }
  JsonFields& number(const char* key, long long value) { return raw(key, std::to_string(value)); }
  JsonFields& flag(const char* key, bool value) { return raw(key, value ? "true" : "false"); }
  // The fixed six decimals keep a decimal point even in whole values, so JSON parsers that tell
  // integers from floats see a float: 1500000000 ns becomes 1.500000.
  JsonFields& seconds(const char* key, std::int64_t ns) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.6f", static_cast<double>(ns) / 1e9);
    return raw(key, buffer);
  }
  // Adds the closing brace to a copy and leaves text_ open.
  std::string done() const { return text_.empty() ? "{}" : text_ + "}"; }

 private:
  std::string text_;
};

// item turns one element into finished JSON text, which is joined without further escaping. The
// size test works because out holds just the bracket until the first element is in; an empty list
// gives [].
template <typename List, typename Item>
std::string json_array(const List& items, Item item) {
  std::string out = "[";
  for (const auto& element : items) {
    if (out.size() > 1) out += ',';
    out += item(element);
  }
  return out + "]";
}

std::string sjis_lines(const std::vector<std::string>& lines) { return json_array(lines, sjis_json); }

// Pads with zeros, so year 1995, month 3, day 7 gives "1995-03-07", quotes included.
std::string date_text(const DateValue& date) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04u-%02u-%02u", static_cast<unsigned>(date.year),
                static_cast<unsigned>(date.month), static_cast<unsigned>(date.day));
  return json_string(buffer);
}

const char* kind_name(int kind) {
  switch (kind) {
    case TARGET_COPY: return "copy";
    case TARGET_COPY_EXEC: return "copy_exec";
    case TARGET_EXEC: return "exec";
    case TARGET_EXTRACT: return "extract";
    case TARGET_RULE: return "rule";
    default: return "skip";
  }
}

// Indexed directly by MemberResult::fate, so the order must follow the FATE_ values.
constexpr const char* FATE_NAMES[] = {"written", "kept", "refused"};

// The name is converted from Shift-JIS unless name_utf8 says it is UTF-8 already. A size appears
// just for written members, so a reader has to treat that key as optional.
std::string member_json(const MemberResult& member) {
  JsonFields fields;
  fields.number("number", member.number);
  fields.raw("name", member.name_utf8 ? json_string(member.name) : sjis_json(member.name));
  fields.raw("fate", json_string(FATE_NAMES[member.fate]));
  if (member.fate == FATE_WRITTEN) fields.number("size", static_cast<long long>(member.size));
  fields.raw("lines", sjis_lines(member.lines));
  return fields.done();
}

// Names come out in the order of KINDS, whatever order they were given in. No bits set gives [],
// and a bit without an entry here is passed over.
std::string conf_kinds(std::int16_t bits) {
  static constexpr struct {
    std::int16_t bit;
    const char* name;
  } KINDS[] = {{CONF_MKDIR, "MKDIR"}, {CONF_EXEC, "EXEC"}, {CONF_ABORT, "ABORT"}, {CONF_OVER, "OVER"},
               {CONF_DISK, "DISK"}};
  std::vector<const char*> names;
  for (const auto& kind : KINDS)
    if (bits & kind.bit) names.push_back(kind.name);
  return json_array(names, [](const char* name) { return json_string(name); });
}

void write_line(RunReport* report, const std::string& line) {
  if (!report->open) return;
  std::string why;
  if (line_file_write(&report->file, line, &why)) return;
  msg_refusal(PROGRAM_NAME, "VENTIS_REPORT", "the report file takes no more lines (" + why + "); it ends there");
  // With open cleared, later calls return before building a line, so the message above is not
  // repeated.
  report->open = false;
}

}  // namespace

// A monotonic reading has no calendar meaning; only the difference of two readings is useful. That
// is why report_run takes the start date from std::time instead.
std::int64_t report_clock_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

std::string json_string(std::string_view utf8) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out = "\"";
  for (std::size_t i = 0; i < utf8.size();) {
    const std::size_t length = utf8_length(utf8, i);
    if (length == 0) {
      out += "\xEF\xBF\xBD";  // U+FFFD
      // Steps over one byte only, so the bytes after it are examined afresh: E3 41 becomes U+FFFD
      // followed by A, and the A is not lost.
      ++i;
      continue;
    }
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    // C1 controls are U+0080..U+009F, C2 80..C2 9F in UTF-8.
    const bool c1 = length == 2 && c == 0xC2 && static_cast<unsigned char>(utf8[i + 1]) <= 0x9F;
    // Testing the first byte is enough, as the lead byte of a longer sequence is C2 or above and
    // cannot equal a quote or backslash.
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F || c1) {
      const unsigned code = c1 ? static_cast<unsigned char>(utf8[i + 1]) : c;
      out += "\\u00";
      out += HEX[code >> 4];
      out += HEX[code & 0xF];
    } else {
      out.append(utf8.substr(i, length));
    }
    i += length;
  }
  return out + "\"";
}

int report_open(const RunConfig& config, RunReport* report) {
  // No report wanted counts as success: open is left alone and 1 is returned.
  if (config.report_path.empty()) return 1;
  std::string why;
  if (!line_file_open(config.report_path, &report->file, &why)) {
    msg_refusal(PROGRAM_NAME, "VENTIS_REPORT=" + console_argument(config.report_path.c_str()), why);
    return 0;
  }
  report->open = true;
  // report_totals measures the run's length from here.
  report->started_ns = report_clock_ns();
  return 1;
}

void report_run(RunReport* report, const RunConfig& config) {
  if (!report->open) return;
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char started[32];
  std::strftime(started, sizeof started, "%Y-%m-%dT%H:%M:%SZ", &utc);

  JsonFields switches;
  switches.flag("copy", config.copy).flag("ignore", config.ignore).flag("mkdir", config.mkdir);
  // null means the switch was not given, which differs from [], given with none of the known
  // kinds.
  switches.raw("conf", config.conf_given ? conf_kinds(config.conf_ask) : "null");
  switches.flag("infomations", config.info).flag("recurse", config.recurse).flag("empty", config.empty);
  switches.flag("doc", config.doc).flag("exec", config.exec).flag("unsfx", config.unsfx);
  switches.flag("total", config.total).flag("gtotal", config.gtotal).flag("sort", config.sort_switch);
  switches.raw("since", config.since_given ? date_text(config.since) : "null");
  switches.raw("before", config.before_given ? date_text(config.before) : "null");
  std::vector<std::string> excluded;
  for (int i = 0; i < config.exclusion_count; ++i) excluded.push_back(config.exclusions[i].spec.text);
  switches.raw("exclude", json_array(excluded, sjis_json));
  switches.flag("debug", config.debug_mode).flag("internal_unsfx", config.internal_unsfx);

  std::vector<std::string> sources;
  for (int i = 0; i < config.source_count; ++i) sources.push_back(config.sources[i].path);
  std::string drives = "[";
  for (int drive = 0; drive < 26; ++drive) {
    if (!dos()->drive_valid(drive)) continue;
    const std::string letter = std::string(1, static_cast<char>('A' + drive)) + ":";
    std::string host;
    // A drive whose root has no host path is left out of the list rather than shown with null.
    if (dos()->host_path((letter + "\\").c_str(), &host) != DOSERR_NONE) continue;
    if (drives.size() > 1) drives += ',';
    // The chain works on a temporary that lives to the end of this statement, and done() returns a
    // string of its own.
    drives += JsonFields().text("drive", letter).raw("host", host_json(host)).done();
  }
  drives += "]";

  JsonFields line;
  line.raw("type", "\"run\"").text("program", PROGRAM_NAME).text("version", PROGRAM_VERSION);
  line.raw("started", json_string(started)).text("command", command_text().text);
  const std::string& ini = config_file_read();
  line.raw("configuration", ini.empty() ? "null" : sjis_json(ini));
  line.raw("qualifiers", switches.done());
  line.raw("sources", json_array(sources, sjis_json)).text("target", config.target_path);
  line.raw("drives", drives);
  write_line(report, line.done());
}

void report_file(RunReport* report, const FileRecord& record) {
  if (!report->open) return;
  JsonFields line;
  line.raw("type", "\"file\"").text("dos", record.path);
  std::string host;
  line.raw("host", dos()->host_path(record.path.c_str(), &host) == DOSERR_NONE ? host_json(host) : "null");
  line.raw("kind", json_string(kind_name(record.kind)));
  line.raw("action", json_string(FILE_ACTION_NAMES[record.action])).flag("counted", record.counted);
  line.raw("destination", record.destination.empty() ? "null" : sjis_json(record.destination));
  // The destination's host path carries the long names the target was
  // made with where the DOS path shows their aliases.
  std::string destination_host;
  line.raw("destination_host",
           !record.destination.empty() && dos()->host_path(record.destination.c_str(), &destination_host) == DOSERR_NONE
               ? host_json(destination_host)
               : "null");
  // Points into record.commands, which stays unchanged during this call. The keys command and exit
  // repeat the last command; commands carries them all.
  const CommandRecord* last = record.commands.empty() ? nullptr : &record.commands.back();
  line.raw("command", last != nullptr ? sjis_json(last->line) : "null");
  line.raw("exit", last != nullptr ? std::to_string(last->exit_code) : "null");
  line.raw("commands", json_array(record.commands, [](const CommandRecord& command) {
             return JsonFields().text("line", command.line).number("exit", command.exit_code).done();
           }));
  // The members of every archive our own expander opened for the file.
  bool expanded = false;
  // Indexed by fate, like FATE_NAMES.
  long long counts[3] = {};
  std::vector<const MemberResult*> members;
  std::vector<std::string> archive_lines;
  for (const CommandRecord& command : record.commands) {
    for (const ArchiveResult& archive : command.archives) {
      // Set for an archive even when it has no members, so one that could not be read still gets
      // its zero counts and its archive_lines.
      expanded = true;
      for (const MemberResult& member : archive.members) {
        ++counts[member.fate];
        members.push_back(&member);
      }
      archive_lines.insert(archive_lines.end(), archive.lines.begin(), archive.lines.end());
    }
  }
  if (expanded) {
    line.number("written", counts[FATE_WRITTEN]).number("kept", counts[FATE_KEPT]);
    line.number("refused", counts[FATE_REFUSED]);
    line.raw("members", json_array(members, [](const MemberResult* member) { return member_json(*member); }));
    line.raw("archive_lines", sjis_lines(archive_lines));
  }
  line.raw("lines", sjis_lines(record.lines));
  // Measured from the record's own start, not the run's.
  line.seconds("seconds", report_clock_ns() - record.started_ns);
  write_line(report, line.done());
  ++report->files;
  ++report->actions[record.action];
}

void report_directory_refused(RunReport* report, const std::string& dos_path, const std::string& line) {
  if (!report->open) return;
  JsonFields fields;
  fields.raw("type", "\"directory\"").text("dos", dos_path);
  std::string host;
  fields.raw("host", dos()->host_path(dos_path.c_str(), &host) == DOSERR_NONE ? host_json(host) : "null");
  // The braces make a list of one, so lines is an array here as in the file objects.
  fields.raw("action", "\"refused\"").raw("lines", sjis_lines({line}));
  write_line(report, fields.done());
  ++report->directories_refused;
}

void report_totals(RunState* state, int exit_code, bool stopped) {
  RunReport* report = &state->report;
  if (!report->open || report->totals_written) return;
  // Set before the line is written, so a second call does nothing whether or not the write
  // succeeds.
  report->totals_written = true;
  const RunCounters& counters = state->counters;
  JsonFields actions;
  // Every action gets a key, including those with a count of 0.
  for (int i = 0; i < FILE_ACTION_COUNT; ++i) actions.number(FILE_ACTION_NAMES[i], report->actions[i]);
  JsonFields line;
  line.raw("type", "\"totals\"").number("directories", counters.dirs_searched).number("files", counters.files_seen);
  line.number("converted", counters.files_converted).number("left_undone", counters.left_undone);
  line.number("reported", report->files).number("directories_refused", report->directories_refused);
  line.raw("actions", actions.done());
  line.flag("stopped", stopped).flag("interrupted", state->interrupted.set()).number("exit_code", exit_code);
  line.seconds("seconds", report_clock_ns() - report->started_ns);
  write_line(report, line.done());
}

}  // namespace koldar
