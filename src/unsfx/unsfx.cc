#include "unsfx/unsfx.h"

#include <cstdint>
#include <memory>

#include "dosfs/file_copy.h"
#include "dosfs/prompt.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/sjis.h"

namespace koldar {

namespace {

bool debug_on = false;

void debug_line(std::string_view text, std::string_view path = {}) {
  if (!debug_on) return;
  std::string line(text);
  line.append(path);
  console_line(CON_OUT, line);
}

// Index just after the last slash or colon: the start of the file name.
std::size_t name_start(std::string_view path) {
  std::size_t cut = path.find_last_of("/:");
  return cut == std::string_view::npos ? 0 : cut + 1;
}

bool has_extension(std::string_view path) {
  return path.substr(name_start(path)).find('.') != std::string_view::npos;
}

// Drops the last component of a path that ends with a slash, but never the
// root slash right after the drive.
void drop_last_component(std::string& path) {
  if (path.size() <= 3) return;
  path.pop_back();
  path.erase(path.rfind('/') + 1);
}

// "." and ".." components, and stray dots that begin a component.
std::string resolve_dots(const std::string& path) {
  std::string out = path.substr(0, 2);
  std::size_t i = 2;
  bool component_start = true;
  if (i < path.size() && path[i] == '/') {
    out += '/';
    ++i;
  }
  while (i < path.size()) {
    if (component_start && path[i] == '.') {
      if (i + 1 < path.size() && path[i + 1] == '/') {
        i += 2;
      } else if (i + 2 < path.size() && path[i + 1] == '.' && path[i + 2] == '/') {
        drop_last_component(out);
        i += 3;
      } else {
        ++i;
      }
      continue;
    }
    std::size_t length = sjis_char_length(path, i);
    component_start = length == 1 && path[i] == '/';
    out.append(path, i, length);
    i += length;
  }
  return out;
}

struct HandleCloser {
  int handle = -1;
  ~HandleCloser() {
    if (handle >= 0) dos()->close(handle);
  }
};

// A directory opens on some hosts; it is never a self-extractor.
bool open_regular_file(const std::string& path, int* handle) {
  std::uint8_t attrib = 0;
  if (dos()->get_attributes(path.c_str(), &attrib) != DOSERR_NONE) return false;
  if (attrib & (ATTR_DIRECTORY | ATTR_VOLUME)) return false;
  return dos()->open(path.c_str(), DOS_OPEN_READ, handle) == DOSERR_NONE;
}

bool open_source(const std::string& path, int* handle) {
  if (has_extension(path)) return open_regular_file(path, handle);
  for (const char* suffix : {".com", ".exe", ""}) {
    std::string candidate = path + suffix;
    if (candidate.size() <= UNSFX_PATH_MAX && open_regular_file(candidate, handle)) return true;
  }
  return false;
}

// Gives the working file (made with no name) a name beside the output,
// where it stays: unsfx.tmp, or when an entry of that name is there
// already (a file of the user's, a link), the first free one of
// unsfx1.tmp .. unsfx999.tmp. Whatever was there is never opened,
// emptied, renamed or removed. *path holds the unsfx.tmp path on entry and
// the name given on success.
bool name_working_file(int handle, std::string* path) {
  const std::string directory = path->substr(0, name_start(*path));
  for (int n = 0; n <= 999; ++n) {
    std::string candidate = directory + (n == 0 ? std::string("unsfx.tmp") : "unsfx" + std::to_string(n) + ".tmp");
    if (candidate.size() > UNSFX_PATH_MAX) return false;
    const int error = dos()->name_file(handle, candidate.c_str(), NAME_NEW);
    if (error == DOSERR_NONE) {
      *path = candidate;
      return true;
    }
    if (error != DOSERR_FILE_EXISTS && error != DOSERR_ACCESS_DENIED) return false;
  }
  return false;
}

}  // namespace

const char* unsfx_failure_reason(UnsfxResult result) {
  struct Reason {
    UnsfxResult result;
    const char* text;
  };
  static constexpr Reason REASONS[] = {
      {UNSFX_CANT_OPEN, "it cannot be opened, or no working file can be made beside the output; not converted"},
      {UNSFX_FILE_ERROR,
       "the converted archive cannot take its name (an archive of that name cannot be removed, or the renaming "
       "failed); not converted"},
      {UNSFX_WRITE_ERROR, "the converted archive cannot be written; not converted"},
      {UNSFX_NOT_SFX,
       "no archive of a known self-extractor (LArc, LHarc, ldiff, arc, pak, pkzip) found in it; not converted"},
      {UNSFX_NO_MEMORY, "its remarks take more than 2000 bytes; not converted"},
      {UNSFX_DECLINED, "an archive of the converted name exists and was kept; not converted"},
  };
  for (const Reason& reason : REASONS)
    if (reason.result == result) return reason.text;
  return "";
}

void unsfx_set_debug_mode(bool on) { debug_on = on; }
bool unsfx_debug_mode() { return debug_on; }

std::string unsfx_working_form(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size();) {
    std::size_t length = sjis_char_length(path, i);
    if (length == 2) {
      out.append(path.substr(i, 2));
    } else {
      out += path[i] == '\\' ? '/' : ascii_lower(path[i]);
    }
    i += length;
  }
  return out;
}

