#include "config/config.h"

namespace koldar {

void config_reset() {}

void config_load(const char*) {}

}  // namespace koldar
