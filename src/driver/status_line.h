// The status line of a run on a terminal: directories and files done,
// archives expanded and the directory at hand, on one line of standard
// error, drawn at most ten times a second. The console erases it before
// any other line (src/platform/console.h); the run only says when it may
// be drawn anew and when it goes for good.
#ifndef KOLDAR_DRIVER_STATUS_LINE_H_
#define KOLDAR_DRIVER_STATUS_LINE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "driver/run_settings.h"

namespace koldar {

// The least time between two drawings.
constexpr std::int64_t STATUS_INTERVAL_MS = 100;

// The line for the counters and the place (a DOS directory), such as
// "Directories 12  Files 340  Expanded 25  C:\SRC\GAMES\", at most columns
// bytes (a byte takes at most one column): the place loses its beginning
// first ("...\GAMES\"), then the line its end.
std::string status_text(const RunCounters& counters, std::string_view place, std::size_t columns);

// Draws the line, for the directory of drive and directory, when the run
// keeps one and the last drawing is STATUS_INTERVAL_MS old (the first is
// drawn at once).
void status_update(const RunConfig& config, RunState* state, std::string_view drive, std::string_view directory);

// The line goes for good (the end of the run).
void status_end();

}  // namespace koldar

#endif  // KOLDAR_DRIVER_STATUS_LINE_H_
