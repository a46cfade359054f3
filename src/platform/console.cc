#include "platform/console.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "platform/process.h"
#include "platform/sjis.h"

namespace koldar {

namespace {

struct ConsoleState {
  bool raw_sjis = false;
  ConsoleSink sink;
  // A lead byte left at the end of a write, waiting for its trail byte.
  std::string pending[3];
  // Bytes of a key already read but not yet handed out (the code after an
  // extended key's zero, the second byte of a double-byte character).
  std::deque<int> keys;
  // VENTIS_TEST_INTERRUPT_AFTER: the console line after which the program
  // interrupts itself (0: never), and the lines written so far.
  unsigned long interrupt_after = 0;
  unsigned long lines = 0;
  // The status line is on the terminal and must go before anything else.
  bool status_shown = false;
};

ConsoleState& state() {
  static ConsoleState instance;
  return instance;
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // a closed console: nothing sensible is left to do
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

// Raw terminal mode for the span of one key; the old settings come back in
// the destructor so an early return cannot leave the terminal raw.
class RawTerminal {
 public:
  RawTerminal() {
    if (tcgetattr(STDIN_FILENO, &saved_) != 0) return;
    termios raw = saved_;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    active_ = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
  }
  ~RawTerminal() {
    if (active_) tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
  }
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;

 private:
  termios saved_{};
  bool active_ = false;
};

// How often a wait for input looks whether a stop signal has come.
constexpr int STOP_LOOK_MS = 100;

// One byte of standard input; -1 at its end, on an error, and once a stop
// signal (Ctrl-C, SIGTERM, SIGHUP) has come: a question must not outlast
// the stop of its run. The handler restarts reads and may run on any of
// the run's threads, so the wait itself looks at the flag now and then.
int read_byte() {
  for (;;) {
    if (interrupt_pending()) return -1;
    pollfd input{STDIN_FILENO, POLLIN, 0};
    const int ready = poll(&input, 1, STOP_LOOK_MS);
    if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
    if (ready < 0) return -1;
    unsigned char c;
    const ssize_t got = ::read(STDIN_FILENO, &c, 1);
    // A stop that came while the key did (a poll that found both returns
    // the key, and the handler runs only on its way out) wins over it.
    if (got == 1) return interrupt_pending() ? -1 : c;
    if (got < 0 && errno == EINTR) continue;
    return -1;
  }
}

bool byte_waiting(int timeout_ms) {
  pollfd p{STDIN_FILENO, POLLIN, 0};
  return poll(&p, 1, timeout_ms) > 0;
}

// Terminal escape sequences as the scan codes DOS hands out after a zero
// byte: "ESC [ A" style cursor keys, "ESC [ 3 ~" style editing keys and
// "ESC O P" style function keys. -1 for a sequence DOS has no key for.
int extended_code(char introducer, const std::string& parameter, int final_byte) {
  static constexpr struct {
    char introducer;
    const char* parameter;
    char final_byte;
    int code;
  } KEYS[] = {
      {'[', "", 'A', 72}, {'[', "", 'B', 80}, {'[', "", 'C', 77}, {'[', "", 'D', 75},
      {'[', "", 'H', 71}, {'[', "", 'F', 79}, {'O', "", 'H', 71}, {'O', "", 'F', 79},
      {'[', "1", '~', 71}, {'[', "2", '~', 82}, {'[', "3", '~', 83}, {'[', "4", '~', 79},
      {'[', "5", '~', 73}, {'[', "6", '~', 81}, {'O', "", 'P', 59}, {'O', "", 'Q', 60},
      {'O', "", 'R', 61}, {'O', "", 'S', 62}, {'[', "15", '~', 63}, {'[', "17", '~', 64},
      {'[', "18", '~', 65}, {'[', "19", '~', 66}, {'[', "20", '~', 67}, {'[', "21", '~', 68},
  };
  for (const auto& key : KEYS)
    if (key.introducer == introducer && parameter == key.parameter && key.final_byte == final_byte) return key.code;
  return -1;
}

// Line ends and tabs are what a text of lines may keep; a name keeps none.
enum ShownKeep { KEEP_NOTHING, KEEP_LINES };

bool shown_as_it_is(unsigned char c, ShownKeep keep) {
  if (c >= 0x20 && c < 0x7F) return true;
  return keep == KEEP_LINES && (c == '\n' || c == '\t');
}

// open_end: a lead byte that ends the text is kept, its trail byte being
// still to come in the next write.
std::string shown_sjis(std::string_view text, ShownKeep keep, bool open_end) {
  std::string shown;
  shown.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (sjis_char_length(text, i) == 2) {
      shown.append(text.substr(i, 2));
      i += 2;
      continue;
    }
    if (keep == KEEP_LINES && c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      ++i;
      continue;
    }
    const bool kept = shown_as_it_is(c, keep) || sjis_is_kana(c) ||
                      (open_end && i + 1 == text.size() && sjis_is_lead(c));
    shown.push_back(kept ? static_cast<char>(c) : '?');
    ++i;
  }
  return shown;
}

// UTF-8 as it may reach a terminal: no C0 or C1 control, no DEL, and no
// byte outside a well-formed sequence (which a terminal may take for C1).
std::string shown_utf8(std::string_view text, ShownKeep keep) {
  std::string shown;
  shown.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      shown.push_back(shown_as_it_is(c, keep) ? static_cast<char>(c) : '?');
      ++i;
      continue;
    }
    const std::size_t length = utf8_sequence_length(text, i);
    const bool c1 = length == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
    if (length == 0 || c1) {
      shown.push_back('?');
      i += length == 0 ? 1 : length;
      continue;
    }
    shown.append(text.substr(i, length));
    i += length;
  }
  return shown;
}

