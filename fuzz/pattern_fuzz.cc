// Compiles the first part of the input as a pattern and matches the rest
// against it. The checked forms report a bad pattern instead of ending the
// process, so the fuzzer keeps running.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "dosfs/paths.h"
#include "dosfs/pattern.h"
#include "walk/measure.h"
#include "walk/pathspec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // A NUL separates pattern and name; both stop at a NUL of their own.
  std::size_t split = input.find('\0');
  std::string_view source = input.substr(0, split);
  std::string_view name = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
  // The pure text scanners that share the pattern's Shift-JIS rules.
  std::uint16_t length = 0;
  std::uint8_t kind = 0;
  koldar::measure_pattern(source, &length, &kind, &length, &kind);
  koldar::measure_name_ext(source, &length, &kind, &length, &kind);
  koldar::PathParts parts;
  koldar::path_split_standard(source, &parts);
  std::string directory;
  koldar::path_split_dir(&directory, source);
  koldar::PathSpec spec;
  if (koldar::strip_recursion_marker(source, &spec) == 1) koldar::expand_subdir_syntax(&spec);
  std::string drive, name_part, extension;
  koldar::split_walk_spec(source, &drive, &directory, &name_part, &extension);
  std::string prepared(source);
  std::string compiled;
  // name_pattern_prepare compiles with the exiting form; only hand it
  // patterns that compile.
  if (koldar::pattern_compile_checked(source, &compiled) == nullptr) {
    std::string probe;
    koldar::path_split_standard(prepared, &parts);
    std::string text = (parts.name.empty() ? std::string("*") : parts.name) +
                       (parts.extension.empty() ? std::string(".*") : parts.extension);
    if (koldar::pattern_compile_checked(text, &probe) == nullptr) koldar::name_pattern_prepare(&prepared, &probe);
  }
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
