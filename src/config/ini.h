// The reader of VENTIS.INI and of response files: finds and opens the file
// through the DOS services, delivers its text lines one at a time (blank
// and comment lines skipped, one line of push-back), splits key/value lines
// and hands each [section] to the handler of a section table.
#ifndef KOLDAR_CONFIG_INI_H_
#define KOLDAR_CONFIG_INI_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace koldar {

// A delivered line holds at most this many characters; a longer line comes
// in pieces.
constexpr std::size_t INI_LINE_MAX = 255;

enum IniLineState : int { INI_LINE_BLANK = 0, INI_LINE_TEXT = 1, INI_LINE_SKIPPED = 2 };

struct IniReader {
  std::string file_name;
  // The file as the line that says a line was cut names it: its full DOS
  // path when one can be formed, else the name as opened.
  std::string shown_name;
  // The facility of that line: the program's, or a response file's base name.
  std::string facility = "KOLDAR";
  // The line of the file that the last delivered piece belongs to, from 1.
  int line_number = 0;
  std::string push_back_line;
  bool push_back_flag = false;
  int handle = -1;  // the open DOS file, -1 when closed

  // The last delivered line (or the pushed-back one): piece is set when it
  // is one of the pieces of a line longer than INI_LINE_MAX, continued when
  // it is such a piece but not the first one of the line.
  bool piece = false;
  bool continued = false;
  bool text_start = false;  // the line's text begins in this piece
  bool push_back_piece = false;
  bool push_back_continued = false;
  bool push_back_text_start = false;

  // Stream state. Text that is UTF-8 is converted to Shift-JIS on the way
  // in; pending holds the Shift-JIS bytes not delivered yet.
  bool utf8 = false;
  // A file that no DOS path reaches, read whole from the host.
  bool from_host = false;
  std::string host_text;
  std::size_t host_offset = 0;
  bool at_end = false;      // nothing more to read from the handle
  bool in_long_line = false;
  int line_state = 0;  // IniLineState of the line being read
  std::string pending;
  std::string utf8_carry;   // an incomplete UTF-8 sequence at a chunk end
  std::vector<char> buffer;
};

// One row of a section table. The handler reads the section's lines and
// follows the handler contract: it gives the next section line back with
// ini_push_back and returns 1, returns 0 at the end of the file, or returns
// another value to stop the whole dispatch with that value.
struct SectionDef {
  const char* name;  // lower case
  int (*handler)(IniReader* reader, int argument);
  int argument;
};
using IniDefaultHandler = int (*)(IniReader* reader);

// 0 when no configuration file opens, else the result of ini_dispatch.
// program_path is the program's DOS path (argv[0]). The file is looked for
// in the current directory, then (when no DOS path names it) in the host
// working directory, then beside the program; *loaded (when given)
// receives the name of the file read (its shown_name), or is emptied.
int ini_load(const char* program_path, const SectionDef* table, int rows, std::string* loaded = nullptr);

// 1, or 0 when the file cannot be opened. Only reading ("r") is supported.
int ini_open(IniReader* reader, const char* file_name, const char* mode);
// As ini_open for the regular host file at host_path, which no DOS path
// reaches; its lines name it by its host path.
int ini_open_host(IniReader* reader, const std::string& host_path);
void ini_close(IniReader* reader);
// The line (with the piece flags of the last delivered line) comes back on
// the next ini_read_line.
void ini_push_back(IniReader* reader, std::string_view line);
// 1 with the next line that is neither blank nor a comment (leading white
// space kept, line end dropped), 0 at the end of the file. A line longer
// than INI_LINE_MAX comes as pieces, each delivered as a line of its own;
// when its first piece of text is delivered, one line on the error stream
// names the file and the line ("KOLDAR: C:\VENTIS.INI: line 3 is longer
// than 255 characters; ...").
int ini_read_line(IniReader* reader, std::string* line);
// True when the line last delivered opens a section: "[" in column 1 of a
// line of the file (a later piece of a long line never does).
bool ini_is_section_line(const IniReader* reader, std::string_view line);

// key is the first word, upper-cased; value the rest without unquoted
// blanks, tabs and quotes. 0 when there is no value or a quote is left open.
int ini_split(std::string_view line, std::string* key, std::string* value);

int ini_dispatch(IniReader* reader, const SectionDef* table, int rows, IniDefaultHandler default_handler);

// Upper-cases the ASCII letters of source into destination, copying
// double-byte characters unchanged; the two may be the same buffer.
char* upcase_sjis(const char* source, char* destination);
const char* skip_blanks(const char* text);

// In debug mode ([ventis] DEBUG ON), one line on the standard output that
// tells why a line of the file was not taken.
void ini_debug_line(const IniReader* reader, const char* why, std::string_view line);

// Blank, tab, newline, vertical tab, form feed and carriage return; no byte
// from 0x80 up.
constexpr bool ini_is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The length of text up to its first single-byte '#' (the whole text when
// there is none); double-byte characters are stepped over.
std::size_t ini_comment_start(std::string_view text);
// Case-insensitive (ASCII letters only) comparison of the first
// prefix.size() bytes of text with prefix.
bool ini_prefix_equal(std::string_view text, std::string_view prefix);

}  // namespace koldar

#endif  // KOLDAR_CONFIG_INI_H_
