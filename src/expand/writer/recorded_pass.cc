#include "expand/writer/recorded_pass.h"

#include "platform/dos.h"

namespace koldar {

PassRecorder::PassRecorder(RecordedPass* record, ArchiveNames names, RecordBudget* budget,
                                 const std::atomic<bool>* cancelled, const PrepareSite* site)
    : record_(record), names_(names), budget_(budget), cancelled_(cancelled), site_(site) {}

PassRecorder::~PassRecorder() = default;

bool PassRecorder::keeping() {
  if (!cut_ && cancelled_ != nullptr && cancelled_->load(std::memory_order_relaxed)) cut_ = true;
  return !cut_;
}

std::uint32_t PassRecorder::text(std::string_view text) {
  record_->texts.emplace_back(text);
  return static_cast<std::uint32_t>(record_->texts.size() - 1);
}

bool PassRecorder::begin_member(const MemberInfo& member, ByteSink** sink) {
  if (!keeping()) return false;
  RecordedCall call;
  call.kind = RecordedCall::BEGIN;
  call.item = static_cast<std::uint32_t>(record_->members.size());
  // As the member writer answers when nothing stands in the way: a file is
  // decoded, anything else (a directory, a link, a device) is not.
  call.answer = member.kind == MEMBER_FILE;
  record_->members.push_back(member);
  record_->calls.push_back(call);
  open_begin_ = call.answer ? static_cast<std::int64_t>(record_->calls.size() - 1) : -1;
  open_data_ = record_->data.size();
  if (call.answer) *sink = &sink_;
  return call.answer;
}

bool PassRecorder::Sink::write(const std::uint8_t* data, std::size_t count) {
  PassRecorder& w = *owner_;
  if (!w.keeping()) return false;
  if (w.budget_ != nullptr) {
    const auto n = static_cast<std::int64_t>(count);
    if (w.budget_->held.fetch_add(n, std::memory_order_relaxed) + n > w.budget_->limit) {
      w.budget_->held.fetch_sub(n, std::memory_order_relaxed);
      w.cut_ = true;
      return false;
    }
    w.counted_ += n;
  }
  RecordedCall call;
  call.kind = RecordedCall::WRITE;
  call.answer = true;
  call.offset = w.record_->data.size();
  call.size = count;
  w.record_->data.append(reinterpret_cast<const char*>(data), count);
  w.record_->calls.push_back(call);
  return true;
}

void PassRecorder::end_member(MemberOutcome outcome, std::string_view why) {
  if (!keeping()) return;
  if (outcome == OUTCOME_OK && open_begin_ >= 0) prepare_open_member();
  open_begin_ = -1;
  RecordedCall call;
  call.kind = RecordedCall::END;
  call.level = outcome;
  call.item = text(why);
  record_->calls.push_back(call);
}

void PassRecorder::problem(ProblemLevel level, const MemberInfo* member, std::uint64_t offset,
                              std::string_view text_of_problem) {
  if (!keeping()) return;
  RecordedCall call;
  call.kind = RecordedCall::PROBLEM;
  call.level = level;
  call.offset = offset;
  if (member != nullptr) {
    call.member = static_cast<std::int64_t>(record_->members.size());
    record_->members.push_back(*member);
  }
  call.item = text(text_of_problem);
  record_->calls.push_back(call);
}

void PassRecorder::prepare_open_member() {
  if (site_ == nullptr) return;
  RecordedCall& begin = record_->calls[static_cast<std::size_t>(open_begin_)];
  const MemberInfo& member = record_->members[begin.item];
  // A file with no stamp of its own takes the time of its writing, which
  // is the run's to give.
  if (!member.has_dos_stamp) return;
  const std::size_t size = record_->data.size() - open_data_;
  PreparedFile file;
  if (make_prepared(*site_, member.attrib & ATTR_READONLY, size, &file) != DOSERR_NONE ||
      write_prepared(&file, record_->data.data() + open_data_, size) != DOSERR_NONE ||
      stamp_prepared(&file, member.dos_time, member.dos_date) != DOSERR_NONE)
    return;  // the bytes stay here, and the member is written as ever
  const auto index = static_cast<std::int32_t>(record_->prepared.size());
  record_->prepared.push_back(std::move(file));
  begin.prepared = index;
  for (std::size_t i = static_cast<std::size_t>(open_begin_) + 1; i < record_->calls.size(); ++i) {
    RecordedCall& call = record_->calls[i];
    if (call.kind != RecordedCall::WRITE) continue;
    call.prepared = index;
    call.offset -= open_data_;
  }
  record_->data.resize(open_data_);
  if (budget_ != nullptr) {
    const auto n = static_cast<std::int64_t>(std::min<std::int64_t>(static_cast<std::int64_t>(size), counted_));
    budget_->held.fetch_sub(n, std::memory_order_relaxed);
    counted_ -= n;
  }
}

void PassRecorder::remark(std::string_view text_of_remark) {
  if (!keeping()) return;
  RecordedCall call;
  call.kind = RecordedCall::REMARK;
  call.item = text(text_of_remark);
  record_->calls.push_back(call);
}

bool PassRecorder::stop_requested() {
  if (!keeping()) return true;
  RecordedCall call;
  call.kind = RecordedCall::STOP_POLL;
  call.answer = false;
  record_->calls.push_back(call);
  return false;
}

void PassRecorder::finish() { record_->complete = keeping(); }

std::int64_t record_bytes(const RecordedPass& record) { return static_cast<std::int64_t>(record.data.size()); }

void release_record(RecordedPass* record, RecordBudget* budget) {
  if (budget != nullptr) budget->held.fetch_sub(record_bytes(*record), std::memory_order_relaxed);
  *record = RecordedPass{};
}

namespace {

// The writer of the reader's second run: its first calls are the calls the
// real writer has had already, answered as the real writer answered them
// and given to no one; every call after them goes to the real writer, the
// bytes of a member begun among the first calls to the sink the real writer
// gave for it.
class ReplayingWriter : public MemberWriter {
 public:
  ReplayingWriter(MemberWriter& real, const std::vector<bool>& answers, std::size_t calls, ByteSink* open_sink)
      : real_(real), answers_(answers), calls_(calls), open_sink_(open_sink) {}

