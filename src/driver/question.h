// The one rule by which every question of a run is asked or answered by
// default: a question of kind K is put to the user only when /CONF was
// given and its keywords ask K; otherwise each caller applies its own fixed
// answer, which mostly depends on whether K was answered A (all) earlier.
#ifndef KOLDAR_DRIVER_QUESTION_H_
#define KOLDAR_DRIVER_QUESTION_H_

#include <cstdint>

#include "dosfs/prompt.h"
#include "driver/run_settings.h"

namespace koldar {

constexpr int QUESTION_NOT_ASKED = -1;

// The CONF_MKDIR question, for the target and for each destination.
inline constexpr const char MKDIR_QUESTION[] = "ディレクトリィ(%s)を作成しますか　([Y]/N/Q ) : ";

// PROMPT_NO, PROMPT_YES, PROMPT_QUIT or PROMPT_ALL (after which answer_all
// has been called for the kind), or QUESTION_NOT_ASKED. The format holds
// one "%s" for argument (null: printed as it stands); Enter answers Y.
// After an answer the host layer looks at the drives again (the person
// asked may have changed them meanwhile).
int ask_question(const RunConfig& config, RunState* state, std::int16_t kind, const char* format, const char* argument);

// An answer A (all) to a question of kind: later questions of that kind are
// not asked and follow conf_all.
void answer_all(RunState* state, std::int16_t kind);

// True when an earlier question of this kind was answered A.
bool answered_all(const RunState& state, std::int16_t kind);

}  // namespace koldar

#endif  // KOLDAR_DRIVER_QUESTION_H_
