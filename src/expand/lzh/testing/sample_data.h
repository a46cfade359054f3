// Data of the kinds the LZH tests pack, each from a seed: text of words,
// sixteen letters (literals only, nothing worth a match), a run of one
// byte, noise, pieces of those mixed, and blocks of letters repeated 5 to
// 60 KiB later (within reach of some dictionaries and not of others).
#ifndef KOLDAR_EXPAND_LZH_TESTING_SAMPLE_DATA_H_
#define KOLDAR_EXPAND_LZH_TESTING_SAMPLE_DATA_H_

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

namespace koldar::testing {

enum SampleKind { SAMPLE_TEXT, SAMPLE_LETTERS, SAMPLE_RUN, SAMPLE_NOISE, SAMPLE_MIXED, SAMPLE_FAR_REPEATS, SAMPLE_KINDS };

inline std::string sample_data(SampleKind kind, std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::string out;
  out.reserve(size + 64);
  switch (kind) {
    case SAMPLE_TEXT: {
      static const char* const WORDS[] = {"archive", "member", "header", "the", "of", "a", "bulletin", "board",
                                          "LZH", "expand", "directory", "\x83\x74\x83\x40\x83\x43\x83\x8B", "\r\n"};
      while (out.size() < size) out += std::string(WORDS[random() % 13]) + " ";
      break;
    }
    case SAMPLE_LETTERS:
      while (out.size() < size) out += static_cast<char>('a' + random() % 16);
      break;
    case SAMPLE_RUN:
      out.assign(size, static_cast<char>(random()));
      break;
    case SAMPLE_NOISE:
      while (out.size() < size) out += static_cast<char>(random());
      break;
    case SAMPLE_MIXED:
      while (out.size() < size) {
        SampleKind part = static_cast<SampleKind>(random() % 4);
        out += sample_data(part, 1 + random() % 20000, static_cast<std::uint32_t>(random()));
      }
      break;
    case SAMPLE_FAR_REPEATS: {
      std::string block = sample_data(SAMPLE_LETTERS, 4096, seed);
      while (out.size() < size) {
        out += block;
        out += sample_data(SAMPLE_LETTERS, 1024 + random() % 56000, static_cast<std::uint32_t>(random()));
      }
      break;
    }
    case SAMPLE_KINDS: break;
  }
  out.resize(size);
  return out;
}

}  // namespace koldar::testing

#endif  // KOLDAR_EXPAND_LZH_TESTING_SAMPLE_DATA_H_
