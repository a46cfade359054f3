// The ISH reader through the recording writer: the corpus, texts of the
// test encoder with lines removed and damaged, text around them, several
// files and multi-volume sets in one text and spread over a directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "expand/ish/decode.h"
#include "expand/ish/reader.h"
#include "expand/ish/testing/encoder.h"
#include "expand/writer/recording_writer_test_util.h"
#include "testing/corpus.h"
#include "testing/host_files.h"
#include "testing/temp_drives.h"

namespace koldar {
namespace {

using testing::IshEncodeOptions;
using testing::IshLine;
using testing::IshText;
using testing::RecordingWriter;

const std::string CORPUS = koldar::testing::corpus_dir() + "/ish";
const IshMode MODES[] = {ISH_JIS7, ISH_JIS8, ISH_SJIS, ISH_NONKANA};

#define NEED_CORPUS()                                                                        \
  do {                                                                                       \
    if (!testing::host_exists(CORPUS + "/r0.bin")) GTEST_SKIP() << "corpus not found at " << CORPUS; \
  } while (0)

RecordingWriter run(const std::string& text, std::string_view path = "C:\\IN.ISH") {
  RecordingWriter writer;
  MemoryArchiveInput input(text);
  read_ish(input, path, writer);
  return writer;
}

std::string random_bytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::string data(size, '\0');
  for (char& c : data) c = static_cast<char>(random());
  return data;
}

IshEncodeOptions options_for(IshMode mode, const std::string& name = "DATA.BIN") {
  IshEncodeOptions options;
  options.mode = mode;
  options.name = name;
  return options;
}

// The one member of a run, decoded and kept, with nothing else said.
void expect_one_file(const RecordingWriter& writer, const std::string& name, const std::string& data,
                     const std::string& context) {
  ASSERT_EQ(writer.members.size(), 1u) << context;
  const testing::RecordedMember& m = writer.members[0];
  EXPECT_EQ(m.info.stored_name, name) << context;
  EXPECT_TRUE(m.ended) << context;
  EXPECT_EQ(m.outcome, OUTCOME_OK) << context << ": " << m.why;
  EXPECT_TRUE(m.data == data) << context << ": " << m.data.size() << " bytes decoded, " << data.size() << " expected";
  EXPECT_TRUE(writer.problems.empty()) << context << ": " << writer.problems[0].text;
  EXPECT_EQ(writer.worst(), 0) << context;
}

// A copy of a line whose decoded bytes are damaged: its text is valid ISH
// text of the mode, but its CRC fails.
std::string damaged(IshMode mode, const std::string& text, int which) {
  std::uint8_t bytes[ISH_MAX_LINE_BYTES];
  EXPECT_TRUE(ish_decode_line(mode, reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), bytes));
  bytes[1 + which % 40] ^= static_cast<std::uint8_t>(1 << (which % 8));
  return testing::ish_encode_line(mode, bytes);
}

// Rewrites every header line of a text through edit (the header's L bytes),
// sealing it again.
template <typename Edit>
void edit_headers(IshText* text, Edit edit) {
  for (IshLine& line : text->lines) {
    if (line.kind != IshLine::HEADER) continue;
    IshMode mode = line.text[0] == '!' ? ISH_JIS7 : ISH_JIS8;
    int l = ish_mode_info(mode).line_bytes;
    std::uint8_t bytes[ISH_MAX_LINE_BYTES];
    ASSERT_TRUE(ish_decode_line(mode, reinterpret_cast<const std::uint8_t*>(line.text.data()), line.text.size(), bytes));
    edit(bytes);
    testing::ish_seal_line(bytes, l);
    line.text = testing::ish_encode_line(mode, bytes);
  }
}

// ---------------------------------------------------------------- corpus

TEST(IshReaderTest, CorpusFilesOfEveryModeAndSize) {
  NEED_CORPUS();
  const struct {
    const char* dir;
    const char* mode;
  } dirs[] = {{"m7", "jis7"}, {"m8", "jis8"}, {"ms", "shift_jis"}, {"mn", "non-kana"}};
  for (const auto& dir : dirs) {
    for (const char* size : {"0", "1", "100", "4000"}) {
      std::string context = std::string(dir.dir) + "/r" + size + ".ish";
      std::string data = testing::read_host(CORPUS + "/r" + size + ".bin");
      RecordingWriter writer = run(testing::read_host(CORPUS + "/" + context));
      expect_one_file(writer, std::string("r") + size + ".bin", data, context);
      if (writer.members.empty()) continue;
      const MemberInfo& info = writer.members[0].info;
      EXPECT_EQ(info.number, 1u);
      EXPECT_EQ(info.header_offset, testing::read_host(CORPUS + "/" + context).find('\n') + 1);
      ASSERT_EQ(info.path.size(), 1u);
      EXPECT_EQ(info.path[0].bytes, std::string("R") + size + ".BIN");
      EXPECT_TRUE(info.path[0].utf8);
      EXPECT_EQ(info.size, data.size());
      EXPECT_EQ(info.method, dir.mode);
      // 2026-12-20 05:17:44, the time the corpus was made.
      EXPECT_TRUE(info.has_dos_stamp);
      EXPECT_EQ(info.dos_date, (46 << 9) | (12 << 5) | 20);
      EXPECT_EQ(info.dos_time, (5 << 11) | (17 << 5) | 22);
    }
  }
}

