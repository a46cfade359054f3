// Compiles the first part of the input as a pattern and matches the rest
// against it. The checked forms report a bad pattern instead of ending the
// process, so the fuzzer keeps running.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "dosfs/pattern.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // A NUL separates pattern and name; both stop at a NUL of their own.
  std::size_t split = input.find('\0');
  std::string_view source = input.substr(0, split);
  std::string_view name = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
  std::string compiled;
  if (koldar::pattern_compile_checked(source, &compiled) != nullptr) return 0;
  if (compiled.size() > source.size() + 1) __builtin_trap();
  const char* error = nullptr;
  int result = koldar::pattern_match_checked(name, compiled, &error);
  if (result < -1 || result > 1 || (result == -1) != (error != nullptr)) __builtin_trap();
  // Raw bytes as a compiled pattern exercise the damaged-pattern checks.
  error = nullptr;
  koldar::pattern_match_checked(name, source, &error);
  return 0;
}
