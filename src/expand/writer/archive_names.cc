#include "expand/writer/archive_names.h"

#include <cstdint>

#include "platform/sjis.h"

namespace koldar {

namespace {

// The characters of bytes 0x80-0xFF of the two DOS code pages (below
// 0x80 both are ASCII). Bytes B0-DF are the same box-drawing block in both.
constexpr char16_t BOX_DRAWING[48] = {
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
};
struct CodePage {
  char16_t low[48];   // 80-AF
  char16_t high[32];  // E0-FF
};
constexpr CodePage CP437 = {
    {
        0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
        0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
        0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
        0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
        0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
        0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    },
    {
        0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
        0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
        0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
        0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
    },
};
constexpr CodePage CP866 = {
    {
        0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
        0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,
        0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
        0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
        0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
        0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    },
    {
        0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
        0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
        0x0401, 0x0451, 0x0404, 0x0454, 0x0407, 0x0457, 0x040E, 0x045E,
        0x00B0, 0x2219, 0x00B7, 0x221A, 0x2116, 0x00A4, 0x25A0, 0x00A0,
    },
};

struct NamesText {
  const char* text;
  ArchiveNames names;
};
constexpr NamesText NAMES_TEXTS[] = {
    {"auto", ARCHIVE_NAMES_AUTO},   {"sjis", ARCHIVE_NAMES_SJIS}, {"cp437", ARCHIVE_NAMES_CP437},
    {"cp866", ARCHIVE_NAMES_CP866}, {"utf8", ARCHIVE_NAMES_UTF8},
};

void append_utf8(char16_t code, std::string* out) {
  if (code < 0x80) {
    out->push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (code >> 6)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xE0 | (code >> 12)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

char16_t code_page_char(const CodePage& page, unsigned char byte) {
  if (byte < 0x80) return byte;
  if (byte < 0xB0) return page.low[byte - 0x80];
  if (byte < 0xE0) return BOX_DRAWING[byte - 0xB0];
  return page.high[byte - 0xE0];
}

std::string code_page_utf8(std::string_view stored, const CodePage& page) {
  std::string out;
  out.reserve(stored.size() * 2);
  for (char c : stored) append_utf8(code_page_char(page, static_cast<unsigned char>(c)), &out);
  return out;
}

// The name read as Shift-JIS, when every character is one of CP932 outside
// its user-defined area.
bool sjis_name_utf8(std::string_view stored, std::string* out) {
  for (std::size_t i = 0; i < stored.size(); i += sjis_char_length(stored, i)) {
    const unsigned char byte = static_cast<unsigned char>(stored[i]);
    if (byte >= 0xF0 && byte <= 0xF9) return false;
  }
  return sjis_to_utf8(stored, out);
}

}  // namespace

bool parse_archive_names(std::string_view text, ArchiveNames* names) {
  if (text.empty()) {
    *names = ARCHIVE_NAMES_AUTO;
    return true;
  }
  for (const NamesText& entry : NAMES_TEXTS) {
    const std::string_view known = entry.text;
    if (known.size() != text.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < known.size() && same; ++i) same = ascii_lower(text[i]) == known[i];
    if (same) {
      *names = entry.names;
      return true;
    }
  }
  return false;
}

bool archive_name_is_utf8(std::string_view stored, NameMark mark, ArchiveNames names) {
  if (!is_valid_utf8(stored)) return false;
  return mark == NAME_MARKED_UTF8 || (names == ARCHIVE_NAMES_AUTO && mark == NAME_MADE_ON_UNIX) ||
         names == ARCHIVE_NAMES_UTF8;
}

std::string archive_name_utf8(std::string_view stored, NameMark mark, ArchiveNames names) {
  if (archive_name_is_utf8(stored, mark, names)) return std::string(stored);
  std::string out;
  switch (names) {
    case ARCHIVE_NAMES_AUTO:
    case ARCHIVE_NAMES_SJIS:
      if (sjis_name_utf8(stored, &out)) return out;
      break;
    case ARCHIVE_NAMES_CP866:
      return code_page_utf8(stored, CP866);
    case ARCHIVE_NAMES_UTF8:
    case ARCHIVE_NAMES_CP437:
      break;
  }
  return code_page_utf8(stored, CP437);
}

}  // namespace koldar