TEST(IshReaderTest, CorpusDamagedFilesAreRepairedOrRefused) {
  NEED_CORPUS();
  std::string data = testing::read_host(CORPUS + "/r20000.bin");
  RecordingWriter two = run(testing::read_host(CORPUS + "/ecc_7_del2/x.ish"));
  expect_one_file(two, "r20000.bin", data, "ecc_7_del2");
  EXPECT_EQ(two.remarks, std::vector<std::string>{"r20000.bin: 2 damaged lines repaired"});

  RecordingWriter parity = run(testing::read_host(CORPUS + "/ecc_8_delV+1/x.ish"));
  expect_one_file(parity, "r20000.bin", data, "ecc_8_delV+1");
  EXPECT_EQ(parity.remarks, std::vector<std::string>{"r20000.bin: 1 damaged line repaired"});

  RecordingWriter three = run(testing::read_host(CORPUS + "/ecc_s_del3/x.ish"));
  ASSERT_EQ(three.members.size(), 1u);
  EXPECT_EQ(three.members[0].outcome, OUTCOME_BAD_DATA);
  EXPECT_EQ(three.members[0].why, "block 1 of 5 cannot be repaired (missing or damaged: data lines 3-5)");
  EXPECT_TRUE(three.problems.empty());
  EXPECT_EQ(three.worst(), PROBLEM_DAMAGED);
}

std::vector<std::string> corpus_volumes() {
  std::vector<std::string> volumes;
  for (int v = 1; v <= 5; ++v) volumes.push_back(testing::read_host(CORPUS + "/mv7/r70000.i0" + std::to_string(v)));
  return volumes;
}

TEST(IshReaderTest, CorpusSetInOneTextInOrderAndShuffled) {
  NEED_CORPUS();
  std::string data = testing::read_host(CORPUS + "/r70000.bin");
  std::vector<std::string> volumes = corpus_volumes();
  std::vector<int> order = {0, 1, 2, 3, 4};
  std::mt19937 random(5);
  for (int round = 0; round < 6; ++round) {
    std::string text;
    for (int v : order) text += volumes[v];
    std::string context = "order";
    for (int v : order) context += " " + std::to_string(v + 1);
    RecordingWriter writer = run(text);
    expect_one_file(writer, "r70000.bin", data, context);
    if (!writer.members.empty()) {
      EXPECT_EQ(writer.members[0].info.size, 70000u);
      EXPECT_EQ(writer.members[0].info.path[0].bytes, "R70000.BIN");
    }
    std::shuffle(order.begin(), order.end(), random);
  }
}

TEST(IshReaderTest, CorpusSetSpreadOverFiveFilesFromEachOne) {
  NEED_CORPUS();
  testing::TempDrives drives("C");
  std::string data = testing::read_host(CORPUS + "/r70000.bin");
  std::vector<std::string> volumes = corpus_volumes();
  // Volumes under names of their own, beside files that are no volumes of
  // this set: a text, a directory, a single ISH file.
  const char* names[] = {"PART3.ISH", "R70000.I02", "OTHER.ISH", "A.ISH", "Z.TXT"};
  const int holds[] = {2, 1, 4, 0, 3};
  for (int i = 0; i < 5; ++i) drives.write_file('C', std::string("SET/") + names[i], volumes[holds[i]]);
  drives.write_file('C', "SET/NOTES.TXT", "nothing here\r\n");
  drives.write_file('C', "SET/SINGLE.ISH", testing::ish_encode_text("single", options_for(ISH_JIS8, "S.BIN")));
  drives.make_dir('C', "SET/SUB.ISH");
  for (const char* name : names) {
    std::string path = std::string("C:\\SET\\") + name;
    DosArchiveInput input;
    ASSERT_EQ(input.open(path.c_str()), 0) << path;
    RecordingWriter writer;
    read_ish(input, path, writer);
    expect_one_file(writer, "r70000.bin", data, path);
  }
}

