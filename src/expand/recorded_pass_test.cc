// A reader's pass recorded and replayed gives the writer exactly the calls
// the reader gives it when it runs there and then: for every way the writer
// can answer otherwise than the recorder did (a member not decoded, a write
// refused, a stop asked for at any poll) and for records cut short at any
// byte budget or cancelled.
#include "expand/writer/recorded_pass.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "expand/codec/archive_input.h"
#include "expand/lzh/reader.h"
#include "expand/lzh/test_util.h"
#include "expand/zip/reader.h"
#include "expand/zip/test_util.h"
#include "expand/writer/dos_member_writer.h"
#include "platform/dos.h"
#include "platform/prepared_file.h"
#include "testing/host_files.h"
#include "testing/temp_drives.h"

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

// Writes down every call it is given, and its answer. With takes_prepared
// it takes every prepared file offered, and logs the bytes it holds as it
// logs the bytes of its sink.
class LoggingWriter : public MemberWriter {
 public:
  explicit LoggingWriter(Answers answers, bool takes_prepared = false)
      : answers_(std::move(answers)), takes_prepared_(takes_prepared) {}

  void offer_prepared(PreparedFile* file) override { offered_ = file; }
  bool took_prepared() const override { return taken_ != nullptr; }
  bool written_ahead(std::size_t count) override {
    std::string bytes(count, '\0');
    EXPECT_EQ(read_prepared(*taken_, taken_at_, bytes.data(), count), DOSERR_NONE);
    taken_at_ += count;
    return sink_.write(reinterpret_cast<const std::uint8_t*>(bytes.data()), count);
  }

