#include "base/token.h"

#include <cstring>

namespace koldar {

namespace {
char* held_position = nullptr;
}  // namespace

char* next_token(char* text, const char* delimiters, char* delimiter, char** rest) {
  char* start = text != nullptr ? text : held_position;
  if (start == nullptr) {
    if (rest != nullptr) *rest = nullptr;
    if (delimiter != nullptr) *delimiter = '\0';
    return nullptr;
  }
  char* cut = std::strpbrk(start, delimiters);
  if (cut != nullptr) {
    if (delimiter != nullptr) *delimiter = *cut;
    *cut = '\0';
    held_position = cut + 1;
  } else {
    if (delimiter != nullptr) *delimiter = '\0';
    held_position = start + std::strlen(start);
  }
  if (rest != nullptr) *rest = held_position;
  return start;
}

}  // namespace koldar