bool unsfx_source_path(std::string_view source, std::string* path) {
  char letter = 0;
  std::string_view rest = source;
  if (source.size() >= 2 && source[1] == ':' && ascii_upper(source[0]) >= 'A' && ascii_upper(source[0]) <= 'Z') {
    letter = ascii_upper(source[0]);
    rest = source.substr(2);
  } else {
    letter = static_cast<char>('A' + dos()->current_drive());
  }
  std::string joined{letter, ':'};
  if (!rest.empty() && (rest[0] == '\\' || rest[0] == '/')) {
    joined.append(rest);
  } else {
    char current[65] = {};
    if (dos()->get_current_dir(letter - 'A' + 1, current) != DOSERR_NONE) return false;
    joined += '/';
    joined += current;
    if (current[0] != '\0') joined += '/';
    joined.append(rest);
  }
  if (joined.size() > UNSFX_PATH_MAX) return false;
  *path = resolve_dots(unsfx_working_form(joined));
  return true;
}

bool unsfx_output_path(std::string_view source_path, std::string_view output_spec, std::string* path) {
  std::string spec = unsfx_working_form(output_spec);
  std::string out;
  if (spec.find_first_of("/:") == std::string::npos) {
    out = std::string(source_path.substr(0, name_start(source_path)));
    out.append(output_spec);
  } else if (!spec.empty() && (spec.back() == '/' || spec.back() == ':')) {
    std::string_view name = source_path.substr(name_start(source_path));
    out = spec;
    out.append(name.substr(0, name.rfind('.')));
  } else {
    out = spec;
  }
  if (out.size() > UNSFX_PATH_MAX) return false;
  *path = out;
  return true;
}

int unsfx_ask_overwrite() {
  console_write(CON_OUT, "file already exists. Overwrite? [Y/N] ");
  int key = prompt_read_key();
  console_write(CON_OUT, "\n");
  return key >= 0 && ascii_upper(static_cast<char>(key)) == 'Y' ? 1 : 0;
}

UnsfxResult unsfx_convert(const char* source, const char* output_spec, int mode) {
  return unsfx_convert_to(source, output_spec, mode, nullptr);
}

