#include "driver/batch.h"

#include <cstring>

#include "base/messages.h"
#include "config/config.h"
#include "dosfs/paths.h"
#include "driver/actions.h"
#include "driver/handlers.h"
#include "driver/help.h"
#include "driver/question.h"
#include "driver/run_settings.h"
#include "platform/console.h"
#include "platform/sjis.h"
#include "unsfx/unsfx.h"

namespace koldar {

namespace {

// Every message of the run carries the program's name.
constexpr const char* FACILITY = PROGRAM_NAME;

void info_line(const char* text) {
  if (run_settings().info) console_write(CON_OUT, text);
}

bool ends_with_separator(const std::string& text) {
  return !text.empty() && (text.back() == '\\' || text.back() == '/') &&
         sjis_single_byte_at(text, text.size() - 1);
}

void drop_trailing_separator(std::string* text) {
  if (text->size() != 3 && ends_with_separator(*text)) text->pop_back();
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return sjis_upper(a) == sjis_upper(b);
}

// The canonical name of a directory, so that a target reached through
// another drive letter over the same host tree is recognised; the text
// itself when it has none.
std::string canonical_directory(const std::string& path) {
  std::string canonical;
  const std::string named = path.size() == 2 ? path + "\\" : path;
  if (true_name(named, &canonical) != 0 || canonical.empty()) return path;
  return canonical;
}

// True when the directory lies strictly inside the target tree. A target
// that is a drive root in its own right never holds the sources below it
// back, as the walk of a whole drive into its root is a legitimate run.
bool inside_target(const std::string& drive, const std::string& directory) {
  const RunSettings& run = run_settings();
  std::string source = canonical_directory(drive + directory);
  std::string target = canonical_directory(run.target_path);
  drop_trailing_separator(&source);
  drop_trailing_separator(&target);
  if ((source.size() == 3 && target.size() == 3 && equal_ignoring_case(source, target)) ||
      source.size() < target.size()) {
    return false;
  }
  if (run.debug_mode) {
    console_printf(CON_OUT, "dest : %s\n", source.c_str());
    console_printf(CON_OUT, "outdir : %s\n", target.c_str());
  }
  if (target.size() == 2 || target.size() == 3) return false;
  return equal_ignoring_case(std::string_view(source).substr(0, target.size()), target) &&
         (source[target.size()] == '\\' || source[target.size()] == '/');
}

// After the NOT_CRE_DIRECTORY line of a destination too long to be made:
// the line naming the file (or directory) it was for, and why.
void refuse_destination(const std::string& file, const std::string& destination) {
  refuse_file(file, msg_over_limit("destination", destination.size(), "characters", DESTINATION_MAX, "made"));
}

void split_name(const char* name, std::string* base, std::string* extension) {
  const char* dot = std::strchr(name, '.');
  if (dot == nullptr) {
    *base = name;
    extension->clear();
  } else {
    base->assign(name, dot);
    *extension = dot;
  }
}

}  // namespace

int match_rule_lists(const std::string& file_name, std::string* value) {
  for (int list = 0; list < RULE_LIST_COUNT; ++list) {
    if (rule_list_find(list, file_name.c_str(), value) == 1) return list;
  }
  return -1;
}

int classify_file(const std::string& drive, const std::string& directory, const std::string& base_name,
                  const std::string& extension, std::string* value, int* handler_index, int* rule_index) {
  const RunSettings& run = run_settings();
  value->clear();
  *handler_index = -1;
  if (find_implicit_rule(extension, rule_index) == 0) find_handler(extension, handler_index);

  const std::string matched_name =
      base_name + "." + (extension.empty() ? std::string() : extension.substr(1));
  struct ListKind {
    int kind;
    const char* info;
  };
  static constexpr ListKind LIST_KINDS[] = {
      {TARGET_SKIP, "Not Copy Target Specified.\n"},
      {TARGET_COPY, "Copy Only Target Specified.\n"},
      {TARGET_COPY_EXEC, "Copy and Exec Target Specified.\n"},
      {TARGET_EXEC, "Exec Only Target Specified.\n"},
  };
  const int list = match_rule_lists(matched_name, value);
  if (list >= 0) info_line(LIST_KINDS[list].info);
  if (run.copy && list != 0) {
    info_line("Copy Only Target.\n");
    return TARGET_COPY;
  }
  if (list >= 0) return LIST_KINDS[list].kind;

  if (*handler_index != -1 || *rule_index != -1) {
    if (*handler_index == HANDLER_COM || *handler_index == HANDLER_EXE) {
      int copy_flag = 0;
      int run_flag = 0;
      if (self_extractor_mode(&copy_flag, &run_flag) == 0) {
        info_line("Not Copy Target.\n");
        return TARGET_SKIP;
      }
      if (copy_flag == 1) {
        info_line("Copy Only Target.\n");
        return TARGET_COPY;
      }
      const std::string path = drive + directory + base_name + extension;
      if (unsfx_convert(path.c_str(), run.target_path.c_str(), UNSFX_MODE_CHECK) != 0) {
        if (!run.doc && !run.copy) {
          info_line("Not Copy Target.\n");
          return TARGET_SKIP;
        }
        info_line("Copy Only Target.\n");
        return TARGET_COPY;
      }
    }
    info_line("Extract Target.\n");
    if (*rule_index != -1) {
      *handler_index = -1;
      return TARGET_RULE;
    }
    return TARGET_EXTRACT;
  }
  if (run.doc) {
    info_line("Copy Only Target.\n");
    return TARGET_COPY;
  }
  info_line("Not Copy Target.\n");
  return TARGET_SKIP;
}

int prepare_destination(int kind, int handler_index, int rule_index, const std::string& directory,
                        const std::string& base_name, const std::string& value, std::string* destination) {
  const RunSettings& run = run_settings();
  const bool has_handler = !base_name.empty() && (handler_index != -1 || rule_index != -1);
  const bool below_target = kind == TARGET_EXTRACT || kind == TARGET_RULE || value.empty();
  std::string mirrored = run.target_path + (run.ignore ? std::string() : directory);
  if (below_target) {
    *destination = mirrored;
  } else if (value[0] == '\\') {
    *destination = run.target_path.substr(0, 2) + value;
    if (run.debug_mode) {
      console_printf(CON_OUT, "dest   %s - subdir : %s\n", destination->c_str(), value.c_str());
    }
  } else {
    *destination = run.target_path;
    if (!ends_with_separator(*destination)) destination->push_back('\\');
    *destination += value;
    if (run.debug_mode) {
      console_printf(CON_OUT, "dest   %s - subdir : %s, Created\n", destination->c_str(), value.c_str());
    }
  }
  if (run.mkdir && has_handler && below_target) {
    if (!ends_with_separator(*destination)) destination->push_back('\\');
    *destination += base_name;
    int answer = ask_question(CONF_MKDIR, MKDIR_QUESTION, destination->c_str());
    if (answer == PROMPT_NO) {
      *destination = mirrored;
      if (!ends_with_separator(*destination)) destination->push_back('\\');
      return 1;
    }
    if (answer == PROMPT_QUIT) return 2;
  }
  if (destination->size() > DESTINATION_MAX) {
    msg_report(STS_NOT_CRE_DIRECTORY, FACILITY, 1, *destination);
    return DESTINATION_REFUSED;
  }
  if (ends_with_separator(*destination)) destination->pop_back();
  if (make_dirs(*destination) != 0) {
    msg_report(STS_NOT_CRE_DIRECTORY, FACILITY, 1, *destination);
    return 2;
  }
  if (!ends_with_separator(*destination)) destination->push_back('\\');
  return 1;
}

int process_directory(const char* drive, const char* directory, DirEntry* entries, int count, int) {
  RunSettings& run = run_settings();
  run.dir_summary_off = false;
  run.dir_files = count;
  run.dirs_searched += 1;
  run.files_seen += count;
  std::string destination;
  if (count == 0) {
    if (!run.empty) return 1;
    const int prepared = prepare_destination(TARGET_SKIP, -1, -1, directory, "", "", &destination);
    if (prepared == DESTINATION_REFUSED) refuse_destination(std::string(drive) + directory, destination);
    return prepared == 2 ? 2 : 1;
  }
  if (inside_target(drive, directory)) {
    run.dir_summary_off = true;
    return 1;
  }
  for (int i = 0; i < count; ++i) {
    if (run.interrupted == 1) return 0;
    const DirEntry& entry = entries[i];
    if (run.info) {
      console_printf(CON_OUT, "\nStart Expand filename %s%s%s    -->  ", drive, directory, entry.name);
    }
    std::string base_name;
    std::string extension;
    split_name(entry.name, &base_name, &extension);
    std::string value;
    int handler_index = -1;
    int rule_index = -1;
    const int kind = classify_file(drive, directory, base_name, extension, &value, &handler_index, &rule_index);
    if (kind == TARGET_SKIP) continue;
    const int prepared =
        prepare_destination(kind, handler_index, rule_index, directory, base_name, value, &destination);
    if (prepared == 2) return 2;
    if (prepared == DESTINATION_REFUSED) {
      refuse_destination(std::string(drive) + directory + entry.name, destination);
      continue;
    }
    if (expand_file(kind, handler_index, rule_index, drive, directory, entry.name, &destination) == 2) return 2;
  }
  return 1;
}

}  // namespace koldar
