#include "testing/corpus.h"

#include <sys/stat.h>

#include <cstdlib>

namespace koldar::testing {

std::string corpus_dir() {
  const char* named = std::getenv("KOLDAR_CORPUS");
  if (named != nullptr && *named != '\0') return named;
  return KOLDAR_SHARED_DIR "/corpus";
}

std::string corpus_file(const std::string& relative) { return corpus_dir() + "/" + relative; }

bool corpus_present() {
  struct stat st;
  return stat(corpus_dir().c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string corpus_missing_line() {
  return "corpus not found at " + corpus_dir() + " (KOLDAR_CORPUS names another place)";
}

}  // namespace koldar::testing
