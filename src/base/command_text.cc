#include "base/command_text.h"

namespace koldar {

CommandText& command_text() {
  static CommandText text;
  return text;
}

void cmdline_append(CommandText* text, std::string_view item) {
  if (text->text.size() + item.size() + 1 > COMMAND_TEXT_LIMIT) {
    text->overflow = true;
    return;
  }
  text->text.append(item);
  text->text.push_back(' ');
}

}  // namespace koldar
