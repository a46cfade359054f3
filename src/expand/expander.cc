#include "expand/expander.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "dosfs/paths.h"
#include "dosfs/pattern.h"
#include "expand/arc/reader.h"
#include "expand/ish/reader.h"
#include "expand/lookahead.h"
#include "expand/lzh/reader.h"
#include "expand/zip/reader.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/program_support.h"
#include "platform/sjis.h"

namespace koldar {

namespace {

enum Family : int { FAMILY_NONE, FAMILY_LZH, FAMILY_ZIP, FAMILY_ARC, FAMILY_ISH };

struct ProgramRow {
  const char* name;
  Family family;
  ReaderFunction reader;
};

constexpr ProgramRow PROGRAMS[] = {
    {"LHA", FAMILY_LZH, read_lzh},     {"LHARC", FAMILY_LZH, read_lzh}, {"PKUNZIP", FAMILY_ZIP, read_zip},
    {"PKUNPAK", FAMILY_ARC, read_arc}, {"PKXARC", FAMILY_ARC, read_arc}, {"ISH", FAMILY_ISH, read_ish},
};

constexpr const char EXIT_CODES[] =
    "Exit codes: 0 every member done; 1 something kept or skipped (an existing file,\n"
    "an unsafe part of a name, a link, a full disk, Ctrl-C, the answer Q); 2 damaged\n"
    "data or an unsupported method; 3 cannot open, not an archive, or bad usage.\n";

constexpr const char EXISTING_FILES[] =
    "An existing file that holds the member's data already counts as done. Any other\n"
    "is kept, unless on a terminal you answer Y (yes), A (all) to the question; N\n"
    "keeps it, Q stops. Without a terminal nothing is ever overwritten.\n";

// The name without directory and extension, letters upper-cased.
std::string base_program_name(std::string_view program) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < program.size(); i += sjis_char_length(program, i))
    if (program[i] == '\\' || program[i] == '/' || program[i] == ':') start = i + 1;
  std::string name = sjis_upper(program.substr(start));
  const std::size_t dot = name.find('.');
  if (dot != std::string::npos) name.resize(dot);
  return name;
}

const ProgramRow* find_row(std::string_view program) {
  const std::string name = base_program_name(program);
  for (const ProgramRow& row : PROGRAMS)
    if (name == row.name) return &row;
  return nullptr;
}

// "-o", "/m"; a word with a second slash ("/srv/a.lzh", a host path on no
// drive) is a path, and is then reported as one.
bool is_switch(std::string_view word) {
  if (word.size() < 2) return false;
  if (word[0] == '-') return true;
  return word[0] == '/' && word.find('/', 1) == std::string_view::npos;
}

bool add_pattern(std::string_view text, WriterOptions* options, std::string* error) {
  WriterOptions::Pattern pattern;
  pattern.text = std::string(text);
  const std::string upper = sjis_upper(text);
  for (std::size_t i = 0; i < upper.size(); i += sjis_char_length(upper, i))
    if (upper[i] == '\\' || upper[i] == '/') pattern.whole_path = true;
  std::string source;
  for (std::size_t i = 0; i < upper.size();) {
    const std::size_t length = sjis_char_length(upper, i);
    source += length == 1 && upper[i] == '/' ? std::string("\\") : upper.substr(i, length);
    i += length;
  }
  if (const char* message = pattern_compile_checked(source, &pattern.compiled)) {
    *error = "the member pattern " + std::string(text) + " is not valid: " + message;
    return false;
  }
  options->patterns.push_back(std::move(pattern));
  return true;
}

// ARCHIVE [DEST\] [PATTERN...] after the command or switches.
bool parse_archive_and_rest(const std::vector<std::string>& words, std::size_t i, ExpanderRequest* request,
                            std::string* error) {
  if (i >= words.size()) {
    *error = "no archive named";
    return false;
  }
  request->archives.push_back(words[i++]);
  // The destination ends with a backslash, or is an existing directory
  // (never taken for a member pattern that would select nothing).
  std::uint8_t attrib = 0;
  if (i < words.size() &&
      (sjis_ends_with_any(words[i], "\\/:") || (words[i].find('\0') == std::string::npos &&
                                         dos()->get_attributes(words[i].c_str(), &attrib) == DOSERR_NONE &&
                                         (attrib & ATTR_DIRECTORY))))
    request->writer.destination = words[i++];
  for (; i < words.size(); ++i)
    if (!add_pattern(words[i], &request->writer, error)) return false;
  return true;
}

