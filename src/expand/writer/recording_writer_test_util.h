// A MemberWriter for the readers' own tests and fuzz targets: it keeps every
// member, its data, its outcome and every problem and remark in memory, so
// a test can look at exactly what a reader handed over. The real writer
// (names, files, questions) is tested on real drives.
#ifndef KOLDAR_EXPAND_WRITER_RECORDING_WRITER_TEST_UTIL_H_
#define KOLDAR_EXPAND_WRITER_RECORDING_WRITER_TEST_UTIL_H_

#include <cstdint>
#include <string>
#include <vector>

#include "expand/writer/member_writer.h"

namespace koldar::testing {

struct RecordedMember {
  MemberInfo info;
  std::string data;
  bool ended = false;
  MemberOutcome outcome = OUTCOME_STOPPED;
  std::string why;
};

struct RecordedProblem {
  ProblemLevel level;
  std::uint32_t member;  // 0 when none was named
  std::uint64_t offset;
  std::string text;
};

class RecordingWriter : public MemberWriter {
 public:
  // data_limit caps the bytes kept per member (a fuzz target keeps memory
  // bounded); past it the sink refuses, as a full disk would.
  explicit RecordingWriter(std::size_t data_limit = SIZE_MAX) : data_limit_(data_limit) {}

  bool begin_member(const MemberInfo& member, ByteSink** sink) override {
    members.push_back(RecordedMember{member, {}, false, OUTCOME_STOPPED, {}});
    if (member.kind != MEMBER_FILE) return false;
    sink_.target = &members.back().data;
    sink_.limit = data_limit_;
    *sink = &sink_;
    return true;
  }
  void end_member(MemberOutcome outcome, std::string_view why) override {
    if (members.empty()) return;
    members.back().ended = true;
    members.back().outcome = outcome;
    members.back().why = std::string(why);
  }
  void problem(ProblemLevel level, const MemberInfo* member, std::uint64_t offset, std::string_view text) override {
    problems.push_back(RecordedProblem{level, member != nullptr ? member->number : 0, offset, std::string(text)});
  }
  void remark(std::string_view text) override { remarks.emplace_back(text); }
  bool stop_requested() override { return stop; }
  ArchiveNames archive_names() const override { return names; }

  // The worst level among the problems and the members' outcomes, as the
  // exit code of an expander would be.
  int worst() const {
    int level = 0;
    for (const RecordedProblem& p : problems) level = level > p.level ? level : p.level;
    for (const RecordedMember& m : members)
      if (m.ended && m.outcome != OUTCOME_OK) level = level > PROBLEM_DAMAGED ? level : PROBLEM_DAMAGED;
    return level;
  }

  std::vector<RecordedMember> members;
  std::vector<RecordedProblem> problems;
  std::vector<std::string> remarks;
  bool stop = false;
  ArchiveNames names = ARCHIVE_NAMES_AUTO;

 private:
  struct StringSink : ByteSink {
    std::string* target = nullptr;
    std::size_t limit = SIZE_MAX;
    bool write(const std::uint8_t* data, std::size_t count) override {
      if (count > limit - target->size()) return false;
      target->append(reinterpret_cast<const char*>(data), count);
      return true;
    }
  };
  StringSink sink_;
  std::size_t data_limit_;
};

}  // namespace koldar::testing

#endif  // KOLDAR_EXPAND_WRITER_RECORDING_WRITER_TEST_UTIL_H_
