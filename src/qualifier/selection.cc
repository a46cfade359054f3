#include "qualifier/selection.h"

#include <algorithm>
#include <string>

#include "base/messages.h"
#include "qualifier/qualifier.h"
#include "walk/settings.h"

namespace koldar {

int qual_sort_selection(std::int16_t* sort_switch, SortKeys* keys, const char* facility) {
  StatusCode presence = qual_present("SORT");
  if (presence == STS_NEGATED) {
    keys->count = 0;
    *sort_switch = 0;
    return 1;
  }
  if (presence != STS_PRESENT) return 1;
  *sort_switch = 1;
  keys->count = 0;
  for (;;) {
    std::string value;
    StatusCode status = qual_value("SORT", &value);
    if (status != STS_NORMAL && status != STS_COMMA && status != STS_CONCAT && status != STS_DEFAULTED) {
      msg_report(status, facility, 0);
      return 0;
    }
    int code = 0;
    int converted = sort_key_code(value.c_str(), &code);
    if (converted != 1) {
      msg_report(static_cast<std::uint16_t>(converted), facility, 0);
      return 0;
    }
    keys->keys[keys->count++] = static_cast<std::uint16_t>(code);
    if (keys->count >= SORT_KEYS_MAX || (status != STS_COMMA && status != STS_CONCAT)) return 1;
  }
}

int qual_date_selection(const char* name, std::int16_t* given, DateValue* date, const char* facility) {
  if (qual_present(name) != STS_PRESENT) {
    *given = 0;
    return 1;
  }
  std::string value;
  StatusCode status = qual_value(name, &value);
  if (status != STS_NORMAL && status != STS_DEFAULTED) {
    msg_report(status, facility, 0);
    return 0;
  }
  int converted = date_value(value.c_str(), date);
  if (converted != 1) {
    msg_report(static_cast<std::uint16_t>(converted), facility, 0);
    return 0;
  }
  *given = 1;
  return 1;
}

namespace {

bool is_list_status(StatusCode status) { return status == STS_COMMA || status == STS_CONCAT; }

bool is_value_status(StatusCode status) { return status == STS_NORMAL || is_list_status(status); }

}  // namespace

int qual_path_list(const char* name, std::int16_t* count, PathSpec* specs, int capacity, const char* facility) {
  *count = 0;
  if (qual_present(name) != STS_PRESENT) return 1;
  const int limit = std::min(capacity, 10);
  StatusCode status = STS_NORMAL;
  do {
    std::string value;
    status = qual_value(name, &value);
    if (!is_value_status(status)) {
      msg_report(status, facility, 0);
      return 0;
    }
    PathSpec& spec = specs[*count];
    spec = PathSpec{};
    spec.text = value;
    if (strip_recursion_marker(value, &spec) == 0 || expand_subdir_syntax(&spec) == 0) {
      msg_report(STS_INVDIRECTORY, facility, 0);
      return 0;
    }
    const int resolved = resolve_env_spec(spec.path, &spec.path);
    if (resolved != 1 && resolved != 2) {
      // NOTENV names the variable: the value up to its first colon.
      const std::string shown = resolved == STS_NOTENV ? value.substr(0, value.find(':')) : value;
      msg_report(static_cast<std::uint16_t>(resolved), facility, 1, shown);
      return 0;
    }
    ++*count;
  } while (*count < limit && is_list_status(status));
  return 1;
}

int qual_exclusions(std::int16_t* count, ExclusionRecord* records, const char* facility) {
  *count = 0;
  if (qual_present("EXCLUDE") != STS_PRESENT) return 1;
  StatusCode status = STS_NORMAL;
  do {
    std::string value;
    status = qual_value("EXCLUDE", &value);
    if (!is_value_status(status)) {
      msg_report(status, facility, 0);
      return 0;
    }
    ExclusionRecord& record = records[*count];
    record = ExclusionRecord{};
    record.spec.text = value;
    if (build_exclusion(value, &record) == 0) {
      msg_report(STS_INVDIRECTORY, facility, 0);
      return 0;
    }
    ++*count;
  } while (*count < EXCLUSIONS_MAX && is_list_status(status));
  return 1;
}

int qual_selection(std::int16_t* sort_switch, SortKeys* keys, std::int16_t* since_given, DateValue* since,
                   std::int16_t* before_given, DateValue* before, std::int16_t* exclusion_count,
                   ExclusionRecord* exclusions, const char* facility) {
  return qual_sort_selection(sort_switch, keys, facility) != 0 &&
                 qual_date_selection("SINCE", since_given, since, facility) != 0 &&
                 qual_date_selection("BEFORE", before_given, before, facility) != 0 &&
                 qual_exclusions(exclusion_count, exclusions, facility) != 0
             ? 1
             : 0;
}

}  // namespace koldar
