// The command text the qualifier parser reads: the [koldar] default lines of
// the configuration, then the program arguments with "@" response files
// expanded. Every item is followed by one blank.
#ifndef KOLDAR_QUALIFIER_CMDLINE_H_
#define KOLDAR_QUALIFIER_CMDLINE_H_

#include <string>
#include <string_view>

#include "base/command_text.h"

namespace koldar {

// argv[0] is the program's own path; 1, or 0 when a response file cannot be
// read or the text overflowed (the message already reported: NOTOPEND with
// the program's base name as facility, or OVER with KOLDAR).
int cmdline_build(int argc, const char* const* argv, CommandText* text);

// Appends the qualifier lines of a response file: its head, or else the
// first section whose name begins with base_name. 1, or 0 (reported) when
// the file cannot be opened.
int response_file_read(const char* base_name, const char* file_name, CommandText* text);

// The file-name part of a program path without its extension, at most 8
// characters.
std::string program_base_name(std::string_view program_path);

}  // namespace koldar

#endif  // KOLDAR_QUALIFIER_CMDLINE_H_