bool parse_lzh(const std::vector<std::string>& words, ExpanderRequest* request, std::string* error) {
  if (words.size() < 2) {
    *error = "no command named";
    return false;
  }
  const std::string command = sjis_upper(words[1]);
  if (command == "X") {
    request->writer.mode = WRITER_EXTRACT;
  } else if (command == "E") {
    request->writer.mode = WRITER_EXTRACT;
    request->writer.flatten = true;
  } else if (command == "T") {
    request->writer.mode = WRITER_TEST;
  } else if (command == "L" || command == "V") {
    request->writer.mode = WRITER_LIST;
  } else {
    *error = "unknown command " + words[1];
    return false;
  }
  std::size_t i = 2;
  if (i < words.size() && is_switch(words[i])) {
    *error = "unknown switch " + words[i];
    return false;
  }
  return parse_archive_and_rest(words, i, request, error);
}

bool parse_zip_or_arc(Family family, const std::vector<std::string>& words, ExpanderRequest* request,
                      std::string* error) {
  std::size_t i = 1;
  for (; i < words.size() && is_switch(words[i]); ++i) {
    const std::string letters = sjis_upper(words[i].substr(1));
    for (char c : letters) {
      if (c == 'T') {
        request->writer.mode = WRITER_TEST;
      } else if (c == 'V') {
        request->writer.mode = WRITER_LIST;
      } else if (family == FAMILY_ZIP && c == 'O') {
        request->writer.overwrite = OVERWRITE_ALWAYS;
      } else if (family == FAMILY_ZIP && c == 'N') {
        request->writer.overwrite = OVERWRITE_NEVER;
      } else if (family == FAMILY_ZIP && c == 'D') {
        // Directories are always made; -d is taken as PKUNZIP users type it.
      } else {
        *error = "unknown switch " + words[i];
        return false;
      }
    }
  }
  return parse_archive_and_rest(words, i, request, error);
}

bool parse_ish(const std::vector<std::string>& words, ExpanderRequest* request, std::string* error) {
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (is_switch(word) && word.size() == 2) {
      const char c = ascii_upper(word[1]);
      if (c == 'M') continue;  // restore as the MS-DOS ish was told to
      *error = "unknown switch " + word;
      return false;
    }
    if (sjis_ends_with_any(word, "\\/:")) {
      request->writer.destination = word;
      continue;
    }
    request->archives.push_back(word);
  }
  if (request->archives.empty()) {
    *error = "no file named";
    return false;
  }
  return true;
}

const char* open_error_text(int error) {
  switch (error) {
    case DOSERR_FILE_NOT_FOUND: return "cannot open: not found";
    case DOSERR_PATH_NOT_FOUND: return "cannot open: path not found";
    case DOSERR_ACCESS_DENIED: return "cannot open: access denied (a directory, a device or no permission)";
    case DOSERR_INVALID_DRIVE: return "cannot open: invalid drive";
    default: return "cannot open";
  }
}

// True when the archive holds exactly bytes: read in pieces, as the reader
// would read it.
// The piece is kept for the thread's next archive, never cleared: every
// byte compared is one just read.
bool holds_bytes(ArchiveInput& input, const std::string& bytes) {
  if (input.size() != bytes.size()) return false;
  constexpr std::size_t PIECE = 1 << 16;
  thread_local std::unique_ptr<char[]> piece;
  thread_local std::size_t piece_size = 0;
  const std::size_t needed = std::min(PIECE, bytes.size());
  if (piece_size < needed) {
    piece.reset(new char[needed]);
    piece_size = needed;
  }
  for (std::size_t at = 0; at < bytes.size(); at += PIECE) {
    const std::size_t count = std::min(PIECE, bytes.size() - at);
    if (!input.read_exact(at, piece.get(), count) || std::memcmp(bytes.data() + at, piece.get(), count) != 0)
      return false;
  }
  return true;
}

