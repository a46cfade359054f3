// Compiles the first part of the input as a pattern and matches the rest
// against it. The checked forms report a bad pattern instead of ending the
// process, so the fuzzer keeps running.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "dosfs/measure.h"
#include "dosfs/paths.h"
#include "dosfs/pattern.h"
#include "walk/path_values.h"

namespace {

bool lead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// The matcher as the language defines it, recursing once per star and
// position; exponential, so only run on short inputs. -1 on a bad byte.
int reference_match(std::string_view name, std::size_t n, std::string_view pattern, std::size_t p) {
  auto at = [](std::string_view text, std::size_t i) { return static_cast<unsigned char>(text[i]); };
  auto char_length = [&](std::size_t i) { return (lead(at(name, i)) && i + 1 < name.size()) ? 2u : 1u; };
  while (p < pattern.size() && at(pattern, p) != 0) {
    unsigned char code = at(pattern, p);
    if (code == 1) {
      for (std::size_t i = n; i < name.size(); i += char_length(i)) {
        int result = reference_match(name, i, pattern, p + 1);
        if (result != 0) return result;
      }
      return reference_match(name, name.size(), pattern, p + 1);
    }
    if (code == 2) {
      if (n >= name.size()) return 0;
      n += char_length(n);
      ++p;
    } else if (code == 3 || code == 4) {
      if (p + 1 >= pattern.size()) return -1;
      std::size_t count = at(pattern, p + 1), first = p + 2;
      if (first + count > pattern.size()) return -1;
      if (n >= name.size()) return 0;
      if (char_length(n) == 2) {
        if (code == 3) return 0;
        n += 2;
      } else {
        bool member = false;
        for (std::size_t j = 0; j < count;) {
          unsigned char item = at(pattern, first + j);
          if (item == 5) {
            if (j + 2 >= count) return -1;
            member |= at(pattern, first + j + 1) <= at(name, n) && at(name, n) <= at(pattern, first + j + 2);
            j += 3;
          } else if (item < 0x20) {
            return -1;
          } else {
            member |= item == at(name, n);
            ++j;
          }
        }
        if (member != (code == 3)) return 0;
        ++n;
      }
      p = first + count;
    } else if (code < 0x20) {
      return -1;
    } else {
      std::size_t width = (lead(code) && p + 1 < pattern.size() && pattern[p + 1] != 0) ? 2 : 1;
      if (name.size() - n < width || name.substr(n, width) != pattern.substr(p, width)) return 0;
      n += width;
      p += width;
    }
  }
  return n == name.size() ? 1 : 0;
}

}  // namespace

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
  // The bounded matcher must give what the plain recursive definition
  // gives wherever neither meets a bad byte.
  std::string_view plain_name = name.substr(0, name.find('\0'));
  std::size_t stars = 0;
  for (char c : compiled) stars += c == 1;
  if (plain_name.size() <= 16 && stars <= 4) {
    int expected = reference_match(plain_name, 0, compiled, 0);
    if (expected >= 0 && result >= 0 && expected != result) __builtin_trap();
  }
  // Raw bytes as a compiled pattern exercise the damaged-pattern checks.
  error = nullptr;
  koldar::pattern_match_checked(name, source, &error);
  return 0;
}
