#include "qualifier/cmdline.h"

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

int cmdline_build(int argc, const char* const* argv, CommandText* text) {
  cmdline_append(text, "");
  for (int i = 1; i < argc; ++i) cmdline_append(text, argv[i]);
  return 1;
}

}  // namespace koldar
