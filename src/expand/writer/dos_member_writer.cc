#include "expand/writer/dos_member_writer.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "dosfs/paths.h"
#include "dosfs/pattern.h"
#include "dosfs/prompt.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/dos_names.h"
#include "platform/prepared_file.h"
#include "platform/process.h"
#include "platform/sjis.h"

namespace koldar {

namespace {

constexpr std::size_t WRITE_PIECE = 64 * 1024;
constexpr const char OVERWRITE_QUESTION[] = "%s exists and differs; overwrite? (y/N/a/q) : ";

std::string join(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (!out.empty() && !sjis_ends_with_any(out, "\\/:")) out += '\\';
  out += name;
  return out;
}

// The DOS name of a component when it is a valid 8.3 name, else "".
std::string dos_form(const NameComponent& component) {
  std::string sjis;
  if (component.utf8) {
    if (!utf8_to_sjis(component.bytes, &sjis)) return "";
  } else {
    sjis = component.bytes;
  }
  std::string upper = sjis_upper(sjis);
  return dos_name_valid(upper) ? upper : "";
}

// A component made under its full name follows VENTIS_NEWNAMES as a DOS
// name does when it is written in the upper case of DOS (no ASCII
// lower-case letter in it): its ASCII letters become lower case unless
// upper case is asked for. A name with lower-case letters keeps the case
// its writer chose. Letters only: the trail byte of a Shift-JIS pair is
// stepped over.
NameComponent host_named_form(const NameComponent& component, bool new_names_upper) {
  if (new_names_upper) return component;
  const std::string& bytes = component.bytes;
  auto step = [&](std::size_t i) { return component.utf8 ? 1 : sjis_char_length(bytes, i); };
  for (std::size_t i = 0; i < bytes.size(); i += step(i))
    if (bytes[i] >= 'a' && bytes[i] <= 'z') return component;
  NameComponent lowered = component;
  for (std::size_t i = 0; i < bytes.size(); i += step(i)) lowered.bytes[i] = ascii_lower(bytes[i]);
  return lowered;
}

bool is_drive_prefix(std::string_view bytes) {
  return bytes.size() >= 2 && bytes[1] == ':' &&
         ((bytes[0] >= 'A' && bytes[0] <= 'Z') || (bytes[0] >= 'a' && bytes[0] <= 'z'));
}

// Removes the control characters (1-31 and DEL, and in a UTF-8 name the
// C1 controls U+0080-U+009F) of a name component; true when there were
// any. No DOS name holds them, and a host name with a line break or an
// escape in it breaks every listing and script that meets it (a terminal
// takes U+009B as ESC [). Neither a Shift-JIS trail byte nor any other
// byte of a UTF-8 sequence is one. NUL stays, for its own refusal.
bool remove_control_bytes(NameComponent* component) {
  std::string& bytes = component->bytes;
  const auto byte_at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  std::size_t kept = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const unsigned char b = byte_at(i);
    if ((b > 0 && b < 0x20) || b == 0x7F) continue;
    if (component->utf8 && b == 0xC2 && i + 1 < bytes.size() && byte_at(i + 1) >= 0x80 && byte_at(i + 1) <= 0x9F) {
      ++i;
      continue;
    }
    bytes[kept++] = bytes[i];
  }
  const bool removed = kept != bytes.size();
  bytes.resize(kept);
  return removed;
}

std::string shown_path(const std::vector<NameComponent>& path) {
  std::string out;
  for (const NameComponent& component : path) {
    if (!out.empty()) out += '\\';
    out += shown_name(component.bytes, component.utf8);
  }
  return out;
}

// The free bytes of the drive of a DOS path as the drive reports them;
// UINT64_MAX when unknown or when the report is at its cap (2 GiB), which
// says only that there is at least that much.
std::uint64_t free_bytes_of(std::string_view path) {
  int drive = 0;
  if (path.size() >= 2 && path[1] == ':') drive = ascii_upper(path[0]) - 'A' + 1;
  DiskSpace space{};
  if (dos()->disk_space(drive, &space) != DOSERR_NONE) return UINT64_MAX;
  const std::uint64_t bytes = std::uint64_t{space.sectors_per_cluster} * space.bytes_per_sector * space.available_clusters;
  return bytes >= 0x7FFF0000u ? UINT64_MAX : bytes;
}

std::string stamp_text(const MemberInfo& member) {
  if (!member.has_dos_stamp) return "---------- --:--";
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u", 1980u + (member.dos_date >> 9),
                (member.dos_date >> 5) & 0x0Fu, member.dos_date & 0x1Fu, member.dos_time >> 11,
                (member.dos_time >> 5) & 0x3Fu);
  return text;
}

}  // namespace

