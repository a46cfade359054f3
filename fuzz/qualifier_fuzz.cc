// Feeds arbitrary command texts to the qualifier parser with the program's
// own table, then asks for every qualifier and every value the way the
// start-up does, and releases the parse.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/console.h"
#include "qualifier/qualifier.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    koldar::console_set_sink([](koldar::ConsoleStream, std::string_view) {});
    return true;
  }();
  (void)quiet;
  // The parser takes a NUL-terminated text: bytes after a NUL never reach it.
  std::string text(reinterpret_cast<const char*>(data), size);
  text.resize(std::min(text.find('\0'), text.size()));
  koldar::QualifierDef table[22];
  std::copy(std::begin(koldar::KOLDAR_QUALIFIERS), std::end(koldar::KOLDAR_QUALIFIERS), table);
  if (koldar::qual_parse(table, text.c_str()) == koldar::STS_NORMAL) {
    for (const koldar::QualifierDef& row : koldar::KOLDAR_QUALIFIERS) {
      if (row.name == nullptr) continue;
      koldar::qual_present(row.name);
      std::string value;
      for (int i = 0; i < 16; ++i) {
        const koldar::StatusCode status = koldar::qual_value(row.name, &value);
        if (status != koldar::STS_COMMA && status != koldar::STS_CONCAT) break;
      }
    }
  }
  koldar::qual_release();
  return 0;
}
