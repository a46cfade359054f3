// unsfx SOURCE [OUTPUT]: the self-extracting archive converter on its own.
// SOURCE and OUTPUT are DOS paths, or absolute host paths on a mapped drive.
// OUTPUT defaults to the current directory; an existing directory named
// without a trailing backslash is still taken as the directory. The exit
// code is the converter's result (0 converted).
#include <csignal>
#include <string>

#include "base/messages.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/process.h"
#include "platform/program_support.h"
#include "platform/sjis.h"
#include "unsfx/unsfx.h"

using namespace koldar;

int main(int argc, char** argv) {
  if (!start_program(argv[0])) return 1;
  if (argc < 2 || argc > 3) {
    console_write(CON_ERR, "usage: unsfx SOURCE [OUTPUT]\n");
    return 1;
  }
  std::string source = dos_word_of_host_argument(argv[1]);
  std::string output = argc == 3 ? dos_word_of_host_argument(argv[2]) : current_directory_path();
  std::uint8_t attrib = 0;
  if (!sjis_ends_with_any(output, "\\/:") && dos()->get_attributes(output.c_str(), &attrib) == DOSERR_NONE &&
      (attrib & ATTR_DIRECTORY))
    output += '\\';
  unsfx_set_debug_mode(true);
  // A request to stop (Ctrl-C, SIGTERM, SIGHUP) lets the conversion at
  // hand finish, so its archive is whole or not there at all; the program
  // then says so and ends as after a failure.
  static InterruptFlag interrupted;
  install_interrupt_flag(&interrupted);
  const UnsfxResult result = unsfx_convert(source.c_str(), output.c_str(), UNSFX_MODE_CONVERT);
  if (result != UNSFX_DONE) msg_refusal("UNSFX", source, unsfx_failure_reason(result));
  if (!interrupted.set()) return result;
  console_write(CON_OUT, "interrupted.\n");
  return result != UNSFX_DONE ? result : UNSFX_CANT_OPEN;
}
