#include "config/ini.h"

#include <cstring>

#include "base/token.h"
#include "base/messages.h"
#include "config/config.h"
#include "dosfs/paths.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/program_support.h"
#include "platform/sjis.h"

namespace koldar {

namespace {

constexpr std::size_t READ_CHUNK = 4096;
// DOS text mode ends a file at its first Ctrl-Z.
constexpr char TEXT_EOF = '\x1A';

bool utf8_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the complete UTF-8 text at the start of chunk: an
// incomplete sequence at its end is left for the next chunk.
std::size_t utf8_complete_length(std::string_view chunk) {
  std::size_t n = chunk.size();
  for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
    unsigned char c = static_cast<unsigned char>(chunk[n - back]);
    if (utf8_continuation(c)) continue;
    std::size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return need > back ? n - back : n;
  }
  return n;
}

// Reads up to READ_CHUNK bytes; false at the end of the file or on an
// error. A Ctrl-Z cuts the chunk and ends the file.
bool read_chunk(IniReader* reader, std::string* chunk, bool* text_end) {
  if (reader->from_host) {
    if (reader->host_offset >= reader->host_text.size()) return false;
    chunk->assign(reader->host_text, reader->host_offset, READ_CHUNK);
    reader->host_offset += chunk->size();
  } else {
    reader->buffer.resize(READ_CHUNK);
    std::size_t done = 0;
    if (dos()->read(reader->handle, reader->buffer.data(), READ_CHUNK, &done) != DOSERR_NONE || done == 0)
      return false;
    chunk->assign(reader->buffer.data(), done);
  }
  std::size_t eof = chunk->find(TEXT_EOF);
  *text_end = eof != std::string::npos;
  if (*text_end) chunk->resize(eof);
  return true;
}

// One pass over the whole file: UTF-8 when it starts with a byte-order
// mark, or when all of it is valid UTF-8 and holds a byte from 0x80 up.
// Leaves the handle at the start of the text (after the mark); false when
// it cannot be put back there.
bool detect_utf8(IniReader* reader) {
  std::string chunk;
  std::string carry;
  bool first = true, bom = false, non_ascii = false, valid = true, text_end = false;
  while (valid && !text_end && read_chunk(reader, &chunk, &text_end)) {
    if (first && chunk.compare(0, 3, "\xEF\xBB\xBF") == 0) bom = true;
    first = false;
    std::string text = carry + chunk;
    std::size_t complete = utf8_complete_length(text);
    carry = text.substr(complete);
    text.resize(complete);
    for (char c : text)
      if (static_cast<unsigned char>(c) >= 0x80) non_ascii = true;
    valid = is_valid_utf8(text);
  }
  if (!carry.empty()) valid = false;
  reader->utf8 = bom || (valid && non_ascii);
  if (reader->from_host) {
    reader->host_offset = bom ? 3 : 0;
    return true;
  }
  std::int64_t position = 0;
  return dos()->seek(reader->handle, bom ? 3 : 0, DOS_SEEK_SET, &position) == DOSERR_NONE;
}

// Appends the next chunk of the file to pending, converted; false once the
// file has no more to give.
bool fill(IniReader* reader) {
  if (reader->at_end) return false;
  std::string chunk;
  bool text_end = false;
  if (!read_chunk(reader, &chunk, &text_end) || text_end) reader->at_end = true;
  if (!reader->utf8) {
    reader->pending += chunk;
    return true;
  }
  std::string text = reader->utf8_carry + chunk;
  std::size_t complete = reader->at_end ? text.size() : utf8_complete_length(text);
  reader->utf8_carry = text.substr(complete);
  text.resize(complete);
  std::string sjis;
  utf8_to_sjis(text, &sjis);
  reader->pending += sjis;
  return true;
}

// The next piece of text as fgets would give it in text mode: up to the
// line end (dropped with a carriage return before it) or INI_LINE_MAX
// characters. A piece never ends between the two bytes of a double-byte
// character. False at the end of the file.
bool next_piece(IniReader* reader, std::string* piece, bool* ends_line) {
  // A line of INI_LINE_MAX characters followed by CR LF needs two more bytes
  // to be seen whole.
  constexpr std::size_t WINDOW = INI_LINE_MAX + 2;
  for (;;) {
    std::size_t newline = reader->pending.find('\n');
    if (newline != std::string::npos && newline < WINDOW) break;
    if (reader->pending.size() >= WINDOW) break;
    if (!fill(reader)) break;
  }
  std::string& pending = reader->pending;
  if (pending.empty()) return false;
  std::size_t newline = pending.find('\n');
  if (newline != std::string::npos) {
    std::size_t length = newline;
    if (length > 0 && pending[length - 1] == '\r') --length;
    if (length <= INI_LINE_MAX) {
      piece->assign(pending, 0, length);
      pending.erase(0, newline + 1);
      *ends_line = true;
      return true;
    }
  } else if (pending.size() <= INI_LINE_MAX) {
    // The last line of a file without a final line end.
    piece->assign(pending);
    pending.clear();
    *ends_line = true;
    return true;
  }
  std::size_t cut = 0;
  while (cut < INI_LINE_MAX) {
    std::size_t length = sjis_char_length(pending, cut);
    if (cut + length > INI_LINE_MAX) break;
    cut += length;
  }
  piece->assign(pending, 0, cut);
  pending.erase(0, cut);
  *ends_line = false;
  return true;
}

// Each piece of a line too long for one is read as a line of its own, so
// what the line meant may have changed; the user is told which line.
void report_cut_line(const IniReader* reader) {
  msg_refusal(reader->facility.c_str(), reader->shown_name,
              "line " + std::to_string(reader->line_number) + " is longer than " + std::to_string(INI_LINE_MAX) +
                  " characters; it is read as pieces of at most " + std::to_string(INI_LINE_MAX) +
                  ", each taken as a line of its own");
}

}  // namespace

