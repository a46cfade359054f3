#include "dosfs/prompt.h"

#include <string>
#include <string_view>

#include "platform/console.h"
#include "platform/sjis.h"

namespace koldar {

namespace {

struct Answer {
  char text;
  int result;
};
constexpr Answer ANSWERS[] = {{'Y', PROMPT_YES}, {'N', PROMPT_NO}, {'Q', PROMPT_QUIT}, {'A', PROMPT_ALL}};

constexpr int KEY_ENTER = 0x0D;
constexpr int KEY_END_OF_INPUT = -1;

// Only "%s" and "%%" are formatting: the question is never handed to printf,
// so a path holding "%" cannot turn into a conversion.
std::string format_question(std::string_view format, const char* argument) {
  if (argument == nullptr) return std::string(format);
  std::string out;
  bool filled = false;
  for (std::size_t i = 0; i < format.size();) {
    if (format[i] == '%' && i + 1 < format.size()) {
      if (format[i + 1] == 's' && !filled) {
        out += argument;
        filled = true;
        i += 2;
        continue;
      }
      if (format[i + 1] == '%') {
        out.push_back('%');
        i += 2;
        continue;
      }
    }
    std::size_t length = sjis_char_length(format, i);
    out.append(format.substr(i, length));
    i += length;
  }
  return out;
}

}  // namespace

int prompt_read_key() {
  const int key = console_read_key();
  if (key != KEY_END_OF_INPUT && sjis_is_lead(static_cast<unsigned char>(key)) &&
      console_read_key() == KEY_END_OF_INPUT) {
    return KEY_END_OF_INPUT;
  }
  return key;
}

int confirm_prompt(const char* format, const char* argument, char default_key) {
  const std::string question = format_question(format != nullptr ? format : "", argument);
  for (;;) {
    // The question names a file: nothing in its name may end the line.
    console_write(CON_OUT, console_shown(question));
    int key = prompt_read_key();
    console_write(CON_OUT, "\n");
    if (key == KEY_END_OF_INPUT) return PROMPT_QUIT;
    if (key == KEY_ENTER) key = static_cast<unsigned char>(default_key);
    // The zero byte of an extended key answers nothing; its code, read as
    // the next key, is judged like a typed one.
    if (key == 0) continue;
    for (const Answer& answer : ANSWERS)
      if (ascii_upper(static_cast<char>(key)) == answer.text) return answer.result;
  }
}

}  // namespace koldar
