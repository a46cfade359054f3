// command: the small command interpreter that DOS programs reach as
// "command /c WORDS...". It sees the words as a DOS program does (Shift-JIS,
// DOS paths), applies the redirections <, > and >>, and runs the program by
// the same search as every start, or a .BAT file line by line.
//
// Only blanks separate words and only < and > are special: every other
// character ($ ` & ( ) ' ! ...) is part of a word, and no host shell is ever
// involved. Pipes are not provided; a line holding "|" is refused rather
// than run as something else. Batch lines are not echoed. A batch that
// starts another batch runs it to its end and then goes on (as CALL does),
// at most BATCH_DEPTH_MAX deep, so a batch that starts itself stops.
#include <sys/prctl.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"
#include "platform/program_support.h"
#include "platform/programs.h"
#include "platform/sjis.h"

namespace koldar {
namespace {

constexpr int BATCH_DEPTH_MAX = 8;
constexpr char BATCH_EOF = '\x1A';

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The length of the character at text[i]: a lead byte always takes the
// byte after it, so its second byte never separates anything.
std::size_t char_length(std::string_view text, std::size_t i) {
  return sjis_is_lead(static_cast<unsigned char>(text[i])) && i + 1 < text.size() ? 2 : 1;
}

std::string upper(std::string_view text) { return sjis_upper(text); }

std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_blank(text[i])) ++i;
    std::size_t start = i;
    while (i < text.size() && !is_blank(text[i])) i += char_length(text, i);
    if (i > start) words.emplace_back(text.substr(start, i - start));
  }
  return words;
}

struct Redirection {
  RedirectMode mode;
  std::string name;
};

// Takes the redirections out of a line; false with *error on a syntax fault.
bool take_redirections(std::string_view line, std::string* rest, std::vector<Redirection>* redirections,
                       std::string* error) {
  rest->clear();
  std::size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    if (c == '|') {
      *error = "Pipes are not supported\n";
      return false;
    }
    if (c != '<' && c != '>') {
      std::size_t length = char_length(line, i);
      rest->append(line.substr(i, length));
      i += length;
      continue;
    }
    RedirectMode mode = REDIRECT_INPUT;
    ++i;
    if (c == '>') {
      mode = REDIRECT_OUTPUT;
      if (i < line.size() && line[i] == '>') {
        mode = REDIRECT_APPEND;
        ++i;
      }
    }
    while (i < line.size() && is_blank(line[i])) ++i;
    std::size_t start = i;
    while (i < line.size() && !is_blank(line[i]) && line[i] != '<' && line[i] != '>' && line[i] != '|')
      i += char_length(line, i);
    if (i == start) {
      *error = "Syntax error\n";
      return false;
    }
    redirections->push_back({mode, std::string(line.substr(start, i - start))});
    rest->push_back(' ');
  }
  return true;
}

int run_line(std::string_view line, int depth);

// %0-%9 are the batch's name and arguments, %% is one %; any other % stays.
std::string substitute(std::string_view line, const std::vector<std::string>& parameters) {
  std::string out;
  std::size_t i = 0;
  while (i < line.size()) {
    if (line[i] == '%' && i + 1 < line.size()) {
      char next = line[i + 1];
      if (next >= '0' && next <= '9') {
        std::size_t index = static_cast<std::size_t>(next - '0');
        if (index < parameters.size()) out += parameters[index];
        i += 2;
        continue;
      }
      if (next == '%') {
        out.push_back('%');
        i += 2;
        continue;
      }
    }
    std::size_t length = char_length(line, i);
    out.append(line.substr(i, length));
    i += length;
  }
  return out;
}

int run_batch(const ProgramLocation& batch, const std::vector<std::string>& words, int depth) {
  if (depth > BATCH_DEPTH_MAX) {
    console_write(CON_ERR, "Batch files nested too deeply\n");
    return 1;
  }
  std::string text;
  if (!read_program_text(batch, &text)) {
    console_write(CON_ERR, "Batch file missing\n");
    return 1;
  }
  std::size_t end_of_file = text.find(BATCH_EOF);
  if (end_of_file != std::string::npos) text.resize(end_of_file);
  int code = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t newline = text.find('\n', start);
    std::size_t end = newline == std::string::npos ? text.size() : newline;
    std::string_view raw = std::string_view(text).substr(start, end - start);
    start = end + 1;
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    std::string line = substitute(raw, words);
    std::size_t first = 0;
    while (first < line.size() && is_blank(line[first])) ++first;
    if (first < line.size() && line[first] == '@') ++first;
    while (first < line.size() && is_blank(line[first])) ++first;
    std::string_view command = std::string_view(line).substr(first);
    if (command.empty() || command[0] == ':') continue;  // labels are only targets of GOTO
    std::vector<std::string> head = split_words(command);
    if (!head.empty() && upper(head[0]) == "REM") continue;
    int result = run_line(command, depth);
    if (result >= 0) code = result;
  }
  return code;
}

