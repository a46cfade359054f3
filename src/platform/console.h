// The console: the program writes Shift-JIS, the host terminal reads UTF-8.
// Output is converted on the way out unless VENTIS_CONSOLE=sjis.
#ifndef KOLDAR_PLATFORM_CONSOLE_H_
#define KOLDAR_PLATFORM_CONSOLE_H_

#include <cstdarg>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace koldar {

enum ConsoleStream : int { CON_OUT = 1, CON_ERR = 2 };

// Reads VENTIS_CONSOLE once at start.
void console_init_from_environment();
// True when output is written as raw Shift-JIS bytes.
bool console_raw_sjis();
void console_set_raw_sjis(bool raw);

// Writes Shift-JIS bytes to the stream, converted, and flushes them. A
// double-byte character split across two calls is joined before conversion.
void console_write(ConsoleStream stream, std::string_view sjis);
// Writes host text (a host file name, UTF-8 or whatever bytes the host
// holds) as it stands, so that it is shown exactly as the host has it.
void console_write_host(ConsoleStream stream, std::string_view host_text);
// printf into a growing buffer, then console_write.
void console_printf(ConsoleStream stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
void console_vprintf(ConsoleStream stream, const char* format, std::va_list args);

// Tests capture the Shift-JIS text instead of writing it: while a sink is
// set, every console_write goes to it unconverted. An empty function removes it.
using ConsoleSink = std::function<void(ConsoleStream, std::string_view)>;
void console_set_sink(ConsoleSink sink);

// A command-line argument as the program sees it: UTF-8 converted to
// Shift-JIS unless VENTIS_CONSOLE=sjis.
std::string console_argument(const char* host_argument);

// Keyboard, as INT 21h function 01h and 0Bh give it. On a terminal one key
// is taken without waiting for Enter and echoed (printable keys only); a
// cursor key arrives as 0 and then its scan code on the next call, a
// double-byte character as its two Shift-JIS bytes in two calls. When
// standard input is not a terminal one byte is read (and echoed the same
// way), carriage returns and line feeds skipped, so answers can be piped
// in one a line or as a stream of keys. -1 at the end of input: callers
// take it as the answer Q (stop), never as a default that could overwrite.
int console_read_key();
// True when standard input (a person can answer a question) or standard
// output (a person watches the progress) is a terminal.
bool console_input_is_terminal();
bool console_output_is_terminal();
// True when console_read_key would not wait (a key, or the end of input).
bool console_key_available();

}  // namespace koldar

#endif  // KOLDAR_PLATFORM_CONSOLE_H_
