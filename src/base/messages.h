// The message reporter: every diagnostic is one VMS-style line
// "%FACILITY-S-IDENT, text" on the standard error stream, flushed at once.
#ifndef KOLDAR_BASE_MESSAGES_H_
#define KOLDAR_BASE_MESSAGES_H_

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "base/status.h"

namespace koldar {

struct MessageDef {
  std::uint16_t code;
  const char* text;      // "IDENT, ...\n", may hold %s placeholders
  const char* severity;  // "E", "F", "W" or "I"
};

// The row of the code, searched in the reporter's order; null when the code
// has no message.
const MessageDef* msg_find(std::uint16_t code);

// The arguments travel as a counted list of texts, so a caller can never make
// the reporter read an argument it did not pass.
using MsgArgs = std::initializer_list<std::string_view>;

// The line msg_report writes, without writing it.
void msg_format(std::string* line, std::uint16_t code, const char* facility, int nargs, MsgArgs args);
// The line builder with a caller-given severity and text: with nargs 0 the text
// stands as it is, otherwise each %s takes the next argument ("%%" is a
// percent sign), shown through console_shown. A placeholder with no argument
// left stays as written.
// A null facility drops the "%FACILITY-S-" prefix.
void msg_compose(std::string* line, const char* facility, const char* severity, const char* text, int nargs,
                 MsgArgs args);
// msg_compose, then written to the error stream and flushed.
void msg_emit(const char* facility, const char* severity, const char* text, int nargs, MsgArgs args);
void msg_report_list(std::uint16_t code, const char* facility, int nargs, MsgArgs args);

// The line that says why something was refused, after (or instead of) the
// message that only says that it was: "FACILITY: SUBJECT: REASON", written
// to the error stream through console_line and flushed. The subject is the file or directory
// refused; the reason says what about it was too much, for example
// "KOLDAR: C:\SRC\A.LZH: command line has 9 words; at most 8 can be passed".
void msg_refusal(const char* facility, std::string_view subject, std::string_view reason);
// The reason of a limit exceeded: "WHAT has COUNT UNIT; at most LIMIT can be
// DONE", as in "directory has 66 characters; at most 65 can be walked".
std::string msg_over_limit(std::string_view what, std::size_t count, std::string_view unit, std::size_t limit,
                           std::string_view done);

namespace detail {
inline std::string_view msg_arg(const char* text) { return text != nullptr ? std::string_view(text) : "(null)"; }
inline std::string_view msg_arg(const std::string& text) { return text; }
inline std::string_view msg_arg(std::string_view text) { return text; }
}  // namespace detail

// msg_report (code, facility, nargs, arguments...): the reporter of every
// diagnostic. The arguments are texts; only the first nargs of them are used.
template <typename... Args>
void msg_report(std::uint16_t code, const char* facility, int nargs, const Args&... args) {
  msg_report_list(code, facility, nargs, MsgArgs{detail::msg_arg(args)...});
}

}  // namespace koldar

#endif  // KOLDAR_BASE_MESSAGES_H_