void echo_key(std::string_view host_bytes) {
  unsigned char first = static_cast<unsigned char>(host_bytes[0]);
  if (first < 0x20 || first == 0x7F) return;  // control keys are not shown
  std::string sjis;
  if (console_raw_sjis())
    sjis.assign(host_bytes);
  else
    utf8_to_sjis(host_bytes, &sjis);
  console_write(CON_OUT, sjis);
}

// One key from a terminal: a UTF-8 character becomes its Shift-JIS bytes,
// a cursor key a zero and its code.
int read_terminal_key() {
  RawTerminal raw;
  int c = read_byte();
  if (c < 0) return -1;
  if (c == 0x1B) {
    // A sequence arrives at once; a lone Escape key has nothing behind it.
    if (!byte_waiting(30)) return 0x1B;
    int introducer = read_byte();
    if (introducer != '[' && introducer != 'O') {
      if (introducer >= 0) state().keys.push_back(introducer);
      return 0x1B;
    }
    // Read the whole sequence, so that none of it is taken for typed keys.
    std::string parameter;
    int final_byte = -1;
    while (byte_waiting(30)) {
      int next = read_byte();
      if (next < 0) break;
      if (next >= 0x40 && next <= 0x7E) {
        final_byte = next;
        break;
      }
      if (parameter.size() < 16) parameter.push_back(static_cast<char>(next));
    }
    int code = extended_code(static_cast<char>(introducer), parameter, final_byte);
    if (code < 0) return 0x1B;
    state().keys.push_back(code);
    return 0;
  }
  std::string host(1, static_cast<char>(c));
  if (c >= 0xC0 && !console_raw_sjis()) {
    std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    while (host.size() < length) {
      int next = read_byte();
      if (next < 0) break;
      host.push_back(static_cast<char>(next));
    }
  } else if (console_raw_sjis() && sjis_is_lead(static_cast<unsigned char>(c))) {
    int next = read_byte();
    if (next >= 0) host.push_back(static_cast<char>(next));
  }
  echo_key(host);
  std::string sjis;
  if (console_raw_sjis())
    sjis = host;
  else
    utf8_to_sjis(host, &sjis);
  for (std::size_t i = 1; i < sjis.size(); ++i) state().keys.push_back(static_cast<unsigned char>(sjis[i]));
  return static_cast<unsigned char>(sjis[0]);
}

