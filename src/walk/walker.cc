#include "walk/walker.h"

#include "base/messages.h"
#include "base/status.h"
#include "dosfs/measure.h"
#include "dosfs/paths.h"
#include "dosfs/pattern.h"
#include "platform/dos.h"
#include "platform/sjis.h"
#include "walk/filters.h"
#include "walk/path_values.h"
#include "walk/settings.h"

namespace koldar {

namespace {

struct WalkRequest {
  DirCallback callback;
  const std::string& subdir_filter;
  bool keep_below;
};

// Every refusal leaves part of the tree unwalked: its line names it, and
// the run is told through the walk state, so that it does not end as if
// everything was done, and through its hook.
void say_refusal(const std::string& subject, const std::string& reason) {
  ++walk_state().refused;
  msg_refusal(walk_settings().facility.c_str(), subject, reason);
  if (walk_settings().hook_refused != nullptr) walk_settings().hook_refused(subject, reason);
}

void report(StatusCode code) { msg_report(code, walk_settings().facility.c_str(), 0); }

// A directory or specification that cannot be walked: the INVDIRECTORY
// line, then the line naming it with the reason.
void refuse(const std::string& subject, const std::string& reason) {
  report(STS_INVDIRECTORY);
  say_refusal(subject, reason);
}

void refuse_directory(const std::string& drive, const std::string& directory) {
  refuse(drive + directory, msg_over_limit("directory", directory.size(), "characters", WALK_DIRECTORY_MAX, "walked"));
}

// Why an absolute walk specification did not split within its limits.
void refuse_spec(const std::string& spec, const std::string& absolute) {
  if (absolute.empty()) {
    refuse(spec, spec.size() > PATH_FIELD_MAX
                     ? msg_over_limit("path", spec.size(), "characters", PATH_FIELD_MAX, "walked")
                     : "cannot be made an absolute path of at most " + std::to_string(PATH_FIELD_MAX) + " characters");
    return;
  }
  PathParts parts;
  path_split_standard(absolute, &parts);
  if (parts.directory.size() > WALK_DIRECTORY_MAX) {
    refuse_directory(parts.drive, parts.directory);
  } else {
    refuse(absolute, msg_over_limit("path", absolute.size(), "characters", PATH_FIELD_MAX, "walked"));
  }
}

EntryComparator listing_comparator() { return walk_settings().sort_switch ? compare_entries : nullptr; }

int walk_directory(const std::string& directory, int first, const WalkRequest& request);

// Walks a directory and those below it, then tells the host layer the walk
// has left them, so what it knows of them need not stay in memory.
int walk_and_leave(const std::string& directory, int first, const WalkRequest& request) {
  const int result = walk_directory(directory, first, request);
  dos()->leave_directory((walk_state().drive + directory).c_str());
  return result;
}

int walk_directory(const std::string& directory, int first, const WalkRequest& request) {
  WalkState& state = walk_state();
  const WalkSettings& settings = walk_settings();
  state.directory = directory;
  const std::string listing_path = state.drive + directory + "*.*";
  const int excluded = dir_excluded(settings.exclusions.data(), static_cast<int>(settings.exclusions.size()),
                                    state.drive, directory, 0);

  const bool handed_over =
      request.subdir_filter.empty() || sjis_find(directory, request.subdir_filter) != std::string::npos;
  const bool wants_subdirectories = state.descend && excluded != EXCLUDE_SUBTREE;
  const bool wants_files = excluded == EXCLUDE_NO && handed_over;
  // Both listings come from one pass over the directory when both are
  // needed; the subdirectory listing is complete before the callback runs.
  Listing subdirectories;
  Listing files;
  // A directory the system finds no entry in lists as empty.
  int listed = 0;
  if (wants_subdirectories && wants_files) {
    listed = list_directory_pair(listing_path.c_str(), accept_subdir, accept_file, listing_comparator(),
                                 &subdirectories, &files)
                 .file_count;
  } else if (wants_subdirectories) {
    listed = list_directory(listing_path.c_str(), accept_subdir, listing_comparator(), &subdirectories);
  } else if (wants_files) {
    listed = list_directory(listing_path.c_str(), accept_file, listing_comparator(), &files);
  }
  if (listed == LISTING_DENIED) {
    // Neither its files nor anything below it can be seen: named, never
    // handed over (it was not searched), and the walk goes on beside it.
    say_refusal(state.drive + directory, "cannot be read (access denied)");
    return WALK_CONTINUE;
  }
  int result = WALK_CONTINUE;
  if (wants_files) {
    if (!files.empty() && settings.grouping_present) group_directories(&files, settings.grouping_direction);
    result = request.callback(state.drive.c_str(), directory.c_str(), files.empty() ? nullptr : files.data(),
                              static_cast<int>(files.size()), first);
    Listing().swap(files);  // the entries are released as soon as the callback returns
    if (settings.hook_after_dir != nullptr) settings.hook_after_dir(state.drive.c_str(), directory.c_str());
    if (result == WALK_STOP_WALK || result == WALK_STOP_RUN) return result;
    if (!state.recursion_given && state.descend) {
      // Search mode: the first directory holding the fragment ends the
      // descent unless its subdirectories hold the fragment too.
      if (subdirectories.empty() || !request.keep_below) {
        Listing().swap(subdirectories);
        if (result != WALK_KEEP_DESCENDING) {
          state.descend = false;
          state.recursion_given = false;
        }
      }
    }
  }
  if (!state.descend || excluded == EXCLUDE_SUBTREE) return result;

  for (const DirEntry& entry : subdirectories) {
    const std::string below = directory + entry.name + "\\";
    if (below.size() > WALK_DIRECTORY_MAX) {
      // Too deep for a DOS current directory: refused, and the walk goes on
      // with the next directory.
      refuse_directory(state.drive, below);
      continue;
    }
    result = walk_and_leave(below, 0, request);
    if (result == WALK_STOP_WALK || result == WALK_STOP_RUN) break;
  }
  return result;
}

}  // namespace

int walk_tree(const std::string& spec, int recurse, int first, DirCallback callback,
              const std::string& subdir_filter, int keep_below) {
  WalkState& state = walk_state();
  const WalkRequest request{callback, subdir_filter, keep_below == 1};
  std::string directory;
  if (first == 1) {
    state.refused = 0;
    std::string absolute;
    std::string name;
    std::string extension;
    if (!full_path_spec(spec, &absolute) ||
        !split_walk_spec(absolute, &state.drive, &directory, &name, &extension)) {
      // A specification beyond the path limits cannot be walked.
      refuse_spec(spec, absolute);
      return WALK_CONTINUE;
    }
    pattern_compile(name + extension, &state.compiled_pattern);
    measure_pattern(name + extension, &state.name_length, &state.name_kind, &state.extension_length,
                    &state.extension_kind);
    state.descend = !subdir_filter.empty() || (recurse & 0xFF) != 0;
    state.recursion_given = (recurse & 0xFF) != 0;
  } else {
    path_split_dir(&directory, spec);
    if (directory.size() >= 2 && directory[1] == ':') directory.erase(0, 2);
  }
  if (directory.empty()) {
    refuse(spec, "names no directory");
    return WALK_CONTINUE;
  }
  if (directory.size() > WALK_DIRECTORY_MAX) {
    refuse_directory(state.drive, directory);
    return WALK_CONTINUE;
  }
  return walk_and_leave(directory, first, request);
}

}  // namespace koldar
