// The member writer of the expanders: it writes the members a format reader
// hands over into a DOS destination directory, through dos() only.
//
// Names: a path component that is a valid 8.3 DOS name (a UTF-8 component
// converted to Shift-JIS first when it converts losslessly) is created as
// that DOS name; any other is created under its full name as the host
// holds it (the host-named services), never cut into another name, its
// ASCII letters in lower case when it has no lower-case letter (as DOS
// names are made, unless VENTIS_NEWNAMES=upper). Empty,
// ".", ".." and drive components are removed with a line.
//
// Files: each member is decoded into a new file of its own directory that
// has no name (create_unnamed), and takes its name only when the reader
// ends it as sound; anything else (damage, a full disk, Ctrl-C or a
// request to stop) drops it, so no partial file is ever left, and no name
// of a member can meet a temporary name. An existing file that holds exactly the
// member's data counts as done; any other is kept unless the user answers
// Y or A on a terminal (or the overwrite policy says so).
#ifndef KOLDAR_EXPAND_WRITER_DOS_MEMBER_WRITER_H_
#define KOLDAR_EXPAND_WRITER_DOS_MEMBER_WRITER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "expand/writer/archive_result.h"
#include "expand/writer/member_writer.h"

namespace koldar {

enum WriterMode : int {
  WRITER_EXTRACT = 0,  // write the members
  WRITER_TEST = 1,     // decode and check, write nothing
  WRITER_LIST = 2,     // one line per member, decode nothing
};

enum OverwritePolicy : int {
  OVERWRITE_ASK = 0,     // ask on a terminal; without one keep the file
  OVERWRITE_ALWAYS = 1,  // replace without asking
  OVERWRITE_NEVER = 2,   // keep without asking
};

struct WriterOptions {
  std::string program;      // "LHA": the first word of every line
  std::string archive;      // the archive's DOS path, as lines name it
  std::string destination;  // DOS directory the members go to (created when missing)
  WriterMode mode = WRITER_EXTRACT;
  OverwritePolicy overwrite = OVERWRITE_ASK;
  bool flatten = false;     // every file straight into the destination (LHA e)
  // Member name patterns (compiled, dosfs/pattern.h): one with a
  // backslash is matched against the whole member path, one without
  // against the last name, both in upper case. None selects every member.
  // A pattern that selects no member at all is reported at the end.
  struct Pattern {
    std::string compiled;
    bool whole_path = false;
    std::string text;  // as given, for that line
  };
  std::vector<Pattern> patterns;
  ArchiveNames archive_names = ARCHIVE_NAMES_AUTO;  // VENTIS_ARCHIVE_NAMES
  bool new_names_upper = false;  // VENTIS_NEWNAMES=upper, for names made in full
  bool ask = false;         // a person can answer (standard input is a terminal)
  bool progress = false;    // one line per member (standard output is a terminal)
  bool record = false;      // keep an ArchiveResult of what was done (take_result)
};

// Exit codes of the expanders: the worst problem seen.
inline constexpr int EXPAND_EXIT_OK = 0;
inline constexpr int EXPAND_EXIT_KEPT = PROBLEM_KEPT;
inline constexpr int EXPAND_EXIT_DAMAGED = PROBLEM_DAMAGED;
inline constexpr int EXPAND_EXIT_FATAL = PROBLEM_FATAL;

class DosMemberWriter : public MemberWriter {
 public:
  explicit DosMemberWriter(WriterOptions options);
  ~DosMemberWriter() override;
  DosMemberWriter(const DosMemberWriter&) = delete;
  DosMemberWriter& operator=(const DosMemberWriter&) = delete;

  bool begin_member(const MemberInfo& member, ByteSink** sink) override;
  void end_member(MemberOutcome outcome, std::string_view why) override;
  void problem(ProblemLevel level, const MemberInfo* member, std::uint64_t offset, std::string_view text) override;
  void remark(std::string_view text) override;
  bool stop_requested() override;
  ArchiveNames archive_names() const override { return options_.archive_names; }
  // A prepared file offered for the member begun next is taken where the
  // member would make a new file (no file of its name, or one that differs
  // in size and is to be replaced), when the layer takes it for the
  // member's directory; elsewhere its bytes come through the sink.
  void offer_prepared(PreparedFile* file) override { offered_ = file; }
  bool took_prepared() const override;
  bool written_ahead(std::size_t count) override;

