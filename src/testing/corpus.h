// The shared corpus of real archives made by the original tools. Tests that
// read it find it through corpus_dir() and skip, with one line saying where
// they looked, when it is absent (a fresh clone has no corpus beside it).
#ifndef KOLDAR_TESTING_CORPUS_H_
#define KOLDAR_TESTING_CORPUS_H_

#include <string>

#include <gtest/gtest.h>

namespace koldar::testing {

// KOLDAR_CORPUS when it is set and not empty, else the corpus directory
// beside the source tree (../shared/corpus).
std::string corpus_dir();
// A file of the corpus by its path inside it ("lhasa/lha213/sfx.exe").
std::string corpus_file(const std::string& relative);
// True when corpus_dir() is a directory.
bool corpus_present();
// The line a test skips with when the corpus is absent.
std::string corpus_missing_line();

}  // namespace koldar::testing

// Ends the current test as skipped when the corpus is absent.
#define KOLDAR_REQUIRE_CORPUS()                                      \
  do {                                                               \
    if (!::koldar::testing::corpus_present())                        \
      GTEST_SKIP() << ::koldar::testing::corpus_missing_line();      \
  } while (0)

#endif  // KOLDAR_TESTING_CORPUS_H_
