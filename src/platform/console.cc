#include "platform/console.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>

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

int read_byte() {
  for (;;) {
    unsigned char c;
    ssize_t got = ::read(STDIN_FILENO, &c, 1);
    if (got == 1) return c;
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

}  // namespace

void console_init_from_environment() {
  const char* value = std::getenv("VENTIS_CONSOLE");
  console_set_raw_sjis(value != nullptr && std::strcmp(value, "sjis") == 0);
}

bool console_raw_sjis() { return state().raw_sjis; }
void console_set_raw_sjis(bool raw) { state().raw_sjis = raw; }

void console_set_sink(ConsoleSink sink) { state().sink = std::move(sink); }

void console_write(ConsoleStream stream, std::string_view sjis) {
  ConsoleState& s = state();
  if (s.sink) {
    s.sink(stream, sjis);
    return;
  }
  int index = stream == CON_ERR ? 2 : 1;
  if (s.raw_sjis) {
    write_all(index, sjis);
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
  sjis_to_utf8(std::string_view(text).substr(0, end), &utf8);
  write_all(index, utf8);
}

void console_write_host(ConsoleStream stream, std::string_view host_text) {
  ConsoleState& s = state();
  if (s.sink) {
    s.sink(stream, host_text);
    return;
  }
  write_all(stream == CON_ERR ? 2 : 1, host_text);
}

void console_vprintf(ConsoleStream stream, const char* format, std::va_list args) {
  std::va_list copy;
  va_copy(copy, args);
  int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length <= 0) return;
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  text.resize(static_cast<std::size_t>(length));
  console_write(stream, text);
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

bool console_key_available() {
  if (!state().keys.empty()) return true;
  if (isatty(STDIN_FILENO)) {
    RawTerminal raw;
    return byte_waiting(0);
  }
  return byte_waiting(0);
}

}  // namespace koldar
