// VENTIS.INI: the switches of [ventis], the [koldar] default qualifiers, the
// rule lists and the implicit rules.
#ifndef KOLDAR_CONFIG_CONFIG_H_
#define KOLDAR_CONFIG_CONFIG_H_

namespace koldar {

// Empties the rule lists and the implicit rules.
void config_reset();
// Reads VENTIS.INI from the current directory, else beside the program
// (program_path is the program's DOS path, argv[0]); a missing file is not
// an error. [koldar] lines go into command_text().
void config_load(const char* program_path);

}  // namespace koldar

#endif  // KOLDAR_CONFIG_CONFIG_H_