void ini_debug_line(const IniReader* reader, const char* why, std::string_view line) {
  if (config_switches().debug_mode != 1) return;
  console_printf(CON_OUT, "%s: %s : %.*s\n", reader->file_name.c_str(), why, static_cast<int>(line.size()),
                 line.data());
}

int ini_open(IniReader* reader, const char* file_name, const char* mode) {
  if (reader->handle >= 0) ini_close(reader);
  *reader = IniReader{};
  reader->file_name = file_name;
  if (!full_path(file_name, &reader->shown_name)) reader->shown_name = file_name;
  if (std::strcmp(mode, "r") != 0) return 0;
  int handle = -1;
  if (dos()->open(file_name, DOS_OPEN_READ, &handle) != DOSERR_NONE) return 0;
  reader->handle = handle;
  if (!detect_utf8(reader)) {
    ini_close(reader);
    return 0;
  }
  return 1;
}

int ini_open_host(IniReader* reader, const std::string& host_path) {
  if (reader->handle >= 0) ini_close(reader);
  *reader = IniReader{};
  std::string text;
  if (!read_host_regular_file(host_path, &text)) return 0;
  utf8_to_sjis(host_path, &reader->file_name);
  reader->shown_name = reader->file_name;
  reader->from_host = true;
  reader->host_text = std::move(text);
  detect_utf8(reader);
  return 1;
}

void ini_close(IniReader* reader) {
  if (reader->handle >= 0) dos()->close(reader->handle);
  reader->handle = -1;
  reader->from_host = false;
  reader->host_text.clear();
  reader->host_text.shrink_to_fit();
  reader->pending.clear();
  reader->utf8_carry.clear();
  reader->buffer.clear();
  reader->buffer.shrink_to_fit();
}

void ini_push_back(IniReader* reader, std::string_view line) {
  reader->push_back_line.assign(line);
  reader->push_back_flag = true;
  reader->push_back_piece = reader->piece;
  reader->push_back_continued = reader->continued;
  reader->push_back_text_start = reader->text_start;
}

int ini_read_line(IniReader* reader, std::string* line) {
  if (reader->push_back_flag) {
    line->swap(reader->push_back_line);
    reader->push_back_line.clear();
    reader->push_back_flag = false;
    reader->piece = reader->push_back_piece;
    reader->continued = reader->push_back_continued;
    reader->text_start = reader->push_back_text_start;
    return 1;
  }
  if (reader->handle < 0 && !reader->from_host) return 0;
  for (;;) {
    bool ends_line = false;
    if (!next_piece(reader, line, &ends_line)) {
      reader->in_long_line = false;
      return 0;
    }
    bool continued = reader->in_long_line;
    if (!continued) ++reader->line_number;
    reader->piece = continued || !ends_line;
    reader->continued = continued;
    reader->in_long_line = !ends_line;
    // Whether a line is blank, a comment or text is decided on the whole
    // line, however many pieces it takes.
    if (!continued) reader->line_state = INI_LINE_BLANK;
    // A NUL byte would silently end the line for every text scanner after
    // this one, so such a line is not text at all.
    if (reader->line_state != INI_LINE_SKIPPED && line->find('\0') != std::string::npos) {
      ini_debug_line(reader, "line holding a NUL byte ignored", std::string_view(line->c_str()));
      reader->line_state = INI_LINE_SKIPPED;
    }
    reader->text_start = false;
    if (reader->line_state == INI_LINE_BLANK) {
      const char* text = skip_blanks(line->c_str());
      if (*text == '#') {
        reader->line_state = INI_LINE_SKIPPED;
      } else if (*text != '\0') {
        reader->line_state = INI_LINE_TEXT;
        reader->text_start = true;
      }
    }
    if (reader->line_state == INI_LINE_TEXT) {
      if (reader->piece && reader->text_start) report_cut_line(reader);
      return 1;
    }
  }
}

