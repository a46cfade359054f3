// Host-side helpers for tests: files made and read behind the program's
// back, and environment variables set for one test and put back after it.
#ifndef KOLDAR_TESTING_HOST_FILES_H_
#define KOLDAR_TESTING_HOST_FILES_H_

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

// 表 as the host shows it (UTF-8) and as the program holds it (Shift-JIS,
// whose second byte is the backslash): the character that tells whether a
// scanner steps over double-byte characters.
#define HYO_UTF8 "\xE8\xA1\xA8"
#define HYO_SJIS "\x95\x5C"

namespace koldar::testing {

// The bytes of a u8"" literal: every other literal of a test is turned
// into Shift-JIS by the compiler, as the program's texts are.
inline std::string utf8(const char8_t* text) { return std::string(reinterpret_cast<const char*>(text)); }

// Sets variables for the lifetime of the guard; each is put back (or
// removed) as it was when it was first set.
class EnvGuard {
 public:
  EnvGuard() = default;
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;
  ~EnvGuard();
  // nullopt removes the variable.
  void set(const std::string& name, const std::optional<std::string>& value);

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

void write_host(const std::string& path, const std::string& content, mode_t mode = 0644);
// The whole file; empty when it cannot be read.
std::string read_host(const std::string& path);
// True for any entry, a dangling link included.
bool host_exists(const std::string& path);
// The host names of a directory, sorted, "." and ".." left out.
std::vector<std::string> host_names(const std::string& dir);
// A file of at most 4 KiB read through the current host layer (dos()), by
// its DOS path; "<cannot open>" when the layer refuses it.
std::string read_through_dos(const std::string& path);
// The names find-first/find-next of the current host layer give for a
// specification and an attribute mask, in the order given.
std::vector<std::string> names_through_dos(const std::string& spec, std::uint8_t mask);

}  // namespace koldar::testing

#endif  // KOLDAR_TESTING_HOST_FILES_H_