// Tests stop a run at an exact place, the same in every run of the same
// tree whatever else runs meanwhile: once the line of that number has been
// written (to either stream), the program raises SIGINT on itself, as if
// Ctrl-C had been pressed right after it. The signal is raised on the
// thread that wrote the line, so its handler has run when the write returns.
void count_lines(std::string_view text) {
  ConsoleState& s = state();
  if (s.interrupt_after == 0 || s.lines >= s.interrupt_after) return;
  for (char c : text) {
    if (c != '\n') continue;
    if (++s.lines == s.interrupt_after) {
      std::raise(SIGINT);
      return;
    }
  }
}

}  // namespace

void console_init_from_environment() {
  const char* value = std::getenv("VENTIS_CONSOLE");
  console_set_raw_sjis(value != nullptr && std::strcmp(value, "sjis") == 0);
  const char* after = std::getenv("VENTIS_TEST_INTERRUPT_AFTER");
  state().interrupt_after = after != nullptr ? std::strtoul(after, nullptr, 10) : 0;
}

bool console_raw_sjis() { return state().raw_sjis; }
void console_set_raw_sjis(bool raw) { state().raw_sjis = raw; }

void console_set_sink(ConsoleSink sink) { state().sink = std::move(sink); }

std::string console_shown(std::string_view sjis) { return shown_sjis(sjis, KEEP_NOTHING, false); }
std::string console_shown_lines(std::string_view sjis) { return shown_sjis(sjis, KEEP_LINES, false); }

void console_write(ConsoleStream stream, std::string_view sjis) {
  ConsoleState& s = state();
  if (s.status_shown) console_status_erase();
  if (s.sink) {
    s.sink(stream, shown_sjis(sjis, KEEP_LINES, true));
    return;
  }
  int index = stream == CON_ERR ? 2 : 1;
  if (s.raw_sjis) {
    const std::string shown = shown_sjis(sjis, KEEP_LINES, true);
    write_all(index, shown);
    count_lines(shown);
    return;
  }
  std::string text = std::move(s.pending[index]);
  s.pending[index].clear();
  text.append(sjis);
  // Hold back a lead byte that ends the text: its trail byte is still to come.
  std::size_t end = 0;
  while (end < text.size()) {
    std::size_t length = sjis_char_length(text, end);
    if (length == 1 && end + 1 == text.size() && sjis_is_lead(static_cast<unsigned char>(text[end]))) break;
    end += length;
  }
  s.pending[index] = text.substr(end);
  std::string utf8;
  sjis_to_utf8(shown_sjis(std::string_view(text).substr(0, end), KEEP_LINES, false), &utf8);
  // A pair of Shift-JIS form that CP932 does not map is copied as its bytes.
  const std::string shown = shown_utf8(utf8, KEEP_LINES);
  write_all(index, shown);
  count_lines(shown);
}

void console_line(ConsoleStream stream, std::string_view sjis) {
  std::string line = console_shown(sjis);
  line.push_back('\n');
  console_write(stream, line);
}

void console_write_host(ConsoleStream stream, std::string_view host_text) {
  ConsoleState& s = state();
  if (s.status_shown) console_status_erase();
  const std::string shown =
      s.raw_sjis ? shown_sjis(host_text, KEEP_NOTHING, false) : shown_utf8(host_text, KEEP_NOTHING);
  if (s.sink) {
    s.sink(stream, shown);
    return;
  }
  write_all(stream == CON_ERR ? 2 : 1, shown);
  count_lines(shown);
}