namespace {

// A UTF-8 name in the Shift-JIS of the lines. A character Shift-JIS cannot
// hold (Korean, emoji) has no place in that text: kept as its UTF-8 bytes
// it would reach the console as other characters, so it is shown as "?",
// and so is a byte that is no UTF-8; the line names the file by its DOS
// name as well.
std::string sjis_shown(std::string_view utf8) {
  std::string sjis;
  if (utf8_to_sjis(utf8, &sjis)) return sjis;
  sjis.clear();
  std::string one;
  for (std::size_t i = 0; i < utf8.size();) {
    const std::size_t length = utf8_sequence_length(utf8, i);
    if (length != 0 && utf8_to_sjis(utf8.substr(i, length), &one))
      sjis += one;
    else
      sjis += '?';
    i += length != 0 ? length : 1;
  }
  return sjis;
}

}  // namespace

std::string shown_name(std::string_view stored, bool utf8) {
  const std::string sjis = utf8 ? sjis_shown(stored) : std::string(stored);
  std::string out;
  for (std::size_t i = 0; i < sjis.size();) {
    const std::size_t length = sjis_char_length(sjis, i);
    const unsigned char c = static_cast<unsigned char>(sjis[i]);
    if (length == 1 && (c < 0x20 || c == 0x7F))
      out += '?';
    else
      out.append(sjis, i, length);
    i += length;
  }
  return out;
}

// The sink of one member being written. It first compares with an
// existing file of the member's name, when there is one, so that a file
// holding the same data is left as it is; from the first difference on
// (and the user's leave to replace it) it writes into a new file that has
// no name yet (create_unnamed), after the bytes that were equal.
class DosMemberWriter::FileSink : public ByteSink {
 public:
  enum State : int { COMPARING, WRITING, DISCARDING, FAILED };

  explicit FileSink(DosMemberWriter* writer) : writer_(writer) {}

  bool write(const std::uint8_t* data, std::size_t count) override {
    if (interrupt_pending()) {
      interrupted = true;
      return false;
    }
    switch (state) {
      case COMPARING:
        if (compare(data, count)) {
          written += count;
          return true;
        }
        if (!writer_->take_difference(this)) {
          state = DISCARDING;
          written += count;
          return true;
        }
        if (!start_writing()) return false;
        [[fallthrough]];
      case WRITING: {
        // Bytes of a taken file handed over here after all (the pass went
        // on live) go to their place in it.
        if (adopted && !repositioned) {
          repositioned = true;
          if (dos()->seek(new_handle, static_cast<std::int64_t>(written), DOS_SEEK_SET, nullptr) != DOSERR_NONE) {
            state = FAILED;
            return false;
          }
        }
        if (!take_space(count)) return false;
        // Small pieces are gathered, so a decoder that hands over a few
        // bytes at a time costs no system call for each.
        if (pending.size() + count <= WRITE_PIECE) {
          pending.insert(pending.end(), data, data + count);
          return pending.size() < WRITE_PIECE || flush();
        }
        return flush() && put(data, count);
      }
      case DISCARDING:
        written += count;
        return true;
      case FAILED:
        return false;
    }
    return false;
  }

  // Bytes the taken file holds already, answered as write answers them.
  bool write_ahead(std::size_t count) {
    if (interrupt_pending()) {
      interrupted = true;
      return false;
    }
    if (state != WRITING || !adopted || repositioned) return false;
    return take_space(count);
  }

  // count more bytes of the member, out of the free space the archive was
  // given; past it the disk counts as full.
  bool take_space(std::size_t count) {
    if (count > free_left) {
      state = FAILED;
      disk_full = true;
      return false;
    }
    free_left -= count;
    written += count;
    return true;
  }

  // The file taken holds exactly the bytes handed over (a pass that went
  // on live may have ended it short).
  bool trim_adopted() {
    if (!adopted || written >= adopted_size) return true;
    std::size_t done = 0;
    if (dos()->seek(new_handle, static_cast<std::int64_t>(written), DOS_SEEK_SET, nullptr) == DOSERR_NONE &&
        dos()->write(new_handle, nullptr, 0, &done) == DOSERR_NONE)
      return true;
    state = FAILED;
    write_error = DOSERR_WRITE_FAULT;
    return false;
  }

  // Writes what is gathered; false (and FAILED) on a full disk or an error.
  bool flush() {
    if (pending.empty()) return state != FAILED;
    const bool ok = put(pending.data(), pending.size());
    pending.clear();
    return ok;
  }

  bool put(const std::uint8_t* data, std::size_t count) {
    std::size_t done = 0;
    const int error = dos()->write(new_handle, data, count, &done);
    if (error != DOSERR_NONE || done != count) {
      state = FAILED;
      disk_full = error == DOSERR_NONE;
      write_error = error;
      return false;
    }
    return true;
  }

  // The member's new file from the prepared one offered, when the layer
  // takes it for the directory; else made here.
  bool take_or_create_file(PreparedFile* offered) {
    if (offered != nullptr && offered->is_open() && offered->attrib == (attrib & ATTR_READONLY) && written == 0 &&
        dos()->adopt_prepared(offered, dir.c_str(), &new_handle) == DOSERR_NONE) {
      adopted = true;
      adopted_size = offered->size;
      return true;
    }
    new_handle = -1;
    return create_new_file();
  }