  bool begin_member(const MemberInfo& member, ByteSink** sink) override {
    const bool decode = member.kind == MEMBER_FILE && answers_.not_decoded.count(member.number) == 0;
    taken_ = decode && takes_prepared_ ? offered_ : nullptr;
    taken_at_ = 0;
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
  bool takes_prepared_;
  PreparedFile* offered_ = nullptr;
  PreparedFile* taken_ = nullptr;
  std::uint64_t taken_at_ = 0;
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

// Where the members go while recorded: into memory, or into prepared
// files that the writer is offered and takes or leaves.
enum Keeping { IN_MEMORY, PREPARED_LEFT, PREPARED_TAKEN };

std::vector<std::string> replayed(const Archive& archive, const Answers& answers, std::int64_t budget_limit,
                                  bool cancelled_at_once = false, Keeping keeping = IN_MEMORY,
                                  const PrepareSite* site = nullptr) {
  RecordedPass record;
  RecordBudget budget;
  budget.limit = budget_limit;
  std::atomic<bool> cancelled{cancelled_at_once};
  {
    MemoryArchiveInput input(archive.bytes);
    PassRecorder recorder(&record, ARCHIVE_NAMES_AUTO, &budget, &cancelled, keeping == IN_MEMORY ? nullptr : site);
    archive.read(input, "C:\\A", recorder);
    recorder.finish();
  }
  EXPECT_EQ(budget.held.load(), record_bytes(record));
  if (keeping != IN_MEMORY && budget_limit == INT64_MAX && !cancelled_at_once) {
    EXPECT_FALSE(record.prepared.empty());
  }
  LoggingWriter writer(answers, keeping == PREPARED_TAKEN);
  int reruns = 0;
  replay_pass(record, writer, [&](MemberWriter& w) {
    ++reruns;
    MemoryArchiveInput input(archive.bytes);
    archive.read(input, "C:\\A", w);
  });
  EXPECT_LE(reruns, 1);
  release_record(&record, &budget);
  EXPECT_EQ(budget.held.load(), 0);
  EXPECT_EQ(prepared_files_outstanding(), 0);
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
  testing::TempDrives drives("C");
  PrepareSite site;
  ASSERT_EQ(dos()->prepare_site("C:\\", &site), DOSERR_NONE);
  for (const Archive& archive : archives()) {
    SCOPED_TRACE(archive.name);
    const std::vector<std::string> plain = direct(archive, {});
    ASSERT_GT(plain.size(), 10u);
    for (std::size_t a = 0; a < answer_sets.size(); ++a) {
      SCOPED_TRACE("answers " + std::to_string(a));
      const std::vector<std::string> expected = direct(archive, answer_sets[a]);
      for (Keeping keeping : {IN_MEMORY, PREPARED_LEFT, PREPARED_TAKEN}) {
        SCOPED_TRACE("keeping " + std::to_string(keeping));
        EXPECT_EQ(replayed(archive, answer_sets[a], INT64_MAX, false, keeping, &site), expected);
        // Cut at every kind of place: before anything, in the first member,
        // in the large one, near the end.
        for (std::int64_t limit : {std::int64_t{0}, std::int64_t{1}, std::int64_t{4000}, std::int64_t{100000},
                                   std::int64_t{250000}}) {
          SCOPED_TRACE("budget " + std::to_string(limit));
          EXPECT_EQ(replayed(archive, answer_sets[a], limit, false, keeping, &site), expected);
        }
        EXPECT_EQ(replayed(archive, answer_sets[a], INT64_MAX, true, keeping, &site), expected);
      }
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

// Every file under a host directory: its path, bytes, stamp and bits.
std::vector<std::string> tree_of(const std::string& root) {
  std::vector<std::string> entries;
  std::vector<std::string> dirs = {""};
  while (!dirs.empty()) {
    const std::string dir = dirs.back();
    dirs.pop_back();
    for (const std::string& name : testing::host_names(root + dir)) {
      const std::string path = dir + "/" + name;
      struct stat st;
      if (lstat((root + path).c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        dirs.push_back(path);
        entries.push_back(path + "/");
        continue;
      }
      entries.push_back(path + " " + std::to_string(st.st_mtime) + " " + std::to_string(st.st_mode & 07777) + " " +
                        std::to_string(st.st_nlink) + " " + testing::read_host(root + path));
    }
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

// A pass whose members went into prepared files writes, through the member
// writer, what the reader writes through it there and then: where the
// writer takes the files (new files, a file replaced) and where it does not
// (a file of the same size compared first, one that is kept).
TEST(RecordedPass, MembersInPreparedFilesAreWrittenAsTheReaderWritesThem) {
  struct Case {
    const char* name;
    OverwritePolicy overwrite;
    std::string existing;  // the data of a file in the place of each member ("": none)
  };
  const Case cases[] = {
      {"new files", OVERWRITE_NEVER, ""},
      {"replaced, of another size", OVERWRITE_ALWAYS, "old"},
      {"kept, of another size", OVERWRITE_NEVER, "old"},
      {"compared, of the same size", OVERWRITE_ALWAYS, "same size"},
  };
  for (const Archive& archive : archives()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(archive.name) + ": " + c.name);
      testing::TempDrives drives("C");
      PrepareSite site;
      ASSERT_EQ(dos()->prepare_site("C:\\", &site), DOSERR_NONE);
      RecordedPass record;
      {
        MemoryArchiveInput input(archive.bytes);
        PassRecorder recorder(&record, ARCHIVE_NAMES_AUTO, nullptr, nullptr, &site);
        archive.read(input, "C:\\A", recorder);
        recorder.finish();
      }
      ASSERT_FALSE(record.prepared.empty());
      std::vector<ArchiveResult> results;
      for (const char* dest : {"live", "replay"}) {
        drives.make_dir('C', dest);
        if (!c.existing.empty()) {
          for (const MemberInfo& member : record.members) {
            if (member.kind != MEMBER_FILE) continue;
            std::string name = member.stored_name;
            for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            std::string data = c.existing;
            if (data == "same size") data = std::string(member.size.value_or(0), 'x');
            drives.write_file('C', std::string(dest) + "/" + name, data);
            // Kept files keep their stamp: the same in both places.
            const timespec stamp[2] = {{1000000000, 0}, {1000000000, 0}};
            utimensat(AT_FDCWD, (drives.host_root('C') + "/" + dest + "/" + name).c_str(), stamp, 0);
          }
        }
        WriterOptions options;
        options.program = "TEST";
        options.archive = "C:\\A";
        options.destination = std::string("C:\\") + dest + "\\";
        options.overwrite = c.overwrite;
        options.record = true;
        DosMemberWriter writer(options);
        MemoryArchiveInput input(archive.bytes);
        if (std::string(dest) == "live")
          archive.read(input, "C:\\A", writer);
        else
          replay_pass(record, writer, [&](MemberWriter& again) { archive.read(input, "C:\\A", again); });
        results.push_back(writer.take_result());
      }
      EXPECT_EQ(tree_of(drives.host_root('C') + "/replay"), tree_of(drives.host_root('C') + "/live"));
      ASSERT_EQ(results[1].members.size(), results[0].members.size());
      for (std::size_t i = 0; i < results[0].members.size(); ++i) {
        EXPECT_EQ(results[1].members[i].fate, results[0].members[i].fate) << i;
        EXPECT_EQ(results[1].members[i].size, results[0].members[i].size) << i;
      }
      EXPECT_EQ(results[1].exit_code, results[0].exit_code);
      // New files and replacements took their prepared files.
      const bool taken = c.existing.empty() || (c.overwrite == OVERWRITE_ALWAYS && c.existing == "old");
      EXPECT_EQ(std::any_of(record.prepared.begin(), record.prepared.end(),
                            [](const PreparedFile& file) { return !file.is_open(); }),
                taken);
      record = RecordedPass{};
      EXPECT_EQ(prepared_files_outstanding(), 0);
    }
  }
}

}  // namespace
}  // namespace koldar
