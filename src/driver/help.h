// The two texts the program prints about itself, on standard output.
#ifndef KOLDAR_DRIVER_HELP_H_
#define KOLDAR_DRIVER_HELP_H_

namespace koldar {

inline constexpr const char PROGRAM_NAME[] = "KOLDAR";
inline constexpr const char PROGRAM_VERSION[] = "1.1";

// The 22 lines of /HELP and /?.
void print_help();
// The three lines every run starts with unless /NOQUIET.
void print_banner();

}  // namespace koldar

#endif  // KOLDAR_DRIVER_HELP_H_