// Decodes the archive into writer: from the pass a worker decoded ahead
// when there is one over these very bytes, here and now otherwise.
void read_archive(const ExpanderRequest& request, ArchiveInput& input, const std::string& archive,
                  MemberWriter& writer) {
  Lookahead* lookahead = expander_lookahead();
  std::shared_ptr<Prefetched> ahead =
      lookahead != nullptr ? lookahead->take(request.reader, archive, request.writer.archive_names) : nullptr;
  if (ahead == nullptr || !holds_bytes(input, ahead->bytes)) {
    request.reader(input, archive, writer);
    return;
  }
  MemoryArchiveInput bytes(ahead->bytes);
  replay_pass(ahead->pass, writer, [&](MemberWriter& again) { request.reader(bytes, archive, again); });
}

}  // namespace

ReaderFunction expander_reader(std::string_view program) {
  const ProgramRow* row = find_row(program);
  return row != nullptr ? row->reader : nullptr;
}

std::string expander_usage(std::string_view program) {
  const ProgramRow* row = find_row(program);
  const std::string name = row != nullptr ? row->name : base_program_name(program);
  std::string text;
  switch (row != nullptr ? row->family : FAMILY_NONE) {
    case FAMILY_LZH:
      text = "usage: " + name + " COMMAND ARCHIVE [DEST\\] [PATTERN...]\n" +
             "Expands an LZH or LZS archive (also inside a self-extracting .EXE or .COM).\n"
             "  x  expand into DEST (default: the current directory) with the member paths\n"
             "  e  expand every file straight into DEST, without the member paths\n"
             "  t  test: decode and check every member, write nothing\n"
             "  l, v  list the members: size, date, method, name\n"
             "PATTERN selects members (* ? [..]); one with a backslash is matched against\n"
             "the whole member path, one without against the last name; a pattern that\n"
             "selects nothing is reported. DEST is a word ending with a backslash, or an\n"
             "existing directory.\n";
      break;
    case FAMILY_ZIP:
      text = "usage: " + name + " [-o|-n] [-t|-v] ARCHIVE [DEST\\] [PATTERN...]\n" +
             "Expands a ZIP archive (also a self-extracting one) into DEST (default: the\n"
             "current directory), with the member paths.\n"
             "  -o  overwrite existing files without asking\n"
             "  -n  never overwrite existing files, without asking\n"
             "  -t  test: decode and check every member, write nothing\n"
             "  -v  list the members: size, date, method, name\n"
             "  -d  accepted: directories are always made\n"
             "PATTERN selects members (* ? [..]); one with a backslash is matched against\n"
             "the whole member path, one without against the last name; a pattern that\n"
             "selects nothing is reported. DEST is a word ending with a backslash, or an\n"
             "existing directory.\n";
      break;
    case FAMILY_ARC:
      text = "usage: " + name + " [-t|-v] ARCHIVE [DEST\\] [PATTERN...]\n" +
             "Expands an ARC or PAK archive (also a self-extracting one) into DEST\n"
             "(default: the current directory).\n"
             "  -t  test: decode and check every member, write nothing\n"
             "  -v  list the members: size, date, method, name\n"
             "PATTERN selects members (* ? [..]); one that selects nothing is reported.\n"
             "DEST is a word ending with a backslash, or an existing directory.\n";
      break;
    case FAMILY_ISH:
      text = "usage: " + name + " FILE... [/m] [DEST\\]\n" +
             "Restores the files encoded in ISH text files into DEST (default: the current\n"
             "directory); the volumes of a set are joined, also from the other files of\n"
             "the directory. /m is accepted.\n";
      break;
    case FAMILY_NONE:
      text = "usage: LHA|LHARC|PKUNZIP|PKUNPAK|PKXARC|ISH ...: this program answers to\n"
             "those names only (" + name + " is none of them).\n";
      break;
  }
  if (row != nullptr) text += std::string(EXISTING_FILES) + EXIT_CODES;
  return text;
}