  // Makes the member's new file in its directory: no name until it is
  // whole, so nothing of it is ever seen half-written.
  bool create_new_file() {
    const int error = dos()->create_unnamed(dir.c_str(), attrib & ATTR_READONLY, &new_handle);
    if (error == DOSERR_NONE) return true;
    new_handle = -1;
    create_error = error;
    return false;
  }

  // Into the new file, after the bytes already found equal to the existing
  // file, which are copied from it.
  bool start_writing() {
    if (!create_new_file()) {
      state = FAILED;
      return false;
    }
    state = WRITING;
    if (written == 0) return true;
    if (written > free_left) {
      state = FAILED;
      disk_full = true;
      return false;
    }
    free_left -= written;
    std::uint64_t moved = 0;
    if (dos()->seek(existing_handle, 0, DOS_SEEK_SET, nullptr) != DOSERR_NONE ||
        dos()->copy_data(existing_handle, new_handle, written, &moved) != DOSERR_NONE || moved != written) {
      state = FAILED;
      disk_full = true;
      return false;
    }
    return true;
  }

  void close_existing() {
    if (existing_handle >= 0) dos()->close(existing_handle);
    existing_handle = -1;
  }

  // Closes the new file before it has a name, which leaves nothing of it.
  void drop_new_file() {
    if (new_handle >= 0) dos()->close(new_handle);
    new_handle = -1;
  }

  ~FileSink() override {
    drop_new_file();
    close_existing();
  }

  State state = WRITING;
  std::string dir;         // DOS directory of the member
  std::string target;      // DOS path of the file (existing or the name it will take)
  NameComponent host_name; // the last component, for a name no 8.3 name holds
  bool host_named = false;
  bool existing = false;
  std::uint64_t existing_size = 0;
  int existing_handle = -1;
  std::uint8_t attrib = 0;  // the member's, for its new file
  int new_handle = -1;      // the new file, unnamed until give_name names it
  bool adopted = false;     // the new file is the prepared one offered (its bytes in it)
  std::uint64_t adopted_size = 0;
  bool repositioned = false;  // bytes of it came through write after all
  std::vector<std::uint8_t> pending;  // gathered for the next write
  std::uint64_t written = 0;
  std::uint64_t free_left = UINT64_MAX;  // what the drive reports free
  bool interrupted = false;
  bool disk_full = false;
  int write_error = DOSERR_NONE;
  int create_error = DOSERR_NONE;
  std::string shown;       // the member path as lines show it

 private:
  bool compare(const std::uint8_t* data, std::size_t count) {
    if (count > existing_size - std::min(existing_size, written)) return false;
    std::uint8_t buffer[4096];
    std::size_t offset = 0;
    while (offset < count) {
      const std::size_t want = std::min(sizeof buffer, count - offset);
      std::size_t got = 0;
      if (dos()->read(existing_handle, buffer, want, &got) != DOSERR_NONE || got != want) return false;
      if (std::memcmp(buffer, data + offset, want) != 0) return false;
      offset += want;
    }
    return true;
  }

  DosMemberWriter* writer_;
};

bool DosMemberWriter::DiscardSink::write(const std::uint8_t*, std::size_t) {
  if (interrupt_pending()) return false;
  return true;
}

// The archive is one batch of the host layer: each directory is checked
// and opened once for all its members.
DosMemberWriter::DosMemberWriter(WriterOptions options) : options_(std::move(options)) { dos()->begin_batch(); }

DosMemberWriter::~DosMemberWriter() {
  if (!finished_) finish();
}

void DosMemberWriter::note(int level) {
  if (level > worst_) worst_ = level;
}

std::string DosMemberWriter::member_label(const MemberInfo& member) const {
  return "member " + std::to_string(member.number) + " (" + shown_name(member.stored_name, member.stored_name_utf8) + ")";
}

void DosMemberWriter::report(ProblemLevel level, const MemberInfo* member, std::string_view text) {
  say(level, member, "", text, false);
}

void DosMemberWriter::report_kept(const MemberInfo& member, std::string_view text) {
  say(PROBLEM_KEPT, &member, "", text, true);
}

void DosMemberWriter::problem(ProblemLevel level, const MemberInfo* member, std::uint64_t offset, std::string_view text) {
  say(level, member, level == PROBLEM_DAMAGED || offset != 0 ? " at offset " + std::to_string(offset) : "", text,
      false);
}

void DosMemberWriter::say(ProblemLevel level, const MemberInfo* member, std::string_view where, std::string_view text,
                          bool kept) {
  note(level);
  std::string line = options_.program + ": " + options_.archive;
  if (member != nullptr) line += ": " + member_label(*member);
  line += where;
  line += ": ";
  line += text;
  if (options_.record) {
    // The line as the console shows it.
    std::string shown = console_shown(line);
    if (member == nullptr) {
      result_.lines.push_back(std::move(shown));
    } else {
      MemberResult& recorded = member_result(*member);
      recorded.lines.push_back(std::move(shown));
      if (kept && recorded.fate != FATE_WRITTEN) recorded.fate = FATE_KEPT;
    }
  }
  console_line(CON_ERR, line);
}