TEST(IshReaderTest, IncompleteSetNamesTheMissingVolumesAndWritesNothing) {
  NEED_CORPUS();
  testing::TempDrives drives("C");
  std::vector<std::string> volumes = corpus_volumes();
  drives.write_file('C', "SET/R70000.I01", volumes[0]);
  drives.write_file('C', "SET/R70000.I02", volumes[1]);
  drives.write_file('C', "SET/R70000.I04", volumes[3]);
  DosArchiveInput input;
  ASSERT_EQ(input.open("C:\\SET\\R70000.I02"), 0);
  RecordingWriter writer;
  read_ish(input, "C:\\SET\\R70000.I02", writer);
  EXPECT_TRUE(writer.members.empty());
  ASSERT_EQ(writer.problems.size(), 1u);
  EXPECT_EQ(writer.problems[0].text,
            "volumes 3 and 5 of 5 are missing (looked for in this file and the other files of C:\\SET\\)");
  EXPECT_EQ(writer.problems[0].level, PROBLEM_DAMAGED);
  EXPECT_EQ(writer.problems[0].member, 1u);
  EXPECT_EQ(writer.worst(), PROBLEM_DAMAGED);

  // One volume, named by a relative path: the current directory is searched.
  drives.write_file('C', "SET/R70000.I03", volumes[2]);
  ASSERT_EQ(dos()->change_dir("C:\\SET"), 0);
  DosArchiveInput relative;
  ASSERT_EQ(relative.open("R70000.I04"), 0);
  RecordingWriter one;
  read_ish(relative, "R70000.I04", one);
  ASSERT_EQ(one.problems.size(), 1u);
  EXPECT_EQ(one.problems[0].text,
            "volume 5 of 5 is missing (looked for in this file and the other files of the current directory)");
}

// ------------------------------------------------- damage, line by line

// A file of one full block and a short second block in each mode.
struct DamageFixture {
  IshMode mode;
  std::string data;
  IshText text;
  int l, n, d;

  explicit DamageFixture(IshMode m) : mode(m) {
    l = ish_mode_info(m).line_bytes;
    n = l - 2;
    d = l - 3;
    data = random_bytes(static_cast<std::size_t>(d * d + 5 * d), 100 + m);
    text = testing::ish_encode(data, options_for(m)).front();
  }

  // The numbers of the lines of a block, in the order of the text.
  std::vector<int> numbers(std::uint64_t block) const {
    std::vector<int> out;
    for (const IshLine& line : text.lines)
      if (line.kind == IshLine::DATA && line.block == block) out.push_back(line.number);
    return out;
  }

  // The text with lines of a block removed (odd `how`) or damaged, with
  // text of a BBS log around it and CR LF line ends.
  std::string without(std::uint64_t block, const std::vector<int>& gone, int how) const {
    IshText copy = text;
    std::vector<IshLine> kept;
    for (IshLine& line : copy.lines) {
      bool hit = line.kind == IshLine::DATA && line.block == block &&
                 std::find(gone.begin(), gone.end(), line.number) != gone.end();
      if (hit && how % 2 == 1) continue;
      if (hit) line.text = damaged(mode, line.text, how + line.number);
      kept.push_back(line);
    }
    copy.lines = kept;
    return "From: sysop\r\nSubject: DATA.BIN\r\n\r\n" + copy.join("\r\n") + "-- \r\nsysop\r\n\x1A";
  }
};

TEST(IshReaderTest, EveryLineAndEveryPairOfLinesOfABlockCanBeLostInEveryMode) {
  for (IshMode mode : MODES) {
    DamageFixture fixture(mode);
    for (std::uint64_t block : {0u, 1u}) {
      std::vector<int> numbers = fixture.numbers(block);
      int how = 0;
      for (std::size_t i = 0; i < numbers.size(); ++i) {
        for (std::size_t j = i; j < numbers.size(); ++j, ++how) {
          std::vector<int> gone = {numbers[i]};
          if (j != i) gone.push_back(numbers[j]);
          std::string context = std::string(ish_mode_info(mode).name) + " block " + std::to_string(block) +
                                " lines " + std::to_string(numbers[i]) + " " + std::to_string(numbers[j]) +
                                (how % 2 == 1 ? " removed" : " damaged");
          RecordingWriter writer = run(fixture.without(block, gone, how));
          expect_one_file(writer, "DATA.BIN", fixture.data, context);
          if (HasFailure()) return;
          int repaired = 0;
          for (int g : gone) repaired += g < fixture.n ? 1 : 0;
          std::vector<std::string> remarks;
          if (repaired > 0)
            remarks.push_back("DATA.BIN: " + std::to_string(repaired) +
                              (repaired == 1 ? " damaged line repaired" : " damaged lines repaired"));
          EXPECT_EQ(writer.remarks, remarks) << context;
        }
      }
    }
  }
}

