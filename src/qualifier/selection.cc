#include "qualifier/selection.h"

#include <string>

#include "qualifier/messages.h"
#include "qualifier/qualifier.h"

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

}  // namespace koldar
