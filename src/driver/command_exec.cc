#include "driver/command_exec.h"

#include <string>
#include <string_view>
#include <vector>

#include "base/messages.h"
#include "dosfs/paths.h"
#include "expand/expander.h"
#include "platform/console.h"
#include "platform/programs.h"
#include "platform/sjis.h"

namespace koldar {

namespace {

constexpr const char* INTERPRETER = "command";
constexpr const char* INTERPRETER_SWITCH = "/c";

bool is_white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Lines that need the interpreter: a redirection anywhere, or a batch file
// as the program (".BAT" in upper case only, as DOS programs write it).
bool needs_interpreter(std::string_view line) {
  if (line.find_first_of("<>") != std::string_view::npos) return true;
  std::size_t end = 0;
  while (end < line.size() && !is_white(line[end])) ++end;
  return line.substr(0, end).find(".BAT") != std::string_view::npos;
}

// The words of a line as run_command passes them: runs of non-white
// bytes, a lead byte always taking the byte after it with it.
std::vector<std::string_view> command_words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < line.size()) {
    if (is_white(line[i])) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    while (i < line.size() && !is_white(line[i]))
      i += sjis_is_lead(static_cast<unsigned char>(line[i])) && i + 1 < line.size() ? 2 : 1;
    words.push_back(line.substr(start, i - start));
  }
  return words;
}

void list_components(const char* title, const PathComponents& components) {
  console_write(CON_OUT, title);
  for (int i = 0; i < components.count; ++i)
    console_printf(CON_OUT, "Path Dir : %s\n", components.slots[static_cast<std::size_t>(i)].c_str());
}

}  // namespace

int run_command(std::string& line, std::vector<ArchiveResult>* archives, const ConsoleKinds* console) {
  std::size_t length = line.find('\0');
  if (length == std::string::npos) length = line.size();
  std::size_t i = 0;
  while (i < length && is_white(line[i])) ++i;
  if (i == length) return 0;
  if (length > COMMAND_LINE_MAX) return -1;
  bool through_interpreter = needs_interpreter(std::string_view(line).substr(i, length - i));

  std::vector<std::string> words;
  for (std::string_view word : command_words(std::string_view(line).substr(i, length - i))) words.emplace_back(word);
  // The line itself is left with its words ended by NULs, as the
  // program's own line was.
  for (std::size_t j = i; j < length; ++j)
    if (is_white(line[j])) line[j] = '\0';
  if (words.size() > COMMAND_WORDS_MAX) return -1;

  if (!through_interpreter) {
    // Our own expander runs inside this process: same words, directory,
    // console and exit code, and no process to start for every archive.
    // A program of the user's of the same name is started as any other.
    ProgramLocation found;
    std::string own_name;
    if (find_program(words[0], &found) && own_program_name(found, EXPANDER_EXECUTABLE, &own_name))
      return expander_main(console_argument(own_name.c_str()), words, archives, console);
    int code = start_program(words);
    if (code >= 0) return code;
  }
  std::vector<std::string> interpreted{INTERPRETER, INTERPRETER_SWITCH};
  interpreted.insert(interpreted.end(), words.begin(), words.end());
  return start_program(interpreted);
}

std::string command_refusal(std::string_view line) {
  const std::size_t nul = line.find('\0');
  if (nul != std::string_view::npos) line = line.substr(0, nul);
  if (line.size() > COMMAND_LINE_MAX) {
    return msg_over_limit("command line", line.size(), "characters", COMMAND_LINE_MAX, "passed");
  }
  const std::size_t words = command_words(line).size();
  if (words > COMMAND_WORDS_MAX) return msg_over_limit("command line", words, "words", COMMAND_WORDS_MAX, "passed");
  return {};
}

int dirs_overlap(const std::string& first, const std::string& second, bool debug) {
  std::string canonical_first, canonical_second;
  true_name(first, &canonical_first);
  true_name(second, &canonical_second);
  PathComponents a, b;
  path_components(canonical_first, &a);
  path_components(canonical_second, &b);
  if (debug) {
    list_components("Source Directory list\n", a);
    list_components("Target Directory list\n", b);
  }
  // A path that is no existing directory has count 0 but keeps its root in
  // slot 0, so a root still overlaps everything on its drive.
  if (a.slots[0].empty() || a.slots[0] != b.slots[0]) return 0;
  if (a.count == 1 || b.count == 1) return 1;
  int shorter = a.count < b.count ? a.count : b.count;
  bool compared = false;
  for (int i = 1; i < shorter; ++i) {
    if (a.slots[static_cast<std::size_t>(i)] != b.slots[static_cast<std::size_t>(i)]) return 0;
    compared = true;
  }
  return compared ? 1 : 0;
}

}  // namespace koldar
