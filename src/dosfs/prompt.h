// The yes/no/quit question on the console.
#ifndef KOLDAR_DOSFS_PROMPT_H_
#define KOLDAR_DOSFS_PROMPT_H_

namespace koldar {

// Answers, in the order the answer texts are searched.
inline constexpr int PROMPT_NO = 0;
inline constexpr int PROMPT_YES = 1;
inline constexpr int PROMPT_QUIT = 2;
inline constexpr int PROMPT_ALL = 3;

// Writes the question (format with its first "%s" replaced by argument,
// "%%" written as "%"; without an argument the text as it stands) and reads
// one key: Y 1, N 0, Q 2, A 3 in either case, Enter the default key. Any
// other key asks again. The end of input answers Q.
int confirm_prompt(const char* format, const char* argument, char default_key);

// The one way every question reads its answer: one key (console_read_key:
// on a terminal as typed, Enter as 0x0D; from a pipe line ends skipped),
// a double-byte character taken whole and given as its lead byte, so that
// its second byte (0x59 in 0x82 0x59) never answers a later question.
// -1 at the end of input, also inside a double-byte character.
int prompt_read_key();

}  // namespace koldar

#endif  // KOLDAR_DOSFS_PROMPT_H_
