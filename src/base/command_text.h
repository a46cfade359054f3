// The command text the qualifier parser reads, filled by the configuration
// reader ([koldar] default lines) and by the command-line builder. Every
// item is followed by one blank.
#ifndef KOLDAR_BASE_COMMAND_TEXT_H_
#define KOLDAR_BASE_COMMAND_TEXT_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace koldar {

constexpr std::size_t COMMAND_TEXT_LIMIT = 512;

struct CommandText {
  std::string text;       // at most COMMAND_TEXT_LIMIT characters
  bool overflow = false;  // an item was refused because the text was full
};

// The process-wide command text that the configuration reader and
// cmdline_build fill and the driver parses.
CommandText& command_text();

// Appends item and one blank; an item that does not fit is refused whole
// and marks the text as overflowed (never cut into a different command).
void cmdline_append(CommandText* text, std::string_view item);

}  // namespace koldar

#endif  // KOLDAR_BASE_COMMAND_TEXT_H_