bool parse_expander_words(std::string_view program, const std::vector<std::string>& words, ExpanderRequest* request,
                          std::string* error) {
  *request = ExpanderRequest{};
  const ProgramRow* row = find_row(program);
  if (row == nullptr) {
    *error = "this program does not answer to the name " + std::string(program);
    return false;
  }
  request->program = row->name;
  request->reader = row->reader;
  request->writer.program = row->name;
  for (std::size_t i = 1; i < words.size(); ++i) {
    if (words[i] == "/?" || words[i] == "-?" || words[i] == "-h" || words[i] == "--help") {
      request->usage = true;
      return true;
    }
  }
  bool parsed = false;
  switch (row->family) {
    case FAMILY_LZH: parsed = parse_lzh(words, request, error); break;
    case FAMILY_ZIP:
    case FAMILY_ARC: parsed = parse_zip_or_arc(row->family, words, request, error); break;
    case FAMILY_ISH: parsed = parse_ish(words, request, error); break;
    case FAMILY_NONE: break;
  }
  if (!parsed) return false;
  for (const std::string& archive : request->archives) {
    if (archive.find('\0') != std::string::npos || archive.empty()) {
      *error = "the archive name is empty or holds a NUL";
      return false;
    }
  }
  if (request->writer.destination.empty()) request->writer.destination = current_directory_path();
  return true;
}

int run_expander(const ExpanderRequest& request, std::vector<ArchiveResult>* results) {
  int worst = 0;
  for (const std::string& archive : request.archives) {
    WriterOptions options = request.writer;
    options.archive = archive;
    options.record = results != nullptr;
    DosMemberWriter writer(std::move(options));
    if (request.writer.progress && request.writer.mode != WRITER_LIST)
      console_line(CON_OUT, request.program + ": " + archive);
    DosArchiveInput input;
    const int error = input.open(archive.c_str());
    if (error != DOSERR_NONE) {
      std::string why = open_error_text(error);
      // A host path that lies on no drive stays the word it was, and DOS
      // takes it for a path of the current drive that is not there.
      if ((error == DOSERR_PATH_NOT_FOUND || error == DOSERR_FILE_NOT_FOUND) && !archive.empty() && archive[0] == '/')
        why += " (a host path must lie on a drive of VENTIS_DRIVES)";
      writer.report(PROBLEM_FATAL, nullptr, why);
    } else if (request.reader != nullptr) {
      read_archive(request, input, archive, writer);
    }
    const int code = writer.finish();
    if (code > worst) worst = code;
    if (results != nullptr) results->push_back(writer.take_result());
    if (writer.stop_requested()) break;
  }
  return worst;
}

int expander_main(std::string_view program, const std::vector<std::string>& words,
                  std::vector<ArchiveResult>* results, const ConsoleKinds* console) {
  ExpanderRequest request;
  std::string error;
  if (!parse_expander_words(program, words, &request, &error)) {
    const ProgramRow* row = find_row(program);
    console_line(CON_ERR, std::string(row != nullptr ? row->name : "expander") + ": " + error);
    console_write(CON_ERR, expander_usage(program));
    return EXPAND_EXIT_FATAL;
  }
  if (request.usage) {
    console_write(CON_OUT, expander_usage(program));
    return EXPAND_EXIT_OK;
  }
  request.writer.new_names_upper = new_names_upper_from_environment();
  const char* names = std::getenv("VENTIS_ARCHIVE_NAMES");
  if (names != nullptr && !parse_archive_names(names, &request.writer.archive_names)) {
    const ProgramRow* row = find_row(program);
    console_line(CON_ERR, std::string(row != nullptr ? row->name : "expander") + ": VENTIS_ARCHIVE_NAMES=" +
                              console_argument(names) + ": not one of " + ARCHIVE_NAMES_CHOICES);
    return EXPAND_EXIT_FATAL;
  }
  request.writer.ask = console != nullptr ? console->input_terminal : console_input_is_terminal();
  request.writer.progress = console != nullptr ? console->output_terminal : console_output_is_terminal();
  return run_expander(request, results);
}

}  // namespace koldar
