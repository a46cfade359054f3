// The test encoder against the corpus: encoding a file the UNIX ish
// encoded gives the very text it wrote, so the texts the other tests make
// are the texts real tools make.
#include "expand/ish/testing/encoder.h"
#include "testing/corpus.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace koldar {
namespace {

using testing::IshEncodeOptions;
using testing::IshLine;
using testing::IshText;

const std::string CORPUS = koldar::testing::corpus_dir() + "/ish";

bool read_host_file(const std::string& path, std::string* content) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream out;
  out << in.rdbuf();
  *content = out.str();
  return true;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t lf = text.find('\n', start);
    if (lf == std::string::npos) lf = text.size();
    lines.push_back(text.substr(start, lf - start));
    start = lf + 1;
  }
  return lines;
}

struct ModeDir {
  const char* dir;
  IshMode mode;
};
const ModeDir MODE_DIRS[] = {{"m7", ISH_JIS7}, {"m8", ISH_JIS8}, {"ms", ISH_SJIS}, {"mn", ISH_NONKANA}};

TEST(IshEncoderTest, EncodesTheCorpusFilesAsTheUnixIshDid) {
  std::string probe;
  if (!read_host_file(CORPUS + "/r0.bin", &probe)) GTEST_SKIP() << "corpus not found at " << CORPUS;
  for (const ModeDir& m : MODE_DIRS) {
    for (const char* size : {"0", "1", "100", "4000"}) {
      std::string data, expected;
      ASSERT_TRUE(read_host_file(CORPUS + "/r" + size + ".bin", &data));
      ASSERT_TRUE(read_host_file(CORPUS + "/" + m.dir + "/r" + size + ".ish", &expected));
      IshEncodeOptions options;
      options.mode = m.mode;
      options.name = std::string("r") + size + ".bin";
      EXPECT_EQ(testing::ish_encode_text(data, options), expected) << m.dir << "/r" << size << ".ish";
    }
  }
}

TEST(IshEncoderTest, EncodesTheFiveVolumeSetAsTheUnixIshDid) {
  std::string whole;
  if (!read_host_file(CORPUS + "/r70000.bin", &whole)) GTEST_SKIP() << "corpus not found at " << CORPUS;
  IshEncodeOptions options;
  options.name = "r70000.bin";
  options.volume_size = 4 * 60 * 60 - 2;
  std::vector<IshText> texts = testing::ish_encode(whole, options);
  ASSERT_EQ(texts.size(), 5u);
  for (int v = 1; v <= 5; ++v) {
    std::string expected;
    ASSERT_TRUE(read_host_file(CORPUS + "/mv7/r70000.i0" + std::to_string(v), &expected));
    EXPECT_EQ(texts[v - 1].join(), expected) << "volume " << v;
  }
}

TEST(IshEncoderTest, DamagedCorpusFilesAreTheEncodedTextWithoutSomeLines) {
  std::string whole;
  if (!read_host_file(CORPUS + "/r20000.bin", &whole)) GTEST_SKIP() << "corpus not found at " << CORPUS;
  struct Case {
    const char* path;
    IshMode mode;
    std::size_t removed;  // lines of the first block left out
  };
  const Case cases[] = {
      {"ecc_7_del2/x.ish", ISH_JIS7, 2},
      {"ecc_8_delV+1/x.ish", ISH_JIS8, 2},
      {"ecc_s_del3/x.ish", ISH_SJIS, 3},
  };
  for (const Case& c : cases) {
    std::string damaged;
    ASSERT_TRUE(read_host_file(CORPUS + "/" + c.path, &damaged));
    IshEncodeOptions options;
    options.mode = c.mode;
    options.name = "r20000.bin";
    IshText text = testing::ish_encode(whole, options).front();
    std::vector<std::string> lines = split_lines(damaged);
    // Every line of the damaged file is a line of the full text, in order.
    std::size_t at = 0;
    std::vector<const IshLine*> left_out;
    for (const std::string& line : lines) {
      while (at < text.lines.size() && text.lines[at].text != line) {
        left_out.push_back(&text.lines[at]);
        ++at;
      }
      ASSERT_LT(at, text.lines.size()) << c.path << ": a line the encoder did not write: " << line;
      ++at;
    }
    ASSERT_EQ(left_out.size(), c.removed) << c.path;
    for (const IshLine* line : left_out) {
      EXPECT_EQ(line->kind, IshLine::DATA) << c.path;
      EXPECT_EQ(line->block, 0u) << c.path;
    }
  }
}

}  // namespace
}  // namespace koldar