MemberResult& DosMemberWriter::member_result(const MemberInfo& member) {
  std::vector<MemberResult>& members = result_.members;
  if (members.empty() || members.back().number != member.number || members.back().name != member.stored_name) {
    MemberResult recorded;
    recorded.number = member.number;
    recorded.name = member.stored_name;
    recorded.name_utf8 = member.stored_name_utf8;
    members.push_back(std::move(recorded));
  }
  return members.back();
}

void DosMemberWriter::member_done(std::uint64_t size, std::string_view shown) {
  member_done_ = true;
  if (!open_unsafe_.empty()) report(PROBLEM_KEPT, &open_info_, std::exchange(open_unsafe_, std::string()));
  if (options_.record) {
    MemberResult& recorded = member_result(open_info_);
    recorded.fate = FATE_WRITTEN;
    recorded.size = size;
  }
  progress_line(size, shown);
}

ArchiveResult DosMemberWriter::take_result() {
  finish();
  result_.archive = options_.archive;
  result_.destination = options_.destination;
  result_.exit_code = worst_;
  return std::move(result_);
}

void DosMemberWriter::remark(std::string_view text) {
  if (!options_.progress || options_.mode == WRITER_TEST) return;
  // The end mark of DOS text is no character of it.
  std::string kept;
  for (std::size_t i = 0; i < text.size(); i += sjis_char_length(text, i))
    if (text[i] != 0x1A || sjis_char_length(text, i) == 2) kept.append(text.substr(i, sjis_char_length(text, i)));
  std::string shown = console_shown_lines(kept);
  if (!shown.empty() && shown.back() != '\n') shown += '\n';
  console_write(CON_OUT, shown);
}

bool DosMemberWriter::stop_requested() { return quit_ || interrupt_pending(); }

bool DosMemberWriter::took_prepared() const { return open_ != nullptr && open_->adopted; }

bool DosMemberWriter::written_ahead(std::size_t count) { return open_ != nullptr && open_->write_ahead(count); }

void DosMemberWriter::progress_line(std::uint64_t size, std::string_view name) {
  if (!options_.progress) return;
  char number[32];
  std::snprintf(number, sizeof number, "%10" PRIu64 "  ", size);
  console_line(CON_OUT, std::string(number) + std::string(name));
}

bool DosMemberWriter::selected(const std::vector<NameComponent>& path) {
  if (options_.patterns.empty()) return true;
  pattern_used_.resize(options_.patterns.size(), false);
  std::string whole, last;
  for (const NameComponent& component : path) {
    std::string sjis;
    if (component.utf8)
      utf8_to_sjis(component.bytes, &sjis);
    else
      sjis = component.bytes;
    if (!whole.empty()) whole += '\\';
    whole += sjis_upper(sjis);
    last = sjis_upper(sjis);
  }
  bool any = false;
  for (std::size_t i = 0; i < options_.patterns.size(); ++i) {
    const WriterOptions::Pattern& pattern = options_.patterns[i];
    const char* error = nullptr;
    const std::string& name = pattern.whole_path ? whole : last;
    // As on DOS, "*.*" takes a name without extension too.
    if (pattern_match_checked(name, pattern.compiled, &error) == 1 ||
        (last.find('.') == std::string::npos && pattern_match_checked(name + ".", pattern.compiled, &error) == 1)) {
      pattern_used_[i] = true;
      any = true;
    }
  }
  return any;
}

bool DosMemberWriter::ensure_destination() {
  if (destination_ready_) return true;
  const std::string& destination = options_.destination;
  std::string dir = destination;
  if (sjis_ends_with_any(dir, "\\/:") && dir.size() > 1 && dir.back() != ':') dir.pop_back();
  // A drive, its current directory ("D:") or a root exists as it is.
  const bool root = dir.empty() || dir == "\\" || (dir.size() == 2 && dir[1] == ':') ||
                    (dir.size() == 3 && dir[1] == ':' && dir[2] == '\\');
  std::uint8_t attrib = 0;
  if (!root) {
    const int error = dos()->get_attributes(dir.c_str(), &attrib);
    if (error == DOSERR_NONE && !(attrib & ATTR_DIRECTORY)) {
      report(PROBLEM_FATAL, nullptr, destination + " is a file, not a directory");
      quit_ = true;
      return false;
    }
    if (error != DOSERR_NONE && make_dirs(dir) != 0) {
      report(PROBLEM_FATAL, nullptr, "cannot make the directory " + destination);
      quit_ = true;
      return false;
    }
  }
  destination_ready_ = true;
  free_left_ = free_bytes_of(destination);
  return true;
}