TEST(IshReaderTest, ThreeLinesOfABlockLostFailWithTheirNumbers) {
  struct Case {
    std::uint64_t block;
    std::vector<int> gone;  // n: the vertical line, l: the diagonal line
    std::string why;
  };
  for (IshMode mode : MODES) {
    DamageFixture f(mode);
    const Case cases[] = {
        {0, {1, 2, 3}, "block 1 of 2 cannot be repaired (missing or damaged: data lines 1-3)"},
        {0, {4, 9, f.n}, "block 1 of 2 cannot be repaired (missing or damaged: data lines 4, 9, the vertical parity line)"},
        {0, {7, f.n, f.l},
         "block 1 of 2 cannot be repaired (missing or damaged: data line 7, the vertical parity line, the diagonal "
         "parity line)"},
        {0, {f.d - 1, f.d, f.l},
         "block 1 of 2 cannot be repaired (missing or damaged: data lines " + std::to_string(f.d - 1) + ", " +
             std::to_string(f.d) + ", the diagonal parity line)"},
        {1, {1, 3, 5}, "block 2 of 2 cannot be repaired (missing or damaged: data lines 1, 3, 5)"},
    };
    for (const Case& c : cases) {
      for (int how : {0, 1}) {
        RecordingWriter writer = run(f.without(c.block, c.gone, how));
        std::string context = std::string(ish_mode_info(mode).name) + " " + c.why;
        ASSERT_EQ(writer.members.size(), 1u) << context;
        EXPECT_EQ(writer.members[0].outcome, OUTCOME_BAD_DATA) << context;
        EXPECT_EQ(writer.members[0].why, c.why) << context;
        EXPECT_TRUE(writer.problems.empty()) << context;
      }
    }
  }
}

// --------------------------------------------------- text around ISH text

TEST(IshReaderTest, TextAroundAndBetweenTheLinesIsIgnored) {
  std::string data = random_bytes(5000, 9);
  for (IshMode mode : MODES) {
    IshText text = testing::ish_encode(data, options_for(mode, "LOG.BIN")).front();
    std::string log = "\x1B[32m*** KOLDAR-NET BBS ***\x1B[m\r\n\x82\xB1\x82\xF1\x82\xC9\x82\xBF\x82\xCD\r\n";
    for (std::size_t i = 0; i < text.lines.size(); ++i) {
      const IshLine& line = text.lines[i];
      if (line.kind == IshLine::TITLE) log += "\x1B[32m" + line.text + "\x1B[m";
      else log += line.text;
      // Ends of line of every kind, trailing blanks, and short lines of
      // noise between the data lines.
      log += i % 3 == 0 ? "\r\n" : i % 3 == 1 ? "   \n" : "\n";
      if (i % 17 == 5) log += "[more]\r\n";
      if (i % 23 == 7) log += "!!! line noise !!!\n#define X 1\n\n";
    }
    log += "\r\n\x82\xA0\x82\xE8\x82\xAA\x82\xC6\x82\xA4\r\nNO CARRIER\r\n\x1A";
    expect_one_file(run(log), "LOG.BIN", data, ish_mode_info(mode).name);
  }
}

TEST(IshReaderTest, Jis7HeaderOnJis8DataAsTheMsdosToolsWroteIt) {
  std::string data = random_bytes(3000, 2);
  IshEncodeOptions options = options_for(ISH_JIS8, "DOS.DAT");
  options.jis7_header = true;
  options.os = 0xFF;
  options.tstamp = 0;
  IshText text = testing::ish_encode(data, options).front();
  ASSERT_EQ(text.lines[1].kind, IshLine::HEADER);
  ASSERT_EQ(text.lines[1].text[0], '!');
  RecordingWriter writer = run(text.join("\r\n") + "\x1A");
  expect_one_file(writer, "DOS.DAT", data, "jis7 header");
  ASSERT_EQ(writer.members.size(), 1u);
  EXPECT_EQ(writer.members[0].info.method, "jis8");
  EXPECT_FALSE(writer.members[0].info.has_dos_stamp);
}

TEST(IshReaderTest, OneGoodCopyOfTheHeaderIsEnough) {
  std::string data = random_bytes(700, 3);
  for (int keep = 0; keep < 3; ++keep) {
    IshText text = testing::ish_encode(data, options_for(ISH_SJIS)).front();
    int seen = 0;
    for (IshLine& line : text.lines) {
      if (line.kind != IshLine::HEADER) continue;
      if (seen++ != keep) line.text[20] = line.text[20] == 'A' ? 'B' : 'A';
    }
    expect_one_file(run(text.join()), "DATA.BIN", data, "copy " + std::to_string(keep));
  }
  // A single header line, without title or remark lines.
  IshText text = testing::ish_encode(data, options_for(ISH_NONKANA)).front();
  std::string bare;
  bool header = false;
  for (const IshLine& line : text.lines) {
    if (line.kind == IshLine::HEADER && !header) bare += line.text + "\n";
    if (line.kind == IshLine::HEADER) header = true;
    if (line.kind == IshLine::DATA) bare += line.text + "\n";
  }
  expect_one_file(run(bare), "DATA.BIN", data, "one header");
}