bool ini_is_section_line(const IniReader* reader, std::string_view line) {
  return !line.empty() && line[0] == '[' && !reader->continued;
}

int ini_split(std::string_view line, std::string* key, std::string* value) {
  key->clear();
  value->clear();
  std::string copy(line.substr(0, std::min(line.find('\0'), line.size())));
  char delimiter = '\0';
  char* token = next_token(copy.data(), " \t\"", &delimiter, nullptr);
  key->assign(token);
  upcase_sjis(key->data(), key->data());
  if (delimiter == '\0') return 0;
  bool quoted = delimiter == '"';
  bool quote_seen = quoted;
  for (;;) {
    token = next_token(nullptr, quoted ? "\"" : " \t\"", &delimiter, nullptr);
    if (token == nullptr) break;
    value->append(token);
    if (delimiter == '\0') break;
    if (delimiter == '"') {
      quoted = !quoted;
      quote_seen = true;
    }
  }
  if (quoted) return 0;
  if (value->empty() && !quote_seen) return 0;
  return 1;
}

int ini_dispatch(IniReader* reader, const SectionDef* table, int rows, IniDefaultHandler default_handler) {
  std::string line;
  for (;;) {
    if (!ini_read_line(reader, &line)) return 1;
    int result = 1;
    bool taken = false;
    if (rows > 0 && ini_is_section_line(reader, line)) {
      std::string_view name = std::string_view(line).substr(1);
      for (int i = 0; i < rows; ++i) {
        if (ini_prefix_equal(name, table[i].name)) {
          result = table[i].handler(reader, table[i].argument);
          taken = true;
          break;
        }
      }
    }
    if (!taken && default_handler != nullptr) result = default_handler(reader);
    if (result == 1) continue;
    return result == 0 ? 1 : result;
  }
}

int ini_load(const char* program_path, const SectionDef* table, int rows, std::string* loaded) {
  if (loaded != nullptr) loaded->clear();
  // The program's drive and directory: everything up to the last separator
  // (or the drive's colon). It is used whole; a cut directory would name a
  // different file.
  std::string_view path(program_path != nullptr ? program_path : "");
  std::size_t directory_end = 0;
  for (std::size_t i = 0; i < path.size();) {
    std::size_t length = sjis_char_length(path, i);
    if (length == 1 && (path[i] == '\\' || path[i] == '/' || (path[i] == ':' && i == 1))) directory_end = i + 1;
    i += length;
  }
  constexpr const char* NAME = "VENTIS" ".INI";
  IniReader reader;
  // A host working directory that no DOS path names is where the user
  // stands all the same: its file comes before the one beside the program.
  // No DOS lookup finds it there, so both spellings a user and the host
  // layer give the name are tried.
  std::string host_dir;
  const auto open_in_host_dir = [&reader](const std::string& dir) {
    return ini_open_host(&reader, dir + "/" + NAME) || ini_open_host(&reader, dir + "/ventis.ini");
  };
  if (!ini_open(&reader, NAME, "r") && !(host_working_dir_off_drives(&host_dir) && open_in_host_dir(host_dir))) {
    std::string beside(path.substr(0, directory_end));
    beside += NAME;
    if (!ini_open(&reader, beside.c_str(), "r")) return 0;
  }
  if (loaded != nullptr) *loaded = reader.shown_name;
  int result = ini_dispatch(&reader, table, rows, nullptr);
  ini_close(&reader);
  return result;
}

char* upcase_sjis(const char* source, char* destination) {
  std::size_t i = 0;
  for (;;) {
    unsigned char c = static_cast<unsigned char>(source[i]);
    if (c == 0) break;
    if (sjis_is_lead(c) && source[i + 1] != '\0') {
      destination[i] = source[i];
      destination[i + 1] = source[i + 1];
      i += 2;
      continue;
    }
    destination[i] = ascii_upper(source[i]);
    ++i;
  }
  destination[i] = '\0';
  return destination;
}

const char* skip_blanks(const char* text) {
  while (ini_is_space(*text)) ++text;
  return text;
}

std::size_t ini_comment_start(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = sjis_char_length(text, i);
    if (length == 1 && text[i] == '#') return i;
    i += length;
  }
  return text.size();
}

bool ini_prefix_equal(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (ascii_lower(text[i]) != ascii_lower(prefix[i])) return false;
  return true;
}

}  // namespace koldar
