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

// What the console shows of a text that comes from outside the program (a
// name from an archive or a directory, a line of a file, what a program
// printed): every control byte (C0 and DEL) and every byte that is no
// Shift-JIS character (0x80, 0xA0, 0xFD-0xFF, a lead byte without its
// trail byte) as '?', byte for byte, so that nothing in it can move the
// cursor, end a line or start a terminal sequence. A name is one piece of
// a line: its line ends and tabs go too.
std::string console_shown(std::string_view sjis);
// The same for a text of lines (an archive comment, a program's screen):
// LF and TAB stay, and CR LF ends a line as LF does.
std::string console_shown_lines(std::string_view sjis);

// Writes Shift-JIS bytes to the stream, converted, and flushes them. A
// double-byte character split across two calls is joined before conversion.
// The text passes console_shown_lines on the way (the program's own texts
// hold no other control byte), and the converted text holds no C1 control
// and no byte that is not UTF-8: no write can reach the terminal with a
// control sequence. Names inside a text must still be shown through
// console_shown by whoever puts them in, or come through console_line,
// console_printf or the message reporter, which do it.
void console_write(ConsoleStream stream, std::string_view sjis);
// One line: the text shown through console_shown, then LF.
void console_line(ConsoleStream stream, std::string_view sjis);
// Writes host text (a host file name, UTF-8 or whatever bytes the host
// holds) as it stands, so that it is shown as the host has it; a control
// byte, a C1 control or a byte that is not UTF-8 (not Shift-JIS under
// VENTIS_CONSOLE=sjis) as '?'.
void console_write_host(ConsoleStream stream, std::string_view host_text);
// printf into a growing buffer, then console_write. The format is the
// program's own text; every %s argument is shown through console_shown.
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
// True when standard input (a person can answer a question), standard
// output (a person watches the progress) or standard error (where the
// status line goes) is a terminal.
bool console_input_is_terminal();
bool console_output_is_terminal();
bool console_error_is_terminal();

// The status line: one line on the standard error stream, drawn over
// itself, and erased before anything else is written to either stream
// (console_write and console_write_host do it) or by a program started
// meanwhile (the program starter does it). Its text passes console_shown
// and is cut to one column less than the terminal is wide, so that it
// never wraps. Whoever draws it decides whether standard error is a
// terminal at all; under a sink it goes to the sink as the bytes the
// terminal would get ("\r", the text, "\x1B[K"; erased: "\r\x1B[K").
void console_status_show(std::string_view sjis);
// Erases the status line when it is shown; nothing otherwise.
void console_status_erase();
// The width of the terminal on standard error in columns (80 when it does
// not say).
int console_error_columns();
// True when console_read_key would not wait (a key, or the end of input).
bool console_key_available();

}  // namespace koldar

#endif  // KOLDAR_PLATFORM_CONSOLE_H_