bool DosMemberWriter::resolve_directory(const MemberInfo& member, const std::vector<NameComponent>& dirs,
                                        std::string* dos_dir) {
  std::string dir = options_.destination;
  for (const NameComponent& component : dirs) {
    const std::string key = dir + '\0' + (component.utf8 ? "u" : "s") + component.bytes;
    auto cached = std::find_if(dir_cache_.begin(), dir_cache_.end(),
                               [&key](const std::pair<std::string, std::string>& entry) { return entry.first == key; });
    if (cached != dir_cache_.end()) {
      dir = cached->second;
      continue;
    }
    const std::string dos_name = dos_form(component);
    std::string path;
    int error = DOSERR_NONE;
    bool found = false;
    if (!dos_name.empty()) {
      path = join(dir, dos_name);
      std::uint8_t attrib = 0;
      error = dos()->get_attributes(path.c_str(), &attrib);
      found = error == DOSERR_NONE;
      if (found && !(attrib & ATTR_DIRECTORY)) {
        report_kept(member, "the file " + path + " stands where a directory should be: not written");
        return false;
      }
      if (!found) error = dos()->make_dir(path.c_str());
    } else {
      const NameComponent host = host_named_form(component, options_.new_names_upper);
      error = dos()->find_host_named(dir.c_str(), host.bytes, host.utf8, &path);
      found = error == DOSERR_NONE;
      if (found) {
        std::uint8_t attrib = 0;
        if (dos()->get_attributes(path.c_str(), &attrib) != DOSERR_NONE || !(attrib & ATTR_DIRECTORY)) {
          report_kept(member, "the file " + path + " stands where a directory should be: not written");
          return false;
        }
      } else {
        error = dos()->make_dir_host_named(dir.c_str(), host.bytes, host.utf8, &path);
      }
    }
    if (!found && error != DOSERR_NONE) {
      report(PROBLEM_KEPT, &member,
             "cannot make the directory " + shown_name(component.bytes, component.utf8) + " in " + dir + " (" +
                 dos_error_text(error) + "): not written");
      return false;
    }
    if (!found) dirs_made_.push_back(path);
    dir_cache_.emplace_back(key, path);
    dir = path;
  }
  *dos_dir = dir;
  return true;
}

// Y (true) or N (false) for an existing file whose data differ, from the
// policy, an earlier A or Q, or the question.
int DosMemberWriter::decide_existing(const MemberInfo&, const std::string& shown) {
  if (options_.overwrite == OVERWRITE_ALWAYS || overwrite_all_) return 1;
  if (options_.overwrite == OVERWRITE_NEVER || !options_.ask || quit_ || interrupt_pending()) return 0;
  const int answer = confirm_prompt(OVERWRITE_QUESTION, shown.c_str(), 'N');
  if (answer == PROMPT_ALL) overwrite_all_ = true;
  if (answer == PROMPT_QUIT) quit_ = true;
  return answer == PROMPT_YES || answer == PROMPT_ALL ? 1 : 0;
}

bool DosMemberWriter::take_difference(FileSink* sink) { return decide_existing(open_info_, sink->target) == 1; }

