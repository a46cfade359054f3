// A reader's pass recorded and replayed gives the writer exactly the calls
// the reader gives it when it runs there and then: for every way the writer
// can answer otherwise than the recorder did (a member not decoded, a write
// refused, a stop asked for at any poll) and for records cut short at any
// byte budget or cancelled.
#include "expand/writer/recorded_pass.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "expand/codec/archive_input.h"
#include "expand/lzh/reader.h"
#include "expand/lzh/test_util.h"
#include "expand/zip/reader.h"
#include "expand/zip/test_util.h"

namespace koldar {
namespace {

using ReadFn = void (*)(ArchiveInput& input, std::string_view archive_path, MemberWriter& writer);

// How the writer answers: members (by number) it does not decode, the
// write (counted over the archive, from 0) its sink refuses, the poll
// (from 0) from which on it asks to stop.
struct Answers {
  std::set<std::uint32_t> not_decoded;
  int refused_write = -1;
  int stop_from_poll = -1;
};

// Writes down every call it is given, and its answer.
class LoggingWriter : public MemberWriter {
 public:
  explicit LoggingWriter(Answers answers) : answers_(std::move(answers)) {}

  bool begin_member(const MemberInfo& member, ByteSink** sink) override {
    const bool decode = member.kind == MEMBER_FILE && answers_.not_decoded.count(member.number) == 0;
    log.push_back("begin " + std::to_string(member.number) + " " + member.stored_name + " " +
                  std::to_string(member.kind) + " size " + std::to_string(member.size.value_or(0)) + " -> " +
                  (decode ? "decode" : "skip"));
    if (decode) *sink = &sink_;
    return decode;
  }
  void end_member(MemberOutcome outcome, std::string_view why) override {
    log.push_back("end " + std::to_string(outcome) + " " + std::string(why));
  }
  void problem(ProblemLevel level, const MemberInfo* member, std::uint64_t offset, std::string_view text) override {
    log.push_back("problem " + std::to_string(level) + " " + (member ? std::to_string(member->number) : "-") + " @" +
                  std::to_string(offset) + " " + std::string(text));
  }
  void remark(std::string_view text) override { log.push_back("remark " + std::string(text)); }
  bool stop_requested() override {
    const bool stop = answers_.stop_from_poll >= 0 && polls_++ >= answers_.stop_from_poll;
    log.push_back(stop ? "poll -> stop" : "poll -> go on");
    return stop;
  }

  std::vector<std::string> log;

 private:
  class Sink : public ByteSink {
   public:
    explicit Sink(LoggingWriter* owner) : owner_(owner) {}
    bool write(const std::uint8_t* data, std::size_t count) override {
      LoggingWriter& w = *owner_;
      const bool taken = w.writes_++ != w.answers_.refused_write;
      w.log.push_back("write " + std::to_string(count) + " " +
                      std::string(reinterpret_cast<const char*>(data), count < 8 ? count : 8) +
                      (taken ? "" : " -> refused"));
      return taken;
    }

