#include "driver/run_settings.h"

namespace koldar {

void answer_all(std::int16_t kind) {
  RunSettings& run = run_settings();
  run.conf_all = static_cast<std::int16_t>(run.conf_all | kind);
  run.conf_ask = static_cast<std::int16_t>(run.conf_ask & ~kind & CONF_KINDS);
}

}  // namespace koldar