TEST(IshReaderTest, TwoFilesInOneTextAndTheSameFileTwice) {
  std::string a = random_bytes(4100, 4), b = random_bytes(33, 5);
  std::string text = "Two files follow.\n" + testing::ish_encode_text(a, options_for(ISH_JIS7, "A.BIN")) +
                     "\nand the second:\n" + testing::ish_encode_text(b, options_for(ISH_SJIS, "B.TXT")) +
                     testing::ish_encode_text(b, options_for(ISH_SJIS, "B.TXT"));
  RecordingWriter writer = run(text);
  ASSERT_EQ(writer.members.size(), 3u);
  const char* names[] = {"A.BIN", "B.TXT", "B.TXT"};
  const std::string* datas[] = {&a, &b, &b};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(writer.members[i].info.number, i + 1);
    EXPECT_EQ(writer.members[i].info.stored_name, names[i]);
    EXPECT_EQ(writer.members[i].outcome, OUTCOME_OK) << writer.members[i].why;
    EXPECT_TRUE(writer.members[i].data == *datas[i]) << i;
  }
  EXPECT_LT(writer.members[0].info.header_offset, writer.members[1].info.header_offset);
  EXPECT_LT(writer.members[1].info.header_offset, writer.members[2].info.header_offset);
  EXPECT_TRUE(writer.problems.empty());
}

TEST(IshReaderTest, AHeaderInsideAFileEndsIt) {
  std::string a = random_bytes(5000, 6), b = random_bytes(100, 7);
  IshText first = testing::ish_encode(a, options_for(ISH_JIS8, "CUT.BIN")).front();
  // The first file stops after data line 10 of its first block.
  std::vector<IshLine> lines;
  for (const IshLine& line : first.lines) {
    if (line.kind == IshLine::DATA && (line.block > 0 || line.number > 10)) continue;
    lines.push_back(line);
  }
  first.lines = lines;
  RecordingWriter writer = run(first.join() + testing::ish_encode_text(b, options_for(ISH_JIS8, "NEXT.BIN")));
  ASSERT_EQ(writer.members.size(), 2u);
  EXPECT_EQ(writer.members[0].outcome, OUTCOME_BAD_DATA);
  EXPECT_EQ(writer.members[0].why,
            "block 1 of 2 cannot be repaired (missing or damaged: data lines 11-66, the vertical parity line, the "
            "diagonal parity line)");
  EXPECT_EQ(writer.members[1].outcome, OUTCOME_OK);
  EXPECT_TRUE(writer.members[1].data == b);
}

// ------------------------------------------------------------- failures

TEST(IshReaderTest, TextThatEndsEarlyOrHasNoDataLines) {
  std::string data = random_bytes(9000, 8);
  IshText text = testing::ish_encode(data, options_for(ISH_JIS7)).front();
  std::vector<IshLine> lines;
  for (const IshLine& line : text.lines)
    if (line.kind != IshLine::DATA || line.block == 0) lines.push_back(line);
  text.lines = lines;
  RecordingWriter early = run(text.join());
  ASSERT_EQ(early.members.size(), 1u);
  EXPECT_EQ(early.members[0].outcome, OUTCOME_BAD_DATA);
  EXPECT_EQ(early.members[0].why, "the text ends before block 2 of 3");

  std::string header_only = testing::ish_encode(data, options_for(ISH_JIS7)).front().lines[1].text + "\n";
  RecordingWriter bare = run("title\n" + header_only + header_only + "the end\n");
  ASSERT_EQ(bare.members.size(), 1u);
  EXPECT_EQ(bare.members[0].outcome, OUTCOME_BAD_DATA);
  EXPECT_EQ(bare.members[0].why, "no data lines follow the header");
}

TEST(IshReaderTest, WholeFileCrcThatFails) {
  // Data line 1 taken from a file that differs in its first byte: every
  // line passes its CRC, but the file's CRC fails.
  std::string a = random_bytes(100, 10), b = a;
  b[0] = static_cast<char>(b[0] ^ 0x40);
  IshText ta = testing::ish_encode(a, options_for(ISH_NONKANA)).front();
  IshText tb = testing::ish_encode(b, options_for(ISH_NONKANA)).front();
  ta.lines[ta.find(0, 1)].text = tb.lines[tb.find(0, 1)].text;
  RecordingWriter writer = run(ta.join());
  ASSERT_EQ(writer.members.size(), 1u);
  EXPECT_EQ(writer.members[0].outcome, OUTCOME_BAD_DATA);
  std::uint16_t got = static_cast<std::uint16_t>(
      ~ish_crc16(ISH_CRC_INIT, reinterpret_cast<const std::uint8_t*>(b.data()), b.size()));
  std::uint16_t said = static_cast<std::uint16_t>(
      ~ish_crc16(ISH_CRC_INIT, reinterpret_cast<const std::uint8_t*>(a.data()), a.size()));
  char why[64];
  std::snprintf(why, sizeof why, "CRC is %04X, the text says %04X", got, said);
  EXPECT_EQ(writer.members[0].why, why);
}