namespace {

// One conversion of a printf format, formatted on its own; stars are the
// values of a "*" width and precision, in order.
template <typename T>
void append_conversion(std::string* out, const std::string& spec, const int* stars, int star_count, T value) {
  char small[128];
  const auto format_into = [&](char* buffer, std::size_t size) {
    switch (star_count) {
      case 0: return std::snprintf(buffer, size, spec.c_str(), value);
      case 1: return std::snprintf(buffer, size, spec.c_str(), stars[0], value);
      default: return std::snprintf(buffer, size, spec.c_str(), stars[0], stars[1], value);
    }
  };
  const int length = format_into(small, sizeof small);
  if (length < 0) return;
  if (static_cast<std::size_t>(length) < sizeof small) {
    out->append(small, static_cast<std::size_t>(length));
    return;
  }
  std::string large(static_cast<std::size_t>(length) + 1, '\0');
  format_into(large.data(), large.size());
  out->append(large.data(), static_cast<std::size_t>(length));
}

std::size_t skip_digits(const char* text, std::size_t i, int* value = nullptr) {
  int number = 0;
  while (text[i] >= '0' && text[i] <= '9') number = number * 10 + (text[i++] - '0');
  if (value != nullptr) *value = number;
  return i;
}

// vsnprintf, but each %s argument is shown through console_shown: the
// format is the program's, the strings it takes in are names and values
// from outside. The compiler checks every call's arguments against its
// format, so each conversion takes the argument of its type here.
std::string format_shown(const char* format, std::va_list args) {
  std::string out;
  std::size_t i = 0;
  while (format[i] != '\0') {
    if (format[i] != '%') {
      out.push_back(format[i++]);
      continue;
    }
    const std::size_t start = i++;
    if (format[i] == '%') {
      out.push_back('%');
      ++i;
      continue;
    }
    while (format[i] != '\0' && std::strchr("-+ #0'", format[i]) != nullptr) ++i;
    int stars[2] = {0, 0};
    int star_count = 0;
    if (format[i] == '*') {
      stars[star_count++] = va_arg(args, int);
      ++i;
    } else {
      i = skip_digits(format, i);
    }
    int precision = -1;
    if (format[i] == '.') {
      ++i;
      if (format[i] == '*') {
        precision = stars[star_count++] = va_arg(args, int);
        ++i;
      } else {
        i = skip_digits(format, i, &precision);
      }
    }
    const std::size_t modifier_start = i;
    while (format[i] != '\0' && std::strchr("hlLqjzt", format[i]) != nullptr) ++i;
    const std::string_view modifier(format + modifier_start, i - modifier_start);
    const char conversion = format[i];
    if (conversion != '\0') ++i;
    const std::string spec(format + start, i - start);
    const bool is_long = modifier == "l";
    const bool is_long_long = modifier == "ll" || modifier == "q";
    const bool is_size = modifier == "z" || modifier == "j" || modifier == "t";
    switch (conversion) {
      case 's': {
        const char* text = va_arg(args, const char*);
        if (text == nullptr) text = "(null)";
        // A precision may end a text that has no NUL of its own.
        const std::size_t length = precision >= 0 ? strnlen(text, static_cast<std::size_t>(precision)) : std::strlen(text);
        const std::string shown = console_shown(std::string_view(text, length));
        append_conversion(&out, spec, stars, star_count, shown.c_str());
        break;
      }
      case 'd':
      case 'i':
        if (is_long_long) append_conversion(&out, spec, stars, star_count, va_arg(args, long long));
        else if (is_long || is_size) append_conversion(&out, spec, stars, star_count, va_arg(args, long));
        else append_conversion(&out, spec, stars, star_count, va_arg(args, int));
        break;
      case 'u':
      case 'o':
      case 'x':
      case 'X':
        if (is_long_long) append_conversion(&out, spec, stars, star_count, va_arg(args, unsigned long long));
        else if (is_long || is_size) append_conversion(&out, spec, stars, star_count, va_arg(args, unsigned long));
        else append_conversion(&out, spec, stars, star_count, va_arg(args, unsigned int));
        break;
      case 'c':
        append_conversion(&out, spec, stars, star_count, va_arg(args, int));
        break;
      case 'p':
        append_conversion(&out, spec, stars, star_count, va_arg(args, void*));
        break;
      case 'e':
      case 'E':
      case 'f':
      case 'F':
      case 'g':
      case 'G':
      case 'a':
      case 'A':
        if (modifier == "L") append_conversion(&out, spec, stars, star_count, va_arg(args, long double));
        else append_conversion(&out, spec, stars, star_count, va_arg(args, double));
        break;
      default:  // nothing the program writes; shown as it stands
        out.append(spec);
        break;
    }
  }
  return out;
}

}  // namespace

