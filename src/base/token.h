// The tokenizer shared by the command-line lexer and the configuration
// reader. It cuts a caller's buffer in place, one token per call, and keeps
// its position between calls (process-wide, so two users never interleave).
#ifndef KOLDAR_BASE_TOKEN_H_
#define KOLDAR_BASE_TOKEN_H_

namespace koldar {

// With text, starts there; with null, goes on from the held position. Returns
// the text up to the first byte that is one of delimiters, reports that byte
// in *delimiter (NUL at the end), overwrites it with NUL and holds the
// position after it. Consecutive delimiters give empty tokens; at the end
// every call returns an empty token with NUL. Null when nothing was ever
// started. *rest receives the held position (null likewise).
char* next_token(char* text, const char* delimiters, char* delimiter, char** rest);

}  // namespace koldar

#endif  // KOLDAR_BASE_TOKEN_H_