TEST(IshReaderTest, HeadersThatCannotBeUsed) {
  struct Case {
    void (*edit)(std::uint8_t*);
    std::string problem;
  };
  const Case cases[] = {
      {[](std::uint8_t* h) { h[11] = 12; },
       "the header names no known encoding (bytes per line 63, block 62, bits 16, mode 12)"},
      {[](std::uint8_t* h) { h[6] = 69; },
       "the header names no known encoding (bytes per line 69, block 62, bits 16, mode 13)"},
      {[](std::uint8_t* h) { std::memset(h + 12, ' ', 11); }, "the header holds no file name"},
      {[](std::uint8_t* h) { h[1] = 2; },  // a volume of a set without volume size
       "the header's volume fields do not fit (volume 2, 500 bytes, 0 per volume)"},
  };
  for (const Case& c : cases) {
    IshText text = testing::ish_encode(random_bytes(500, 11), options_for(ISH_JIS7, "BAD.BIN")).front();
    edit_headers(&text, c.edit);
    RecordingWriter writer = run(text.join());
    EXPECT_TRUE(writer.members.empty()) << c.problem;
    ASSERT_EQ(writer.problems.size(), 1u) << c.problem;
    EXPECT_EQ(writer.problems[0].text, c.problem);
    EXPECT_EQ(writer.problems[0].level, PROBLEM_DAMAGED);
    EXPECT_EQ(writer.problems[0].member, 1u);
    EXPECT_EQ(writer.problems[0].offset, text.lines[0].text.size() + 1);
  }
}

TEST(IshReaderTest, NoIshTextAtAll) {
  for (const std::string& text : {std::string(), std::string("just a mail\r\n\x1A"), std::string(5000, '!')}) {
    RecordingWriter writer = run(text);
    EXPECT_TRUE(writer.members.empty());
    ASSERT_EQ(writer.problems.size(), 1u);
    EXPECT_EQ(writer.problems[0].text, "no ISH header found: this is no ISH text");
    EXPECT_EQ(writer.problems[0].level, PROBLEM_FATAL);
    EXPECT_EQ(writer.problems[0].member, 0u);
  }
}

TEST(IshReaderTest, RefusedOutputAndStopRequests) {
  std::string data = random_bytes(200000, 12);
  std::string text = testing::ish_encode_text(data, options_for(ISH_JIS8, "BIG.BIN")) +
                     testing::ish_encode_text("x", options_for(ISH_JIS8, "SMALL.BIN"));
  RecordingWriter full(100000);  // a disk that fills up
  MemoryArchiveInput input(text);
  read_ish(input, "C:\\IN.ISH", full);
  ASSERT_EQ(full.members.size(), 2u);
  EXPECT_EQ(full.members[0].outcome, OUTCOME_STOPPED);
  EXPECT_EQ(full.members[0].why, "output stopped");
  EXPECT_EQ(full.members[1].outcome, OUTCOME_OK);

  RecordingWriter stopped;
  stopped.stop = true;
  read_ish(input, "C:\\IN.ISH", stopped);
  EXPECT_TRUE(stopped.members.empty());
  EXPECT_TRUE(stopped.problems.empty());
}

TEST(IshReaderTest, NamesAreDosNamesInUpperCase) {
  IshText dots = testing::ish_encode("abc", options_for(ISH_JIS7, "X")).front();
  edit_headers(&dots, [](std::uint8_t* h) { std::memcpy(h + 12, "..         ", 11); });
  RecordingWriter writer =
      run(testing::ish_encode_text("abc", options_for(ISH_JIS7, "\x95\x5Cmemo.txt")) + dots.join());
  ASSERT_EQ(writer.members.size(), 2u);
  // Read as UTF-8 by the one rule for names: 表 (95 5C) is Shift-JIS.
  EXPECT_EQ(writer.members[0].info.stored_name, "\xE8\xA1\xA8memo.txt");
  ASSERT_EQ(writer.members[0].info.path.size(), 1u);
  EXPECT_EQ(writer.members[0].info.path[0].bytes, "\xE8\xA1\xA8MEMO.TXT");
  // An FCB name cannot hold a path, but ".." is handed over as it is, for
  // the writer to remove.
  ASSERT_EQ(writer.members[1].info.path.size(), 1u);
  EXPECT_EQ(writer.members[1].info.path[0].bytes, "..");
}

// ------------------------------------------------------------------ sets

IshEncodeOptions set_options(IshMode mode, const std::string& name) {
  IshEncodeOptions options = options_for(mode, name);
  int d = ish_mode_info(mode).line_bytes - 3;
  options.volume_size = static_cast<std::uint32_t>(d * d - 2);
  return options;
}

