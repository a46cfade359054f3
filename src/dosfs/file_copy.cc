#include "dosfs/file_copy.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dosfs/paths.h"
#include "platform/dos.h"

namespace koldar {

namespace {

// Every failure after the new file was made ends here: closed before it
// has a name, it leaves nothing.
int discard(int source, int destination) {
  if (source >= 0) dos()->close(source);
  if (destination >= 0) dos()->close(destination);
  return 0;
}

bool same_file(const char* source, const char* destination) {
  std::string a, b;
  return true_name(source, &a) == 0 && true_name(destination, &b) == 0 && a == b;
}

bool same_stamp(const FileStamp& a, const FileStamp& b) {
  return a.seconds == b.seconds && a.minutes == b.minutes && a.hours == b.hours && a.day == b.day &&
         a.month == b.month && a.year == b.year;
}

// The size of an open file; its position is at its start afterwards.
bool size_of(int handle, std::int64_t* size) {
  return dos()->seek(handle, 0, DOS_SEEK_END, size) == DOSERR_NONE &&
         dos()->seek(handle, 0, DOS_SEEK_SET, nullptr) == DOSERR_NONE;
}

// Whether two open files, both at their start and both size bytes long,
// hold the same bytes.
bool same_bytes(int in, int out, std::int64_t size) {
  std::vector<char> mine(FILE_COPY_BLOCK), theirs(FILE_COPY_BLOCK);
  std::int64_t compared = 0;
  bool same = true;
  while (same && compared < size) {
    std::size_t got = 0, held_got = 0;
    same = dos()->read(in, mine.data(), mine.size(), &got) == DOSERR_NONE &&
           dos()->read(out, theirs.data(), theirs.size(), &held_got) == DOSERR_NONE && got == held_got && got != 0 &&
           std::memcmp(mine.data(), theirs.data(), got) == 0;
    compared += static_cast<std::int64_t>(got);
  }
  return same;
}

// Whether the destination holds already exactly the source's bytes under
// its date and time: what a copy would make of it. The source's position
// is back at its start afterwards.
bool holds_copy(int in, std::int64_t size, const FileStamp& stamp, const char* destination) {
  int out = -1;
  if (dos()->open(destination, DOS_OPEN_READ, &out) != DOSERR_NONE) return false;
  FileStamp held{};
  std::int64_t held_size = -1;
  const bool same = file_get_stamp(out, &held) == 0 && same_stamp(held, stamp) && size_of(out, &held_size) &&
                    held_size == size && same_bytes(in, out, size);
  dos()->close(out);
  return dos()->seek(in, 0, DOS_SEEK_SET, nullptr) == DOSERR_NONE && same;
}

}  // namespace

bool file_equals(int handle, const char* path) {
  int other = -1;
  if (dos()->open(path, DOS_OPEN_READ, &other) != DOSERR_NONE) return false;
  std::int64_t size = -1, other_size = -1;
  const bool same = size_of(handle, &size) && size_of(other, &other_size) && size == other_size &&
                    same_bytes(handle, other, size);
  dos()->close(other);
  return dos()->seek(handle, 0, DOS_SEEK_SET, nullptr) == DOSERR_NONE && same;
}

namespace {

// Where a copy goes: a DOS path, or a host name in a directory.
struct CopyTarget {
  std::string path;             // the DOS path; for a host name, that of the entry there, if any
  const HostEntryName* host = nullptr;
  std::string directory;        // for a host name: the directory it goes in
  bool known_absent = false;    // no entry there, as the caller found just now
  PreparedCopy* prepared = nullptr;  // made ahead, or null
};

// Names a new file of the copy's (made here or adopted) and closes it with
// the source: 1, or 0 with nothing left.
int name_and_close(int in, int out, const CopyTarget& target, const char* destination, const std::string& directory,
                   bool present, std::string* made, std::string& reason,
                   const std::function<int(int)>& refused) {
  const NameMode mode = present ? NAME_REPLACE_FILE : NAME_NEW;
  std::string named = target.path;
  const int error = target.host == nullptr
                        ? dos()->name_file(out, destination, mode)
                        : dos()->name_file_host_named(out, directory.c_str(), target.host->name, target.host->utf8,
                                                      mode, &named);
  if (error != DOSERR_NONE) {
    discard(in, out);
    return refused(error);
  }
  int closed_in = in >= 0 ? dos()->close(in) : DOSERR_NONE;
  int closed_out = dos()->close(out);
  if (closed_out != DOSERR_NONE || closed_in != DOSERR_NONE) {
    reason = std::string("the copy failed when closed (") + dos_error_text(closed_out != DOSERR_NONE ? closed_out : closed_in) + ")";
    dos()->remove(named.c_str());
    return 0;
  }
  if (made != nullptr) *made = named;
  return 1;
}

int copy_to(const char* source, const CopyTarget& target, std::string* made, std::string* why) {
  std::string ignored;
  std::string& reason = why != nullptr ? *why : ignored;
  reason.clear();
  // Naming the copy would put it in the place of its own source; only a
  // destination that is there can be the source (the true names are asked
  // for nothing else, as they cost a look-up of both paths).
  std::uint8_t attributes = 0;
  const bool present = !target.known_absent && !target.path.empty() &&
                       dos()->get_attributes(target.path.c_str(), &attributes) == DOSERR_NONE;
  const char* destination = target.path.c_str();
  if (present && same_file(source, destination)) {
    reason = "it is the source itself";
    return 0;
  }
  // A new file made ahead of its turn, from the very source as it is now,
  // is the file this copy would make: only its naming is left.
  if (!present && target.prepared != nullptr) {
    std::string directory = target.directory;
    if (target.host == nullptr) path_split_dir(&directory, destination);
    FileIdentity now;
    int out = -1;
    if (dos()->source_identity(source, &now) == DOSERR_NONE && now == target.prepared->source &&
        dos()->adopt_prepared(&target.prepared->file, directory.c_str(), &out) == DOSERR_NONE) {
      auto refused = [&](int error) {
        reason = std::string("it cannot be created (") + dos_error_text(error) + ")";
        return 0;
      };
      return name_and_close(-1, out, target, destination, directory, false, made, reason, refused);
    }
  }
  int in = -1;
  if (const int error = dos()->open(source, DOS_OPEN_READ, &in); error != DOSERR_NONE) {
    reason = std::string("the source cannot be opened (") + dos_error_text(error) + ")";
    return 0;
  }
  FileStamp stamp{};
  // The whole of the source as it was when the copy began must arrive: a
  // move that stops short of it is a full disk, not the end of the file.
  std::int64_t size = 0;
  if (file_get_stamp(in, &stamp) != 0 || dos()->seek(in, 0, DOS_SEEK_END, &size) != DOSERR_NONE ||
      dos()->seek(in, 0, DOS_SEEK_SET, nullptr) != DOSERR_NONE) {
    dos()->close(in);
    reason = "the source cannot be read";
    return 0;
  }
  // A copy made before (by an earlier run over the same tree) is the copy:
  // it is not written again, so a read-only one stays as it is and a second
  // run is as clean as the first.
  if (present && (attributes & (ATTR_DIRECTORY | ATTR_SYSTEM)) == 0 && holds_copy(in, size, stamp, destination)) {
    dos()->close(in);
    if (made != nullptr) *made = target.path;
    return 1;
  }
  auto refused = [&](int error) {
    reason = std::string(present ? "what is there cannot be replaced (" : "it cannot be created (") +
             dos_error_text(error) + (present && (attributes & ATTR_READONLY) != 0 ? ": read-only)" : ")");
    return 0;
  };
  // A read-only file, a directory or anything but a file is never
  // replaced: known before anything is copied.
  if (present && (attributes & (ATTR_READONLY | ATTR_DIRECTORY | ATTR_SYSTEM)) != 0) {
    dos()->close(in);
    return refused(DOSERR_ACCESS_DENIED);
  }
  // The copy is made whole in a file with no name, which then takes the
  // destination's name (in the place of the file there, in one step), so
  // no half-made copy is ever seen and the old file stays whole until then;
  // a link in its place is refused, never written through or replaced.
  std::string directory = target.directory;
  if (target.host == nullptr) path_split_dir(&directory, destination);
  int out = -1;
  if (const int error = dos()->create_unnamed(directory.c_str(), 0, &out); error != DOSERR_NONE) {
    dos()->close(in);
    return refused(error);
  }
  // Exactly the bytes the source had when the copy began, moved in the
  // kernel where it can.
  std::uint64_t total = 0;
  while (total < static_cast<std::uint64_t>(size)) {
    std::uint64_t moved = 0;
    // A read error would leave a shorter file that looks complete.
    if (const int error = dos()->copy_data(in, out, static_cast<std::uint64_t>(size) - total, &moved);
        error != DOSERR_NONE) {
      reason = std::string("the copy failed (") + dos_error_text(error) + ")";
      return discard(in, out);
    }
    if (moved == 0) break;
    total += moved;
  }
  if (total < static_cast<std::uint64_t>(size)) {
    reason = "the copy stopped short (disk full?)";
    return discard(in, out);
  }
  // The stamp takes effect as the file takes its name, after its last write.
  if (file_set_stamp(out, stamp) != 0) {
    reason = "its date and time cannot be set";
    return discard(in, out);
  }
  // Without the permission bits a copied script would no longer run; a
  // file system that keeps none (FAT) still gets a good copy.
  dos()->copy_permissions(in, out);
  return name_and_close(in, out, target, destination, directory, present, made, reason, refused);
}

}  // namespace

int file_copy_stamped(const char* source, const char* destination, std::string* why, DestinationKnown known,
                      PreparedCopy* prepared) {
  CopyTarget target;
  target.prepared = prepared;
  target.path = destination;
  target.known_absent = known == DESTINATION_ABSENT;
  return copy_to(source, target, nullptr, why);
}

int file_copy_stamped_host_named(const char* source, const char* directory, const HostEntryName& host,
                                 std::string* made, std::string* why, DestinationKnown known,
                                 PreparedCopy* prepared) {
  CopyTarget target;
  target.prepared = prepared;
  target.host = &host;
  target.directory = directory;
  if (known == DESTINATION_ABSENT ||
      dos()->find_host_named(directory, host.name, host.utf8, &target.path) != DOSERR_NONE)
    target.path.clear();
  return copy_to(source, target, made, why);
}

}  // namespace koldar