bool DosMemberWriter::begin_file(const MemberInfo& member, const std::vector<NameComponent>& path) {
  std::vector<NameComponent> dirs(path.begin(), path.end() - 1);
  std::string dir;
  if (!resolve_directory(member, dirs, &dir)) return false;
  const NameComponent& last = path.back();
  auto sink = std::make_unique<FileSink>(this);
  sink->dir = dir;
  sink->attrib = member.attrib;
  sink->free_left = free_left_;
  // Known before anything is written: a member larger than the free space
  // (an existing file that may already hold it is compared first).
  auto too_large = [&]() {
    if (!member.size || *member.size <= sink->free_left) return false;
    report(PROBLEM_KEPT, &member, "the disk is full: not written");
    return true;
  };
  sink->shown = shown_path(path);
  const std::string dos_name = dos_form(last);
  std::uint8_t attrib = 0;
  if (!dos_name.empty()) {
    sink->target = join(dir, dos_name);
    // A name too long for DOS is known before anything is decoded.
    char canonical[128];
    if (const int error = dos()->true_name(sink->target.c_str(), canonical); error != DOSERR_NONE) {
      report(PROBLEM_KEPT, &member,
             "cannot give the file its name " + sink->target + " (" + dos_error_text(error) + "): not written");
      return false;
    }
    sink->existing = dos()->get_attributes(sink->target.c_str(), &attrib) == DOSERR_NONE;
  } else {
    sink->host_named = true;
    sink->host_name = host_named_form(last, options_.new_names_upper);
    const NameComponent& host = sink->host_name;
    sink->existing = dos()->find_host_named(dir.c_str(), host.bytes, host.utf8, &sink->target) == DOSERR_NONE;
    if (sink->existing && dos()->get_attributes(sink->target.c_str(), &attrib) != DOSERR_NONE) attrib = ATTR_SYSTEM;
    if (!sink->existing) sink->target = join(dir, shown_name(host.bytes, host.utf8));
  }
  if (sink->existing) {
    if (attrib & (ATTR_DIRECTORY | ATTR_SYSTEM)) {
      report_kept(member,
                  std::string(attrib & ATTR_DIRECTORY ? "a directory" : "an entry that is no file") + " of that name is in the way (" +
                      sink->target + "): not written");
      return false;
    }
    int handle = -1;
    std::int64_t size = 0;
    if (dos()->open(sink->target.c_str(), DOS_OPEN_READ, &handle) != DOSERR_NONE ||
        dos()->seek(handle, 0, DOS_SEEK_END, &size) != DOSERR_NONE ||
        dos()->seek(handle, 0, DOS_SEEK_SET, nullptr) != DOSERR_NONE) {
      if (handle >= 0) dos()->close(handle);
      report_kept(member, sink->target + " exists and cannot be read: kept");
      return false;
    }
    sink->existing_handle = handle;
    sink->existing_size = static_cast<std::uint64_t>(size);
    sink->state = FileSink::COMPARING;
    // A size that differs settles it before any decoding.
    if (member.size && *member.size != sink->existing_size) {
      if (decide_existing(member, sink->target) == 0) {
        report_kept(member, sink->target + " exists and differs: kept");
        return false;
      }
      sink->close_existing();
      sink->state = FileSink::WRITING;
      sink->written = 0;
      if (too_large()) return false;
      // The existing file goes only when the new one is complete.
      if (!sink->take_or_create_file(offered_)) {
        report(PROBLEM_KEPT, &member, "cannot create a file in " + dir + " (" + dos_error_text(sink->create_error) + "): not written");
        return false;
      }
    }
  } else if (too_large()) {
    return false;
  } else if (!sink->take_or_create_file(offered_)) {
    report(PROBLEM_KEPT, &member, "cannot create a file in " + dir + " (" + dos_error_text(sink->create_error) + "): not written");
    return false;
  }
  open_ = std::move(sink);
  return true;
}

bool DosMemberWriter::begin_member(const MemberInfo& member, ByteSink** sink) {
  discard_open_member();
  if (stop_requested()) return false;
  open_info_ = member;
  open_unsafe_.clear();

  std::vector<NameComponent> path;
  bool removed = false;
  for (std::size_t i = 0; i < member.path.size(); ++i) {
    NameComponent component = member.path[i];
    if (i == 0 && is_drive_prefix(component.bytes)) {
      component.bytes.erase(0, 2);
      removed = true;
    }
    if (remove_control_bytes(&component)) {
      removed = true;
      if (component.bytes.empty()) continue;
    }
    if (component.bytes.empty()) {
      // "DIR/" names a directory: its empty last part is no unsafe part.
      const bool directory_end = i + 1 == member.path.size() && member.kind == MEMBER_DIRECTORY && i > 0;
      if (!directory_end) removed = true;
      continue;
    }
    // "." is the directory it stands in (".\\README", as archivers on Unix
    // store a tree given as "."): nothing to remove, nothing unsafe.
    if (component.bytes == ".") continue;
    if (component.bytes == "..") {
      removed = true;
      continue;
    }
    path.push_back(std::move(component));
  }
  // A directory member that names the destination itself (".\\") is there.
  if (path.empty() && !removed && member.kind == MEMBER_DIRECTORY && options_.mode != WRITER_LIST) return false;
  if (options_.flatten) {
    if (path.size() > 1) path.erase(path.begin(), path.end() - 1);
    if (member.kind == MEMBER_DIRECTORY) {
      // No directory is made without the paths; data the member holds are
      // still not written, and said so.
      if (member.directory_data > 0 && options_.mode != WRITER_LIST && selected(path))
        report(PROBLEM_KEPT, &member,
               "its name ends in a separator, yet it holds " + std::to_string(member.directory_data) +
                   " bytes: not written");
      return false;
    }
  }
  if (!selected(path)) return false;
  open_shown_ = shown_path(path);

  if (options_.mode == WRITER_LIST) {
    char number[32];
    if (member.size)
      std::snprintf(number, sizeof number, "%10" PRIu64, *member.size);
    else
      std::snprintf(number, sizeof number, "%10s", "?");
    std::string method = member.method;
    if (method.size() < 7) method.resize(7, ' ');
    std::string name = shown_name(member.stored_name, member.stored_name_utf8);
    if (member.kind == MEMBER_DIRECTORY) name += " <DIR>";
    if (member.kind == MEMBER_LINK) name += " -> " + shown_name(member.link_target, member.stored_name_utf8);
    console_line(CON_OUT, std::string(number) + "  " + stamp_text(member) + "  " + method + "  " + name);
    return false;
  }

  if (path.empty()) {
    report(PROBLEM_KEPT, &member, "no name is left once its unsafe parts are removed: not written");
    return false;
  }
  // No host call could take such a name as it stands; cut at the NUL it
  // would name another file.
  for (const NameComponent& component : path) {
    if (component.bytes.find('\0') != std::string::npos) {
      report(PROBLEM_KEPT, &member, "the name holds a NUL byte: not written");
      return false;
    }
  }
  // A link or a device is never made: its one line says so, whatever its name.
  if (member.kind == MEMBER_LINK) {
    report(PROBLEM_KEPT, &member,
           "a symbolic link (to " + shown_name(member.link_target, member.stored_name_utf8) + "): not created");
    return false;
  }
  if (member.kind == MEMBER_OTHER) {
    report(PROBLEM_KEPT, &member, "neither a file nor a directory: not created");
    return false;
  }
  // Said once the member is done under that name; one that is not written
  // says only why.
  if (removed) open_unsafe_ = "unsafe parts of the name removed: written as " + shown_path(path);

  const std::string directory_data_line =
      "its name ends in a separator, yet it holds " + std::to_string(member.directory_data) +
      " bytes: only the directory is made, the data are not written";
  if (options_.mode == WRITER_TEST) {
    if (member.kind == MEMBER_DIRECTORY && member.directory_data > 0) report(PROBLEM_KEPT, &member, directory_data_line);
    if (member.kind != MEMBER_FILE) return false;
    discard_open_ = true;
    *sink = &discard_;
    return true;
  }

  if (!ensure_destination()) return false;
  if (member.kind == MEMBER_DIRECTORY) {
    std::string dir;
    if (!resolve_directory(member, path, &dir)) {
      drop_dirs_made();
      return false;
    }
    if (member.directory_data > 0) report(PROBLEM_KEPT, &member, directory_data_line);
    if (member.has_dos_stamp) dir_stamps_.push_back(DirStamp{dir, member.dos_time, member.dos_date, path.size()});
    member_done(0, shown_path(path) + "\\");
    return false;
  }
  if (!begin_file(member, path)) {
    drop_dirs_made();
    return false;
  }
  *sink = open_.get();
  return true;
}