TEST(IshReaderTest, SetsOfEveryModeMixedWithSingleFiles) {
  std::string text;
  std::vector<std::string> expected_names;
  std::vector<std::string> expected_data;
  std::vector<std::string> later;
  for (IshMode mode : MODES) {
    const int d = ish_mode_info(mode).line_bytes - 3;
    std::string name = std::string("SET") + std::to_string(mode) + ".BIN";
    // Sizes that end inside a volume and exactly at its end.
    for (int exact = 0; exact < 2; ++exact) {
      std::string data = random_bytes(static_cast<std::size_t>(3 * (d * d - 2) - (exact ? 0 : 100)), 20 + mode);
      std::string set_name = name.substr(0, 4) + (exact ? "X" : "") + ".BIN";
      std::vector<IshText> volumes = testing::ish_encode(data, set_options(mode, set_name));
      EXPECT_EQ(volumes.size(), 3u);
      // Volume 2 first, then a single file, then volume 3; volume 1 last.
      text += volumes[1].join() + testing::ish_encode_text("one", options_for(mode, "ONE.TXT")) + volumes[2].join();
      later.push_back(volumes[0].join());
      expected_names.push_back(set_name);
      expected_data.push_back(data);
      expected_names.push_back("ONE.TXT");
      expected_data.push_back("one");
    }
  }
  for (const std::string& v : later) text += v;
  RecordingWriter writer = run(text);
  ASSERT_EQ(writer.members.size(), expected_names.size());
  for (std::size_t i = 0; i < expected_names.size(); ++i) {
    EXPECT_EQ(writer.members[i].info.stored_name, expected_names[i]);
    EXPECT_EQ(writer.members[i].outcome, OUTCOME_OK) << expected_names[i] << ": " << writer.members[i].why;
    EXPECT_TRUE(writer.members[i].data == expected_data[i]) << expected_names[i];
  }
  EXPECT_TRUE(writer.problems.empty());
}

TEST(IshReaderTest, SetVolumesThatAreDamagedOrDoNotAgree) {
  std::string data = random_bytes(3 * 3598, 30);
  auto volumes = [&data]() { return testing::ish_encode(data, set_options(ISH_JIS7, "V.BIN")); };
  auto join = [](const std::vector<IshText>& texts) {
    std::string text;
    for (const IshText& t : texts) text += t.join();
    return text;
  };
  {  // Volume 2 repairable, volume 3 not.
    std::vector<IshText> v = volumes();
    v[1].lines.erase(v[1].lines.begin() + v[1].find(0, 5));
    for (int number : {1, 2, 3}) v[2].lines[v[2].find(0, number)].text = "damaged";
    RecordingWriter writer = run(join(v));
    ASSERT_EQ(writer.members.size(), 1u);
    EXPECT_EQ(writer.members[0].outcome, OUTCOME_BAD_DATA);
    EXPECT_EQ(writer.members[0].why,
              "volume 3: block 1 of 1 cannot be repaired (missing or damaged: data lines 1-3)");
  }
  {  // Only repairs, all told.
    std::vector<IshText> v = volumes();
    v[0].lines.erase(v[0].lines.begin() + v[0].find(0, 5));
    v[2].lines.erase(v[2].lines.begin() + v[2].find(0, 7));
    RecordingWriter writer = run(join(v));
    expect_one_file(writer, "V.BIN", data, "repaired volumes");
    EXPECT_EQ(writer.remarks, std::vector<std::string>{"V.BIN: 2 damaged lines repaired"});
  }
  {  // A volume whose own CRC in its header is wrong.
    std::vector<IshText> v = volumes();
    edit_headers(&v[1], [](std::uint8_t* h) { h[45] ^= 1; });
    RecordingWriter writer = run(join(v));
    ASSERT_EQ(writer.members.size(), 1u);
    EXPECT_EQ(writer.members[0].outcome, OUTCOME_BAD_DATA);
    EXPECT_TRUE(writer.members[0].why.starts_with("volume 2: CRC is ")) << writer.members[0].why;
  }
  {  // Volumes that all claim other CRCs of the whole file.
    std::vector<IshText> v = volumes();
    for (IshText& t : v) edit_headers(&t, [](std::uint8_t* h) { h[36] ^= 1; });
    RecordingWriter writer = run(join(v));
    ASSERT_EQ(writer.members.size(), 1u);
    EXPECT_EQ(writer.members[0].outcome, OUTCOME_BAD_DATA);
    EXPECT_TRUE(writer.members[0].why.starts_with("the joined volumes have CRC ")) << writer.members[0].why;
  }
  {  // A volume of another set (other CRC of the whole) does not fill a gap.
    std::vector<IshText> v = volumes();
    std::string other = data;
    other[5] = static_cast<char>(other[5] ^ 1);
    std::vector<IshText> w = testing::ish_encode(other, set_options(ISH_JIS7, "V.BIN"));
    testing::TempDrives drives("C");
    RecordingWriter writer = run(v[0].join() + v[2].join() + w[1].join(), "C:\\V.ISH");
    // The other set, lacking volumes 1 and 3, is the second member.
    EXPECT_TRUE(writer.members.empty());
    ASSERT_EQ(writer.problems.size(), 2u);
    EXPECT_EQ(writer.problems[0].text,
              "volume 2 of 3 is missing (looked for in this file and the other files of C:\\)");
    EXPECT_EQ(writer.problems[0].member, 1u);
    EXPECT_EQ(writer.problems[1].text,
              "volumes 1 and 3 of 3 are missing (looked for in this file and the other files of C:\\)");
    EXPECT_EQ(writer.problems[1].member, 2u);
  }
}

}  // namespace
}  // namespace koldar

