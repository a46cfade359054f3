#include "walk/path_values.h"

#include "base/status.h"
#include "dosfs/measure.h"
#include "dosfs/paths.h"
#include "platform/dos.h"
#include "platform/sjis.h"

namespace koldar {
namespace {

constexpr std::string_view RECURSION_MARKER = "\\*\\";
constexpr std::string_view SUBDIR_MARKER = "\\...\\";

// Upper-cases single-byte letters; a lead byte and the byte after it are
// copied unchanged.
std::string fragment_upper(std::string_view text) {
  std::string out(text);
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (sjis_is_lead(static_cast<unsigned char>(out[i])))
      ++i;
    else
      out[i] = ascii_upper(out[i]);
  }
  return out;
}

int resolve_env_depth(const std::string& spec, std::string* out, int depth) {
  const std::size_t colon = spec.find(':');  // ":" is never a second byte
  if (colon == std::string::npos || colon == 1) {
    std::string local;
    std::string copy(spec);
    int result = resolve_dir_spec(&local, &copy);
    if ((result == 1 || result == 2) && local.size() > PATHSPEC_TEXT_MAX) return STS_INVFILE;
    if (result == 1 || result == 2) *out = local;
    return result;
  }
  if (depth >= PATHSPEC_ENV_DEPTH_MAX) return STS_NOTENV;
  std::string value;
  if (!dos()->get_env(sjis_upper(spec.substr(0, colon)).c_str(), &value)) return STS_NOTENV;
  return resolve_env_depth(value + spec.substr(colon + 1), out, depth + 1);
}

}  // namespace

int strip_recursion_marker(std::string_view value, PathSpec* spec) {
  if (value.size() > PATHSPEC_TEXT_MAX) return 0;
  if (sjis_find(value, "\\...\\*\\") != std::string_view::npos) return 0;
  spec->recursive = 0;
  spec->path = std::string(value);
  for (std::size_t i = 0; i < value.size(); i += sjis_char_length(value, i)) {
    std::string_view here = value.substr(i);
    if (here.starts_with(SUBDIR_MARKER)) break;
    if (here.starts_with(RECURSION_MARKER)) {
      spec->path = std::string(value.substr(0, i));
      spec->path += value.substr(i + 2);
      spec->recursive = 1;
      break;
    }
  }
  return 1;
}

void split_subdir_marker(std::string_view part, PathSpec* spec) {
  std::size_t marker = sjis_find(part, RECURSION_MARKER);
  spec->fragment = std::string(part.substr(0, marker));
  spec->keep_below = 0;
  if (marker != std::string_view::npos) {
    spec->fragment += part.substr(marker + 2);
    spec->keep_below = 1;
  }
}

int expand_subdir_syntax(PathSpec* spec) {
  spec->fragment.clear();
  const std::string& path = spec->path;
  std::size_t marker = sjis_find(path, SUBDIR_MARKER);
  if (marker == std::string::npos) return sjis_find(path, "...") == std::string::npos ? 1 : 0;
  std::string head = path.substr(0, marker + 1);
  const std::string tail = path.substr(marker + 4);
  std::string directory;
  const std::string name(path_split_dir(&directory, tail));
  std::string source;
  if (name.empty()) {
    head += "*.*";
    source = directory;
  } else if (name.find('.') == std::string::npos) {
    source = directory + name;
  } else {
    if (directory == "\\") return 0;  // a file pattern right after "\...\"
    head += name;
    source = directory;
  }
  PathSpec split;
  split_subdir_marker(source, &split);
  std::string fragment = split.fragment;
  if (!sjis_ends_with_any(fragment, "\\/")) fragment += '\\';
  fragment = fragment_upper(fragment);
  if (head.size() > PATHSPEC_TEXT_MAX || fragment.size() > PATHSPEC_TEXT_MAX) return 0;
  spec->path = head;
  spec->fragment = fragment;
  spec->keep_below = split.keep_below;
  return 1;
}

int resolve_env_spec(const std::string& spec, std::string* out) { return resolve_env_depth(spec, out, 0); }

int split_walk_spec(std::string_view spec, std::string* drive, std::string* directory, std::string* name,
                    std::string* extension) {
  std::string directory_part;
  const std::string_view name_part = path_split_dir(&directory_part, spec);
  PathParts parts;
  if (spec.size() > PATHSPEC_TEXT_MAX || !path_split_standard(directory_part, &parts)) return 0;
  *drive = parts.drive;
  *directory = parts.directory;
  std::uint16_t length = 0;
  std::uint8_t kind = 0;
  if (measure_pattern(name_part, &length, &kind, &length, &kind) != 0) {
    std::size_t dot = name_part.find('.');
    *name = std::string(name_part.substr(0, dot));
    *extension = dot == std::string_view::npos ? std::string(".*") : std::string(name_part.substr(dot));
    return 1;
  }
  PathParts whole;
  path_split_standard(spec, &whole);
  *name = whole.name;
  *extension = whole.extension.empty() ? std::string(".*") : whole.extension;
  return 1;
}

}  // namespace koldar