void DosMemberWriter::drop_dirs_made() {
  // Deepest first; a directory something else was put in meanwhile stays.
  for (auto made = dirs_made_.rbegin(); made != dirs_made_.rend(); ++made) {
    if (dos()->remove_dir(made->c_str()) != DOSERR_NONE) continue;
    dir_cache_.erase(std::remove_if(dir_cache_.begin(), dir_cache_.end(),
                                    [&](const std::pair<std::string, std::string>& entry) { return entry.second == *made; }),
                     dir_cache_.end());
  }
  dirs_made_.clear();
}

void DosMemberWriter::discard_open_member() {
  discard_open_ = false;
  const bool left_open = open_ != nullptr;
  open_.reset();
  if (left_open) drop_dirs_made();  // a member the reader left was not written
  dirs_made_.clear();
}

void DosMemberWriter::end_member(MemberOutcome outcome, std::string_view why) {
  member_done_ = false;
  end_member_steps(outcome, why);
  // A member not written leaves none of the directories made for it.
  if (!member_done_) drop_dirs_made();
  dirs_made_.clear();
}

void DosMemberWriter::end_member_steps(MemberOutcome outcome, std::string_view why) {
  if (discard_open_) {
    discard_open_ = false;
    if (outcome == OUTCOME_OK) {
      member_done(open_info_.size.value_or(0), open_shown_);
      return;
    }
  }
  std::unique_ptr<FileSink> sink = std::move(open_);
  if (outcome != OUTCOME_OK) {
    if (sink != nullptr) sink->drop_new_file();
    report_not_written(outcome, why, sink.get());
    return;
  }
  if (sink == nullptr) return;
  if (!settle_comparison(*sink) || !complete_new_file(*sink)) return;
  give_name(*sink);
}

void DosMemberWriter::report_not_written(MemberOutcome outcome, std::string_view why, const FileSink* sink) {
  const MemberInfo& member = open_info_;
  const bool interrupted = (sink != nullptr && sink->interrupted) || interrupt_pending();
  if (outcome == OUTCOME_STOPPED && interrupted) {
    report(PROBLEM_KEPT, &member, "interrupted: not written");
    interrupt_reported_ = true;
  } else if (outcome == OUTCOME_STOPPED && sink != nullptr && sink->disk_full) {
    report(PROBLEM_KEPT, &member, "the disk is full: not written");
  } else if (outcome == OUTCOME_STOPPED && sink != nullptr && sink->state == FileSink::FAILED) {
    report(PROBLEM_KEPT, &member,
           std::string("cannot write (") +
               dos_error_text(sink->write_error != DOSERR_NONE ? sink->write_error : sink->create_error) + "): not written");
  } else {
    const char* what = outcome == OUTCOME_UNSUPPORTED ? "not decoded" : "not written";
    report(outcome == OUTCOME_STOPPED ? PROBLEM_KEPT : PROBLEM_DAMAGED, &member,
           std::string(why.empty() ? "damaged" : why) + ": " + what);
  }
}