   private:
    LoggingWriter* owner_;
  };
  Answers answers_;
  Sink sink_{this};
  int writes_ = 0;
  int polls_ = 0;
};

std::string text_of(std::size_t size, char seed) {
  std::string text;
  for (std::size_t i = 0; text.size() < size; ++i) text += std::string(1, static_cast<char>('a' + (seed + i * 7) % 26)) + "ord ";
  text.resize(size);
  return text;
}

struct Archive {
  const char* name;
  ReadFn read;
  std::string bytes;
};

std::vector<Archive> archives() {
  using zip_testing::ZipMember;
  std::vector<ZipMember> zip_members;
  for (int i = 0; i < 4; ++i) {
    ZipMember m;
    m.name = "z" + std::to_string(i) + ".txt";
    const std::string data = text_of(i == 2 ? 300000 : 1000 + 5000 * i, static_cast<char>(i));
    m.packed = zip_testing::raw_deflate(data);
    m.method = 8;
    m.crc = zip_testing::crc_of(data);
    m.size = data.size();
    zip_members.push_back(m);
  }
  zip_members.push_back(zip_testing::stored_member("dir/", ""));
  zip_members.push_back(zip_testing::stored_member("empty.txt", ""));
  // Damaged: its CRC says otherwise.
  ZipMember bad = zip_testing::stored_member("bad.txt", text_of(4000, 9));
  bad.crc = 0x12345678;
  zip_members.push_back(bad);

  std::vector<testing::LzhMember> lzh_members;
  for (int i = 0; i < 4; ++i) {
    testing::LzhMember m;
    m.name = "L" + std::to_string(i) + ".TXT";
    m.data = text_of(i == 1 ? 200000 : 500 + 3000 * i, static_cast<char>(10 + i));
    if (i == 3) m.crc = 0x1234;
    lzh_members.push_back(m);
  }
  return {{"zip", read_zip, zip_testing::build_zip(zip_members)},
          {"lzh", read_lzh, testing::lzh_archive(lzh_members)}};
}

std::vector<std::string> direct(const Archive& archive, const Answers& answers) {
  MemoryArchiveInput input(archive.bytes);
  LoggingWriter writer(answers);
  archive.read(input, "C:\\A", writer);
  return writer.log;
}

std::vector<std::string> replayed(const Archive& archive, const Answers& answers, std::int64_t budget_limit,
                                  bool cancelled_at_once = false) {
  RecordedPass record;
  RecordBudget budget;
  budget.limit = budget_limit;
  std::atomic<bool> cancelled{cancelled_at_once};
  {
    MemoryArchiveInput input(archive.bytes);
    PassRecorder recorder(&record, ARCHIVE_NAMES_AUTO, &budget, &cancelled);
    archive.read(input, "C:\\A", recorder);
    recorder.finish();
  }
  EXPECT_EQ(budget.held.load(), record_bytes(record));
  LoggingWriter writer(answers);
  int reruns = 0;
  replay_pass(record, writer, [&](MemberWriter& w) {
    ++reruns;
    MemoryArchiveInput input(archive.bytes);
    archive.read(input, "C:\\A", w);
  });
  EXPECT_LE(reruns, 1);
  release_record(&record, &budget);
  EXPECT_EQ(budget.held.load(), 0);
  return writer.log;
}

TEST(RecordedPass, ReplayedPassesAreThePassesThemselves) {
  const std::vector<Answers> answer_sets = {
      {},
      {{2}, -1, -1},
      {{1, 3, 4}, -1, -1},
      {{}, 0, -1},
      {{}, 2, -1},
      {{}, 7, -1},
      {{}, -1, 0},
      {{}, -1, 2},
      {{}, -1, 3},
      {{2}, 5, 4},
  };
  for (const Archive& archive : archives()) {
    SCOPED_TRACE(archive.name);
    const std::vector<std::string> plain = direct(archive, {});
    ASSERT_GT(plain.size(), 10u);
    for (std::size_t a = 0; a < answer_sets.size(); ++a) {
      SCOPED_TRACE("answers " + std::to_string(a));
      const std::vector<std::string> expected = direct(archive, answer_sets[a]);
      EXPECT_EQ(replayed(archive, answer_sets[a], INT64_MAX), expected);
      // Cut at every kind of place: before anything, in the first member,
      // in the large one, near the end.
      for (std::int64_t limit : {std::int64_t{0}, std::int64_t{1}, std::int64_t{4000}, std::int64_t{100000},
                                 std::int64_t{250000}}) {
        SCOPED_TRACE("budget " + std::to_string(limit));
        EXPECT_EQ(replayed(archive, answer_sets[a], limit), expected);
      }
      EXPECT_EQ(replayed(archive, answer_sets[a], INT64_MAX, true), expected);
    }
  }
}

TEST(RecordedPass, ACompleteRecordThatTheWriterTakesWholeRunsNothingAgain) {
  for (const Archive& archive : archives()) {
    RecordedPass record;
    MemoryArchiveInput input(archive.bytes);
    PassRecorder recorder(&record, ARCHIVE_NAMES_AUTO);
    archive.read(input, "C:\\A", recorder);
    recorder.finish();
    EXPECT_TRUE(record.complete);
    LoggingWriter writer({});
    bool ran = false;
    replay_pass(record, writer, [&](MemberWriter&) { ran = true; });
    EXPECT_FALSE(ran) << archive.name;
    EXPECT_EQ(writer.log, direct(archive, {})) << archive.name;
  }
}

}  // namespace
}  // namespace koldar
