#include "driver/status_line.h"

#include "platform/console.h"
#include "platform/process.h"
#include "platform/sjis.h"

namespace koldar {

namespace {

constexpr std::string_view CUT_MARK = "...";

// The longest tail of a path that begins at a character boundary, holds at
// most room bytes and, where it can, begins with a backslash, so that it
// shows whole names.
std::string_view path_tail_within(std::string_view path, std::size_t room) {
  std::size_t start = 0;
  while (start < path.size() && path.size() - start > room) start += sjis_char_length(path, start);
  for (std::size_t i = start; i < path.size(); i += sjis_char_length(path, i)) {
    if (path[i] == '\\' && sjis_char_length(path, i) == 1 && i + 1 < path.size()) return path.substr(i);
  }
  return path.substr(start);
}

}  // namespace

std::string status_text(const RunCounters& counters, std::string_view place, std::size_t columns) {
  std::string line = "Directories " + std::to_string(counters.dirs_searched) + "  Files " +
                     std::to_string(counters.files_done) + "  Expanded " +
                     std::to_string(counters.archives_expanded) + "  ";
  if (line.size() + place.size() <= columns) return line.append(place);
  if (line.size() + CUT_MARK.size() <= columns) {
    line.append(CUT_MARK);
    return line.append(path_tail_within(place, columns - line.size()));
  }
  return std::string(sjis_head(line, columns));
}

void status_update(const RunConfig& config, RunState* state, std::string_view drive, std::string_view directory) {
  if (!config.status_line) return;
  StatusLine& status = state->status;
  const std::int64_t now = status.clock ? status.clock() : steady_milliseconds();
  if (status.drawn && now - status.drawn_at < STATUS_INTERVAL_MS) return;
  status.drawn = true;
  status.drawn_at = now;
  const int columns = console_error_columns() - 1;
  std::string place(drive);
  place.append(directory);
  console_status_show(status_text(state->counters, place, columns > 0 ? static_cast<std::size_t>(columns) : 0));
}

void status_end() { console_status_erase(); }

}  // namespace koldar