bool DosMemberWriter::settle_comparison(FileSink& sink) {
  const MemberInfo& member = open_info_;
  if (sink.state == FileSink::COMPARING) {
    if (sink.written == sink.existing_size) {
      // The file already holds exactly these data: done, not rewritten.
      sink.close_existing();
      member_done(sink.written, sink.shown);
      return false;
    }
    // The member is a shorter beginning of the existing file.
    if (!take_difference(&sink)) {
      sink.state = FileSink::DISCARDING;
    } else if (!sink.start_writing()) {
      sink.drop_new_file();
      report(PROBLEM_KEPT, &member, "cannot write (disk full?): not written");
      return false;
    }
  }
  if (sink.state == FileSink::DISCARDING) {
    sink.close_existing();
    report_kept(member, sink.target + " exists and differs: kept");
    return false;
  }
  return true;
}

bool DosMemberWriter::complete_new_file(FileSink& sink) {
  const MemberInfo& member = open_info_;
  sink.close_existing();
  if (!sink.flush() || !sink.trim_adopted()) {
    sink.drop_new_file();
    if (sink.disk_full)
      report(PROBLEM_KEPT, &member, "the disk is full: not written");
    else
      report(PROBLEM_KEPT, &member, std::string("cannot write (") + dos_error_text(sink.write_error) + "): not written");
    return false;
  }
  return true;
}

void DosMemberWriter::give_name(FileSink& sink) {
  const MemberInfo& member = open_info_;
  // A read-only file is never replaced, whatever the answer.
  if (sink.existing) {
    std::uint8_t attrib = 0;
    int usable = dos()->get_attributes(sink.target.c_str(), &attrib);
    if (usable == DOSERR_NONE && (attrib & ATTR_READONLY)) usable = DOSERR_ACCESS_DENIED;
    if (usable != DOSERR_NONE) {
      sink.drop_new_file();
      report_kept(member, sink.target + " cannot be replaced (" + dos_error_text(usable) + "): kept");
      return;
    }
  }
  // The stamp is written as the file takes its name, in the place of the
  // file it replaces in one step (a link there is replaced itself, never
  // written through): the old one stays whole until then.
  if (member.has_dos_stamp) dos()->set_file_time(sink.new_handle, member.dos_time, member.dos_date);
  std::string final_path = sink.target;
  const NameMode replacing = sink.existing ? NAME_REPLACE_ENTRY : NAME_NEW;
  const int named = sink.host_named ? dos()->name_file_host_named(sink.new_handle, sink.dir.c_str(), sink.host_name.bytes,
                                                                  sink.host_name.utf8, replacing, &final_path)
                                    : dos()->name_file(sink.new_handle, sink.target.c_str(), replacing);
  if (named != DOSERR_NONE) {
    sink.drop_new_file();
    report(PROBLEM_KEPT, &member,
           "cannot give the file its name " + sink.target + " (" + dos_error_text(named) + "): not written");
    return;
  }
  const int closed = dos()->close(sink.new_handle);
  sink.new_handle = -1;
  if (closed != DOSERR_NONE) {
    // Data the close lost would leave a file that looks whole.
    if (member.attrib & ATTR_READONLY) dos()->set_attributes(final_path.c_str(), 0);
    dos()->remove(final_path.c_str());
    report(PROBLEM_KEPT, &member, std::string("cannot write (") + dos_error_text(closed) + "): not written");
    return;
  }
  if (free_left_ != UINT64_MAX) free_left_ -= std::min(free_left_, sink.written);
  member_done(sink.written, sink.shown);
}

int DosMemberWriter::finish() {
  if (finished_) return worst_;
  finished_ = true;
  if (open_ != nullptr) {
    const MemberInfo member = open_info_;
    discard_open_member();
    report(PROBLEM_KEPT, &member, "not ended by the reader: not written");
  }
  discard_open_ = false;
  if (interrupt_pending() && !interrupt_reported_) report(PROBLEM_KEPT, nullptr, "interrupted");
  // Only a whole archive tells that a pattern selected nothing.
  if (!stop_requested() && worst_ < PROBLEM_FATAL) {
    pattern_used_.resize(options_.patterns.size(), false);
    for (std::size_t i = 0; i < options_.patterns.size(); ++i)
      if (!pattern_used_[i]) report(PROBLEM_KEPT, nullptr, "no member matches " + options_.patterns[i].text);
  }
  std::stable_sort(dir_stamps_.begin(), dir_stamps_.end(),
                   [](const DirStamp& a, const DirStamp& b) { return a.depth > b.depth; });
  for (const DirStamp& stamp : dir_stamps_) dos()->set_entry_time(stamp.path.c_str(), stamp.time, stamp.date);
  dos()->end_batch();
  return worst_;
}

}  // namespace koldar