  // Ends the archive: a member still open is removed, directories get
  // their stamps (deepest first), an interrupt is reported. Returns the
  // exit code; called once, and by the destructor when it was not.
  int finish();
  // The worst level so far (0 when all is well).
  int worst() const { return worst_; }

  // A line naming the archive (and the member), for callers that report
  // before or around a reader.
  void report(ProblemLevel level, const MemberInfo* member, std::string_view text);

  // With options.record: what was done with the archive, every member
  // written and every line, in order (finishes the archive first). Taken
  // once.
  ArchiveResult take_result();

 private:
  class FileSink;
  struct DirStamp {
    std::string path;
    std::uint16_t time;
    std::uint16_t date;
    std::size_t depth;
  };

  bool selected(const std::vector<NameComponent>& path);
  bool resolve_directory(const MemberInfo& member, const std::vector<NameComponent>& dirs, std::string* dos_dir);
  bool ensure_destination();
  bool begin_file(const MemberInfo& member, const std::vector<NameComponent>& path);
  int decide_existing(const MemberInfo& member, const std::string& shown);
  bool take_difference(FileSink* sink);
  void discard_open_member();
  // Removes the directories made for the member at hand (deepest first,
  // only those still empty): a member not written leaves none of them.
  void drop_dirs_made();
  // The steps of ending a member, in this order. The line of a member that
  // is not written, from the outcome and what the sink saw.
  void report_not_written(MemberOutcome outcome, std::string_view why, const FileSink* sink);
  // A member compared with an existing file to its end: the same data (it
  // is done), or what was left of the file copied into the new one.
  // False when the member needs nothing more (any line written).
  bool settle_comparison(FileSink& sink);
  // Writes what is gathered into the new file; false (the line written)
  // when that fails.
  bool complete_new_file(FileSink& sink);
  // The new file takes the member's name with its stamp, in the place of
  // the file it replaces in one step (never a read-only one), and is
  // closed; the old file stays whole until then.
  void give_name(FileSink& sink);
  void end_member_steps(MemberOutcome outcome, std::string_view why);
  void note(int level);
  // The line of a member not written because what is in its place is kept.
  void report_kept(const MemberInfo& member, std::string_view text);
  // Every line of the archive: written, and kept in the result when one is
  // recorded (where: " at offset N" or empty).
  void say(ProblemLevel level, const MemberInfo* member, std::string_view where, std::string_view text, bool kept);
  // The member begun last is done (written, there already, or passed its test).
  void member_done(std::uint64_t size, std::string_view shown);
  MemberResult& member_result(const MemberInfo& member);
  void progress_line(std::uint64_t size, std::string_view name);
  std::string member_label(const MemberInfo& member) const;

  WriterOptions options_;
  ArchiveResult result_;
  int worst_ = 0;
  bool finished_ = false;
  bool quit_ = false;        // Q answered
  bool overwrite_all_ = false;  // A answered
  bool destination_ready_ = false;
  bool interrupt_reported_ = false;
  // What the destination's drive has free: asked once per archive, when
  // the destination is first needed, and counted down by the files
  // written (UINT64_MAX: unknown, or more than the drive reports).
  std::uint64_t free_left_ = UINT64_MAX;
  std::vector<DirStamp> dir_stamps_;
  std::vector<bool> pattern_used_;
  // Directories made or found on the way, by the DOS path of their parent
  // and their component, so each is looked up once per archive.
  std::vector<std::pair<std::string, std::string>> dir_cache_;
  // The directories made for the member at hand, in the order made, and
  // whether it is done.
  std::vector<std::string> dirs_made_;
  bool member_done_ = false;
  PreparedFile* offered_ = nullptr;  // for the member begun next (offer_prepared)
  std::unique_ptr<FileSink> open_;  // the member begun with true, until end_member
  MemberInfo open_info_;
  std::string open_shown_;  // its cleaned path as lines show it
  std::string open_unsafe_;  // the line about its name's unsafe parts, said when it is done
  class DiscardSink : public ByteSink {
   public:
    bool write(const std::uint8_t* data, std::size_t count) override;
  };
  DiscardSink discard_;
  bool discard_open_ = false;
};

// The name as a line shows it: UTF-8 converted to Shift-JIS, control
// characters as "?" (a name can never move the cursor or change the
// terminal), and so every character Shift-JIS cannot hold.
std::string shown_name(std::string_view stored, bool utf8);

}  // namespace koldar

#endif  // KOLDAR_EXPAND_WRITER_DOS_MEMBER_WRITER_H_