void console_vprintf(ConsoleStream stream, const char* format, std::va_list args) {
  std::va_list copy;
  va_copy(copy, args);
  const std::string text = format_shown(format, copy);
  va_end(copy);
  if (!text.empty()) console_write(stream, text);
}

void console_printf(ConsoleStream stream, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  console_vprintf(stream, format, args);
  va_end(args);
}

std::string console_argument(const char* host_argument) {
  if (console_raw_sjis()) return host_argument;
  std::string sjis;
  utf8_to_sjis(host_argument, &sjis);
  return sjis;
}

int console_read_key() {
  ConsoleState& s = state();
  if (!s.keys.empty()) {
    int key = s.keys.front();
    s.keys.pop_front();
    return key;
  }
  if (isatty(STDIN_FILENO)) return read_terminal_key();
  // Piped answers come one a line ("yes Y |") or as a stream of keys
  // ("printf YNY |"); the line ends are no keys in either.
  int c = read_byte();
  while (c == '\r' || c == '\n') c = read_byte();
  if (c >= 0) echo_key(std::string(1, static_cast<char>(c)));
  return c;
}

bool console_input_is_terminal() { return isatty(STDIN_FILENO) == 1; }
bool console_output_is_terminal() { return isatty(STDOUT_FILENO) == 1; }
bool console_error_is_terminal() { return isatty(STDERR_FILENO) == 1; }

namespace {

// "\r" back to the start of the line, "ESC [ K" erases to its end.
constexpr std::string_view STATUS_ERASE = "\r\x1B[K";

void status_bytes(std::string_view bytes) {
  ConsoleState& s = state();
  if (s.sink)
    s.sink(CON_ERR, bytes);
  else
    write_all(STDERR_FILENO, bytes);
}

}  // namespace

int console_error_columns() {
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 80;
  return size.ws_col;
}

void console_status_show(std::string_view sjis) {
  ConsoleState& s = state();
  // A Shift-JIS byte takes at most one column (a double-byte character
  // two), and a '?' in place of a byte one: bytes bound the width.
  const std::size_t room = static_cast<std::size_t>(std::max(console_error_columns() - 1, 0));
  std::string text = console_shown(sjis);
  text.resize(sjis_head(text, room).size());
  // Converted as console_write converts; a sink takes Shift-JIS.
  if (!s.sink && !s.raw_sjis) {
    std::string utf8;
    sjis_to_utf8(text, &utf8);
    text = shown_utf8(utf8, KEEP_NOTHING);
  }
  status_bytes("\r" + text + "\x1B[K");
  s.status_shown = true;
}

void console_status_erase() {
  ConsoleState& s = state();
  if (!s.status_shown) return;
  s.status_shown = false;
  status_bytes(STATUS_ERASE);
}

bool console_key_available() {
  if (!state().keys.empty()) return true;
  if (isatty(STDIN_FILENO)) {
    RawTerminal raw;
    return byte_waiting(0);
  }
  return byte_waiting(0);
}

}  // namespace koldar