namespace koldar {
namespace {

TEST(IshReaderLimits, ALineIsAtMost160BytesWithoutItsControlBytes) {
  std::string data = random_bytes(500, 40);
  for (IshMode mode : MODES) {
    const int width = ish_mode_info(mode).text_length;
    IshText text = testing::ish_encode(data, options_for(mode)).front();
    // Line 2 padded with blanks up to the limit still counts, with CR and
    // ESC bytes between that are not counted; line 4 one blank past it is
    // no ISH line: it is rebuilt from the parity lines.
    text.lines[text.find(0, 2)].text += std::string(160 - width, ' ') + "\r\x1B\r";
    text.lines[text.find(0, 4)].text += std::string(161 - width, ' ');
    RecordingWriter writer = run(text.join());
    expect_one_file(writer, "DATA.BIN", data, ish_mode_info(mode).name);
    EXPECT_EQ(writer.remarks, std::vector<std::string>{"DATA.BIN: 1 damaged line repaired"});
  }
}

TEST(IshReaderLimits, AtMost65536EncodedFilesAreTakenFromOneText) {
  // Headers alone, each of another size: every one is a file of its own
  // without data lines.
  std::string text;
  std::size_t cut = 0;
  for (std::uint32_t i = 0; i <= 65536; ++i) {
    if (i == 65536) cut = text.size();
    IshEncodeOptions options = options_for(ISH_JIS7, "H.BIN");
    std::vector<std::uint8_t> header = testing::ish_header_bytes(options, 63, 0, i, 0, 0, 0);
    text += testing::ish_encode_line(ISH_JIS7, header.data()) + "\n";
  }
  RecordingWriter writer = run(text);
  ASSERT_EQ(writer.members.size(), 65536u);
  EXPECT_EQ(writer.members.back().why, "no data lines follow the header");
  ASSERT_EQ(writer.problems.size(), 1u);
  EXPECT_EQ(writer.problems[0].text, "more than 65536 encoded files: the rest of the text is not read");
  EXPECT_EQ(writer.problems[0].offset, cut);
}

}  // namespace
}  // namespace koldar

namespace koldar {
namespace {

// Texts longer than the reader's pieces of 256 KiB, shifted so that the
// pieces end at every place in a line: inside it, between its CR and LF,
// right after its LF.
TEST(IshReaderLong, LinesAcrossTheReadPieces) {
  std::string data = random_bytes(600000, 50);
  for (IshMode mode : {ISH_SJIS, ISH_JIS8}) {
    std::string text = testing::ish_encode(data, options_for(mode)).front().join("\r\n");
    const std::size_t line = static_cast<std::size_t>(ish_mode_info(mode).text_length) + 2;
    for (std::size_t shift = 0; shift < line + 1; shift += 7) {
      std::string shifted = std::string(shift, 'x') + "\n" + text;
      RecordingWriter writer;
      MemoryArchiveInput input(shifted);
      read_ish(input, "C:\\IN.ISH", writer);
      expect_one_file(writer, "DATA.BIN", data, std::string(ish_mode_info(mode).name) + " shift " + std::to_string(shift));
      if (HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace koldar

namespace koldar {
namespace {

TEST(IshReaderLineEnds, CrAloneEndsALineToo) {
  // Just over one piece of 256 KiB of text.
  std::string data = random_bytes(220000, 60);
  for (IshMode mode : MODES) {
    IshText text = testing::ish_encode(data, options_for(mode)).front();
    // Every kind of line end in one text.
    std::string mixed;
    const char* ends[] = {"\r", "\n", "\r\n", "\r\r\n", "\n\r"};
    for (std::size_t i = 0; i < text.lines.size(); ++i) mixed += text.lines[i].text + ends[i % 5];
    expect_one_file(run(mixed + "\x1A"), "DATA.BIN", data, std::string(ish_mode_info(mode).name) + " mixed");
    // Only CR, as old Macintosh texts are, with the reader's pieces ending
    // at every place of a line.
    const std::string mac = text.join("\r");
    const std::size_t line = static_cast<std::size_t>(ish_mode_info(mode).text_length) + 1;
    for (std::size_t shift = 0; shift < line + 1; shift += mode == ISH_JIS7 ? 1 : 13) {
      expect_one_file(run(std::string(shift, 'x') + "\r" + mac), "DATA.BIN", data,
                      std::string(ish_mode_info(mode).name) + " CR, shift " + std::to_string(shift));
      if (HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace koldar
