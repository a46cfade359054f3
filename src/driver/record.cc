#include "driver/record.h"

namespace koldar {

const char* const FILE_ACTION_NAMES[FILE_ACTION_COUNT] = {
    "left", "copied", "run", "expanded", "converted", "refused", "failed", "stopped",
};

void record_action(FileRecord* record, FileAction action) {
  if (record == nullptr || record->settled) return;
  record->action = action;
  record->settled = action == ACTION_REFUSED || action == ACTION_FAILED;
}

void record_line(FileRecord* record, const std::string& line, bool refusal) {
  if (record == nullptr) return;
  record->lines.push_back(line);
  if (refusal) record_action(record, ACTION_REFUSED);
}

}  // namespace koldar
