#include "driver/question.h"

#include "platform/dos.h"

namespace koldar {

int ask_question(const RunConfig& config, RunState* state, std::int16_t kind, const char* format, const char* argument) {
  if (!config.conf_given || (config.conf_ask & kind) == 0 || answered_all(*state, kind)) return QUESTION_NOT_ASKED;
  const int answer = confirm_prompt(format, argument, 'Y');
  // The run waited for a person, who may have changed the drives
  // meanwhile, as a program may: the host layer looks at them again.
  if (dos() != nullptr) dos()->changed_elsewhere();
  if (answer == PROMPT_ALL) answer_all(state, kind);
  return answer;
}

void answer_all(RunState* state, std::int16_t kind) {
  state->conf_all = static_cast<std::int16_t>(state->conf_all | kind);
}

bool answered_all(const RunState& state, std::int16_t kind) { return (state.conf_all & kind) != 0; }

}  // namespace koldar
