// Entry point of koldar.
#include <cstdlib>
#include <string>
#include <vector>

#include "base/messages.h"
#include "config/config.h"
#include "driver/help.h"
#include "driver/run.h"
#include "driver/run_settings.h"
#include "driver/startup.h"
#include "platform/console.h"
#include "platform/program_support.h"
#include "qualifier/cmdline.h"
#include "qualifier/qualifier.h"
#include "unsfx/unsfx.h"

using namespace koldar;

int main(int argc, char** argv) {
  std::string dos_argv0;
  if (!start_program(argc > 0 ? argv[0] : "koldar", {}, &dos_argv0)) return 1;
  // From here on the program sees its arguments as Shift-JIS and its own
  // path as a DOS path.
  std::vector<std::string> arguments;
  arguments.push_back(dos_argv0);
  for (int i = 1; i < argc; ++i) arguments.push_back(console_argument(argv[i]));
  std::vector<const char*> argument_pointers;
  for (const std::string& argument : arguments) argument_pointers.push_back(argument.c_str());

  CommandText& text = command_text();
  text = CommandText{};
  config_reset();
  config_load(dos_argv0.c_str());
  // Static, so that it outlives the exit handler run_sources installs
  // (which uses it) however main ends; reached by nothing but what main
  // hands it to.
  static RunSettings run;
  run.config.debug_mode = config_switches().debug_mode == 1;
  run.config.internal_unsfx = config_switches().internal_unsfx == 1;
  unsfx_set_debug_mode(run.config.debug_mode);

  // The OVER line of a command text that does not fit says only that the
  // work area is too small; the line after it says which limit.
  const std::string over_text = "the command text ([koldar] lines, arguments, response files) is over " +
                                std::to_string(COMMAND_TEXT_LIMIT) + " characters; at most " +
                                std::to_string(COMMAND_TEXT_LIMIT) + " can be read";
  if (cmdline_build(static_cast<int>(argument_pointers.size()), argument_pointers.data(), &text) != 1) {
    if (text.overflow) msg_refusal(PROGRAM_NAME, "command line", over_text);
    return 1;
  }
  // A text that lost an item is not the command the user gave.
  if (text.overflow) {
    msg_report(STS_OVER, PROGRAM_NAME, 0);
    msg_refusal(PROGRAM_NAME, "command line", over_text);
    return 1;
  }

  QualifierDef* table = koldar_qualifier_table();
  StatusCode parsed = qual_parse(table, text.text.c_str());
  if (parsed != STS_NORMAL) {
    msg_report(parsed, PROGRAM_NAME, 0);
    if (parsed == STS_OVER && text.text.size() > QUAL_TEXT_LIMIT) {
      msg_refusal(PROGRAM_NAME, "command line",
                  msg_over_limit("the command text", text.text.size(), "characters", QUAL_TEXT_LIMIT, "parsed"));
    }
    return 1;
  }
  if (qual_present("HELP") == STS_PRESENT || qual_present("?") == STS_PRESENT) {
    print_help();
    return 1;
  }
  if (collect_qualifiers(&run.config) == 0) return 1;
  run.config.status_line = console_error_is_terminal();
  run.config.console = ConsoleKinds{console_input_is_terminal(), console_output_is_terminal()};
  run.config.console_known = true;
  if (run.config.info) {
    const std::string& read = config_file_read();
    console_printf(CON_OUT, "Configuration File : %s\n", read.empty() ? "none" : read.c_str());
  }
  if (collect_paths(&run.config) == 0) return 1;
  qual_release();
  // A host path, as the user typed it: no DOS form of it is wanted.
  if (const char* report = std::getenv("VENTIS_REPORT")) run.config.report_path = report;

  std::exit(run_sources(&run));
}