UnsfxResult unsfx_convert_to(const char* source, const char* output_spec, int mode, std::string* made) {
  if (made != nullptr) made->clear();
  // The context carries the 16 KiB buffer; keep it off the stack.
  auto ctx = std::make_unique<UnsfxContext>();
  ctx->check_only = mode == UNSFX_MODE_CHECK;

  std::string source_path;
  std::string output_path;
  HandleCloser source_handle;
  if (!unsfx_source_path(source, &source_path) || !open_source(source_path, &source_handle.handle)) {
    debug_line("source file not exist.");
    return UNSFX_CANT_OPEN;
  }
  ctx->source = source_handle.handle;

  // The name must leave room for the extension the probe may add; a name
  // that would not fit is refused before anything is created.
  bool output_fits = unsfx_output_path(source_path, output_spec, &output_path) &&
                     (has_extension(output_path) || output_path.size() + 4 <= UNSFX_PATH_MAX);
  std::string temp_path = output_path.substr(0, name_start(output_path)) + "unsfx.tmp";
  if (!output_fits || temp_path.size() > UNSFX_PATH_MAX) {
    debug_line("can't create file");
    return UNSFX_CANT_OPEN;
  }
  // The plain archive is written into a file with no name, which takes
  // the output's name only once it is whole: nothing half-written is ever
  // seen, whenever and however the run ends.
  if (!ctx->check_only &&
      dos()->create_unnamed(temp_path.substr(0, name_start(temp_path)).c_str(), 0, &ctx->output) != DOSERR_NONE) {
    debug_line("can't create file");
    return UNSFX_CANT_OPEN;
  }
  HandleCloser output_handle{ctx->check_only ? -1 : ctx->output};

  UnsfxResult rc = unsfx_probe(*ctx);
  if (rc == UNSFX_WRITE_ERROR) debug_line("file write error.");
  if (rc == UNSFX_NOT_SFX) debug_line("not self-extract file.");
  if (rc == UNSFX_NO_MEMORY) debug_line("memory overflowed.");

  if (!ctx->check_only) {
    // Written as the file takes its name.
    std::uint16_t time = 0;
    std::uint16_t date = 0;
    if (dos()->get_file_time(ctx->source, &time, &date) == DOSERR_NONE)
      dos()->set_file_time(ctx->output, time, date);
  }
  dos()->close(source_handle.handle);
  source_handle.handle = -1;

  // Closed unnamed, the working file leaves nothing.
  if (rc != UNSFX_DONE) return rc;
  if (!has_extension(output_path)) output_path += ctx->extension;
  if (ctx->check_only) {
    debug_line("self extr ", output_path);
    if (made != nullptr) *made = output_path;
    return UNSFX_DONE;
  }

  int existing = -1;
  const bool replacing = dos()->open(output_path.c_str(), DOS_OPEN_READ, &existing) == DOSERR_NONE;
  if (replacing) {
    dos()->close(existing);
    // An archive that holds exactly what was just written is this
    // conversion, made before: nothing to ask or replace (the new one is
    // dropped), so a second run over a converted tree is as clean as the
    // first.
    if (file_equals(ctx->output, output_path.c_str())) {
      if (made != nullptr) *made = output_path;
      return UNSFX_DONE;
    }
    if (!unsfx_ask_overwrite()) return UNSFX_DECLINED;
  }
  // An output that is replaced gives way in the same step in which the new
  // one takes its name; one that cannot be (read-only) keeps the new
  // archive beside it in the working file.
  if (const int error = dos()->name_file(ctx->output, output_path.c_str(), replacing ? NAME_REPLACE_ENTRY : NAME_NEW); error != DOSERR_NONE) {
    if (replacing && name_working_file(ctx->output, &temp_path)) {
      debug_line("read only. output to ", temp_path);
    } else {
      debug_line(replacing ? "can't create file" : "rename error. -->", replacing ? "" : temp_path);
    }
    return UNSFX_FILE_ERROR;
  }
  // A close that fails may have lost buffered data.
  output_handle.handle = -1;
  if (dos()->close(ctx->output) != DOSERR_NONE) {
    debug_line("file write error.");
    dos()->remove(output_path.c_str());
    return UNSFX_WRITE_ERROR;
  }
  if (made != nullptr) *made = output_path;
  return UNSFX_DONE;
}

}  // namespace koldar
