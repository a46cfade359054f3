#include "driver/question.h"

#include "driver/run_settings.h"

namespace koldar {

int ask_question(std::int16_t kind, const char* format, const char* argument) {
  const RunSettings& run = run_settings();
  if (!run.conf_given || (run.conf_ask & kind) == 0) return QUESTION_NOT_ASKED;
  const int answer = confirm_prompt(format, argument, 'Y');
  if (answer == PROMPT_ALL) answer_all(kind);
  return answer;
}

bool answered_all(std::int16_t kind) { return (run_settings().conf_all & kind) != 0; }

}  // namespace koldar
