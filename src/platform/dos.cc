#include "platform/dos.h"

namespace koldar {

namespace {
Dos* current_instance = nullptr;
}  // namespace

Dos* dos() { return current_instance; }

Dos* set_dos(Dos* instance) {
  Dos* previous = current_instance;
  current_instance = instance;
  return previous;
}

}  // namespace koldar
