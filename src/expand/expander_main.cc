// The expander program on its own: installed in libexec/ventis as LHA,
// LHARC, PKUNZIP, PKUNPAK, PKXARC and ISH (links to one executable), it
// answers to the name it is started under. Arguments are DOS words, or
// absolute host paths on a mapped drive (as koldar hands them over when
// it starts the program rather than running it inside itself).
#include <csignal>
#include <string>
#include <vector>

#include "expand/expander.h"
#include "platform/console.h"
#include "platform/program_support.h"
#include "platform/process.h"

namespace {

using namespace koldar;

InterruptFlag interrupted;

// A switch ("/m", "-o") is a word of its own, never a host path; a host
// path is recognised by its leading slash and only when the host layer
// maps it; anything else is left to DOS path rules.
std::string dos_argument(const char* host_argument) {
  std::string text = console_argument(host_argument);
  const bool short_switch = text.size() <= 3 && text.size() >= 2 && (text[0] == '/' || text[0] == '-');
  return short_switch ? text : dos_word_of_host_argument(host_argument);
}

std::string program_name(const char* argv0) {
  std::string path = argv0 != nullptr ? argv0 : "";
  const std::size_t slash = path.find_last_of('/');
  return console_argument(path.substr(slash == std::string::npos ? 0 : slash + 1).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (!start_program(argv[0])) return EXPAND_EXIT_FATAL;
  install_interrupt_flag(&interrupted);
  const std::string name = program_name(argv[0]);
  std::vector<std::string> words{name};
  for (int i = 1; i < argc; ++i) words.push_back(dos_argument(argv[i]));
  return expander_main(name, words);
}
