// A format reader's pass over one archive, recorded on any thread, so that
// the member writer of the sequential run can be handed it later as if the
// reader were running then.
//
// A reader talks to its writer in calls, and a few of them answer: whether
// to decode a member (begin_member), whether the sink took the bytes
// (ByteSink::write), whether to stop (stop_requested). Given the archive's
// bytes and those answers, a reader makes the same calls every time. The
// recording writer answers as the member writer usually does: decode every
// file, take every byte, never stop; it keeps every call and every byte
// decoded. replay_pass hands the calls to the real writer in their order.
// Wherever the real writer answers otherwise (a member it does not decode,
// a disk that is full, Ctrl-C, the answer Q), or where the record was cut
// short, the reader runs again from the start with the answers given so far
// (the calls up to there are the same calls, and are not given twice) and
// goes on live with the real writer. So what the real writer sees, and
// everything it does and shows, is what the sequential run does.
#ifndef KOLDAR_EXPAND_WRITER_RECORDED_PASS_H_
#define KOLDAR_EXPAND_WRITER_RECORDED_PASS_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "expand/writer/member_writer.h"
#include "platform/prepared_file.h"

namespace koldar {

// The bytes that recorded passes may hold at once, shared by the recorders
// of a run: what they decoded and have not yet been handed on.
struct RecordBudget {
  std::atomic<std::int64_t> held{0};
  std::int64_t limit = 0;
};

struct RecordedCall {
  enum Kind : std::uint8_t {
    BEGIN = 0,      // begin_member (members[item]); answer: decode it
    WRITE = 1,      // the open member's sink took bytes [offset, offset + size) of data
    END = 2,        // end_member (outcome, texts[item])
    PROBLEM = 3,    // problem (level, members[member] or none, offset, texts[item])
    REMARK = 4,     // remark (texts[item])
    STOP_POLL = 5,  // stop_requested; answer: stop
  };
  Kind kind = BEGIN;
  bool answer = false;
  std::int32_t level = 0;            // PROBLEM: its ProblemLevel; END: its MemberOutcome
  std::uint32_t item = 0;
  std::int64_t member = -1;          // PROBLEM: the member it names, or -1
  std::uint64_t offset = 0;          // WRITE: into data (or its prepared file); PROBLEM: of the fault
  std::uint64_t size = 0;            // WRITE
  // BEGIN, WRITE: the file of prepared that holds the member's bytes, or -1
  // when they are in data.
  std::int32_t prepared = -1;
};

struct RecordedPass {
  std::vector<RecordedCall> calls;
  std::vector<MemberInfo> members;
  std::vector<std::string> texts;
  std::string data;
  // Members of a sound end whose bytes went into files of their own,
  // written and stamped by the recording thread, for the writer to take
  // (MemberWriter::offer_prepared); dropped with the record, unseen.
  std::vector<PreparedFile> prepared;
  // False when recording stopped before the reader was done (the budget ran
  // out, or the run no longer wanted it): replay_pass goes on live after
  // the last call.
  bool complete = false;
};

// Records a reader's pass. budget (optional) bounds the bytes decoded by
// every recorder sharing it; cancelled (optional) cuts the record at the next
// call. With a site (optional), each file member that ends sound with a
// stamp has its bytes moved into a prepared file made there (when one can
// be made), which gives their memory back to the budget. After a cut the recorder keeps nothing more and asks the reader to
// stop (its sink refuses, stop_requested answers yes): those answers are
// never replayed.
class PassRecorder : public MemberWriter {
 public:
  PassRecorder(RecordedPass* record, ArchiveNames names, RecordBudget* budget = nullptr,
                  const std::atomic<bool>* cancelled = nullptr, const PrepareSite* site = nullptr);
  ~PassRecorder() override;
  PassRecorder(const PassRecorder&) = delete;
  PassRecorder& operator=(const PassRecorder&) = delete;

  bool begin_member(const MemberInfo& member, ByteSink** sink) override;
  void end_member(MemberOutcome outcome, std::string_view why) override;
  void problem(ProblemLevel level, const MemberInfo* member, std::uint64_t offset, std::string_view text) override;
  void remark(std::string_view text) override;
  bool stop_requested() override;
  ArchiveNames archive_names() const override { return names_; }

  // The reader is done: the record is complete unless it was cut.
  void finish();
  bool cut() const { return cut_; }

 private:
  class Sink : public ByteSink {
   public:
    explicit Sink(PassRecorder* owner) : owner_(owner) {}
    bool write(const std::uint8_t* data, std::size_t count) override;

   private:
    PassRecorder* owner_;
  };
  bool keeping();
  std::uint32_t text(std::string_view text);
  // The member begun last ended sound: its bytes into a prepared file.
  void prepare_open_member();

  RecordedPass* record_;
  ArchiveNames names_;
  RecordBudget* budget_;
  const std::atomic<bool>* cancelled_;
  Sink sink_{this};
  const PrepareSite* site_;
  bool cut_ = false;
  std::int64_t counted_ = 0;  // bytes of record_->data counted in budget_
  // The file member begun last and not yet ended: its BEGIN call and where
  // its bytes start in record_->data (open_begin_ -1: none).
  std::int64_t open_begin_ = -1;
  std::size_t open_data_ = 0;
};

// The bytes a record holds against its budget; given back when the record
// is dropped (release_record).
std::int64_t record_bytes(const RecordedPass& record);
void release_record(RecordedPass* record, RecordBudget* budget);

// Hands the recorded pass to writer, in order. rerun runs the reader over
// the same archive bytes from the start with the writer it is given; it is
// called at most once, where the record and the real writer part. A member
// with a prepared file is offered it; the files the writer takes are its.
void replay_pass(RecordedPass& record, MemberWriter& writer,
                    const std::function<void(MemberWriter&)>& rerun);

}  // namespace koldar

#endif  // KOLDAR_EXPAND_WRITER_RECORDED_PASS_H_