  bool begin_member(const MemberInfo& member, ByteSink** sink) override {
    if (!swallowing()) return real_.begin_member(member, sink);
    const bool answer = next_answer();
    if (answer) *sink = &sink_;
    return answer;
  }
  void end_member(MemberOutcome outcome, std::string_view why) override {
    if (!swallowing()) return real_.end_member(outcome, why);
    ++seen_;
  }
  void problem(ProblemLevel level, const MemberInfo* member, std::uint64_t offset, std::string_view text) override {
    if (!swallowing()) return real_.problem(level, member, offset, text);
    ++seen_;
  }
  void remark(std::string_view text) override {
    if (!swallowing()) return real_.remark(text);
    ++seen_;
  }
  bool stop_requested() override {
    if (!swallowing()) return real_.stop_requested();
    return next_answer();
  }
  ArchiveNames archive_names() const override { return real_.archive_names(); }

 private:
  class Sink : public ByteSink {
   public:
    explicit Sink(ReplayingWriter* owner) : owner_(owner) {}
    bool write(const std::uint8_t* data, std::size_t count) override {
      ReplayingWriter& w = *owner_;
      if (w.swallowing()) return w.next_answer();
      return w.open_sink_ != nullptr && w.open_sink_->write(data, count);
    }

   private:
    ReplayingWriter* owner_;
  };

  bool swallowing() const { return seen_ < calls_; }
  bool next_answer() {
    ++seen_;
    return answered_ < answers_.size() && answers_[answered_++];
  }

  MemberWriter& real_;
  const std::vector<bool>& answers_;
  std::size_t calls_;
  ByteSink* open_sink_;
  std::size_t seen_ = 0;
  std::size_t answered_ = 0;
  Sink sink_{this};
};

}  // namespace

void replay_pass(RecordedPass& record, MemberWriter& writer,
                    const std::function<void(MemberWriter&)>& rerun) {
  std::vector<bool> answers;
  std::size_t handled = 0;
  ByteSink* open = nullptr;
  bool taken = false;  // the open member took its prepared file
  bool parted = false;
  std::string piece;   // the bytes of a prepared file the writer did not take
  bool loaded = false;
  for (const RecordedCall& call : record.calls) {
    ++handled;
    bool real = call.answer;
    switch (call.kind) {
      case RecordedCall::BEGIN: {
        ByteSink* sink = nullptr;
        PreparedFile* offered = call.prepared >= 0 ? &record.prepared[static_cast<std::size_t>(call.prepared)] : nullptr;
        if (offered != nullptr) writer.offer_prepared(offered);
        real = writer.begin_member(record.members[call.item], &sink);
        open = real ? sink : nullptr;
        taken = real && offered != nullptr && writer.took_prepared();
        if (offered != nullptr) writer.offer_prepared(nullptr);
        // A file the writer did not take is read back whole, once.
        loaded = false;
        if (real && offered != nullptr && !taken) {
          piece.resize(offered->size);
          loaded = read_prepared(*offered, 0, piece.data(), piece.size()) == DOSERR_NONE;
        }
        break;
      }
      case RecordedCall::WRITE:
        if (call.prepared < 0) {
          real = open != nullptr &&
                 open->write(reinterpret_cast<const std::uint8_t*>(record.data.data()) + call.offset, call.size);
        } else if (open == nullptr) {
          real = false;
        } else if (taken) {
          real = writer.written_ahead(call.size);
        } else if (!loaded || call.offset + call.size > piece.size()) {
          // The bytes are decoded again instead, from this write on.
          --handled;
          parted = true;
        } else {
          real = open->write(reinterpret_cast<const std::uint8_t*>(piece.data()) + call.offset, call.size);
        }
        break;
      case RecordedCall::END:
        writer.end_member(static_cast<MemberOutcome>(call.level), record.texts[call.item]);
        open = nullptr;
        continue;
      case RecordedCall::PROBLEM:
        writer.problem(static_cast<ProblemLevel>(call.level),
                       call.member >= 0 ? &record.members[static_cast<std::size_t>(call.member)] : nullptr,
                       call.offset, record.texts[call.item]);
        continue;
      case RecordedCall::REMARK:
        writer.remark(record.texts[call.item]);
        continue;
      case RecordedCall::STOP_POLL:
        real = writer.stop_requested();
        break;
    }
    if (parted) break;
    answers.push_back(real);
    if (real != call.answer) {
      parted = true;
      break;
    }
  }
  if (!parted && record.complete) return;
  ReplayingWriter replaying(writer, answers, handled, open);
  rerun(replaying);
}

}  // namespace koldar