// ECHO writes the rest of its line; ECHO ON and ECHO OFF only switch the
// echo of batch lines, which is always off here.
void run_echo(std::string_view rest) {
  std::size_t i = 0;
  while (i < rest.size() && is_blank(rest[i])) ++i;
  std::size_t word_end = i + 4;  // past "ECHO"
  std::string_view text = rest.substr(word_end);
  if (!text.empty() && (text[0] == '.' || is_blank(text[0]))) text.remove_prefix(1);
  std::vector<std::string> words = split_words(text);
  if (words.size() == 1 && (upper(words[0]) == "ON" || upper(words[0]) == "OFF")) return;
  if (words.empty() && (word_end >= rest.size() || rest[word_end] != '.')) {
    console_write(CON_OUT, "ECHO is off\n");
    return;
  }
  // The text of a batch file: a line of its own, whatever it holds.
  console_line(CON_OUT, text);
}

// Why an MS-DOS program could not be started, after its name.
constexpr const char* DOS_SANDBOX_MISSING =
    ": MS-DOS programs run inside the bwrap sandbox, and bwrap is not installed (Debian package bubblewrap); "
    "VENTIS_DOSRUN_SANDBOX=none runs them unconfined, which is unsafe\n";

std::string dos_runner_missing() {
  const char* runner = std::getenv("VENTIS_DOSRUN");
  const std::vector<std::string> words = runner != nullptr ? split_words(runner) : std::vector<std::string>{};
  if (words == std::vector<std::string>{"none"}) return ": running MS-DOS programs is turned off (VENTIS_DOSRUN=none)\n";
  if (!words.empty()) return ": VENTIS_DOSRUN names " + console_shown(words[0]) + ", which is not found\n";
  return ": an MS-DOS program needs dosbox (Debian package dosbox) or VENTIS_DOSRUN\n";
}

// The exit code of the line's command, or -1 for a line that ran nothing
// (the previous code stands, as ERRORLEVEL does).
int run_line(std::string_view line, int depth) {
  std::string rest;
  std::vector<Redirection> redirections;
  std::string error;
  if (!take_redirections(line, &rest, &redirections, &error)) {
    console_write(CON_ERR, error);
    return 1;
  }
  std::vector<StandardRedirect> undo;
  int code = -1;
  bool opened = true;
  for (const Redirection& redirection : redirections) {
    StandardRedirect one;
    if (!redirect_standard(redirection.name, redirection.mode, &one)) {
      console_line(CON_ERR, redirection.mode == REDIRECT_INPUT ? "File not found - " + redirection.name
                                                               : "File creation error - " + redirection.name);
      opened = false;
      code = 1;
      break;
    }
    undo.push_back(one);
  }
  std::vector<std::string> words = split_words(rest);
  if (opened && !words.empty()) {
    std::string name = upper(words[0]);
    if (name == "ECHO" || name.rfind("ECHO.", 0) == 0) {
      run_echo(rest);
    } else if (name == "REM") {
      // nothing
    } else {
      ProgramLocation program;
      StartFailure failure = START_OK;
      if (find_program(words[0], &program) && program.kind == PROGRAM_BATCH) {
        code = run_batch(program, words, depth + 1);
      } else {
        code = start_program(words, &failure);
        if (code < 0) {
          if (failure == START_NOT_FOUND)
            console_write(CON_ERR, "Bad command or file name\n");
          else if (failure == START_NO_DOSRUN)
            console_write(CON_ERR, "Cannot run " + console_shown(words[0]) + dos_runner_missing());
          else if (failure == START_NO_SANDBOX)
            console_write(CON_ERR, "Cannot run " + console_shown(words[0]) + DOS_SANDBOX_MISSING);
          else
            console_line(CON_ERR, "Cannot start " + words[0]);
          code = 1;
        }
      }
    }
  }
  for (auto it = undo.rbegin(); it != undo.rend(); ++it) restore_standard(&*it);
  return code;
}

}  // namespace
}  // namespace koldar

using namespace koldar;

int main(int argc, char** argv) {
  // Ends with its starter, as the MS-DOS runner does: a run killed
  // outright leaves none of its programs running on through us.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (!start_program(argc > 0 ? argv[0] : "command")) return 1;
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(console_argument(argv[i]));
  if (arguments.empty() || upper(arguments[0]) != "/C") {
    console_write(CON_ERR, "usage: command /c COMMAND [ARGUMENTS...]\n");
    return 1;
  }
  std::string line;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    if (i > 1) line.push_back(' ');
    line += arguments[i];
  }
  int code = run_line(line, 0);
  return code < 0 ? 0 : code;
}
