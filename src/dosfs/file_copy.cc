#include "dosfs/file_copy.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "dosfs/paths.h"
#include "platform/dos.h"

namespace koldar {

namespace {

// Every failure after the destination was created ends here.
int discard(int source, int destination, const char* path) {
  if (source >= 0) dos()->close(source);
  if (destination >= 0) dos()->close(destination);
  dos()->remove(path);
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

bool files_equal(const char* first, const char* second) {
  int a = -1, b = -1;
  if (dos()->open(first, DOS_OPEN_READ, &a) != DOSERR_NONE) return false;
  if (dos()->open(second, DOS_OPEN_READ, &b) != DOSERR_NONE) {
    dos()->close(a);
    return false;
  }
  std::int64_t size_a = -1, size_b = -1;
  const bool same = size_of(a, &size_a) && size_of(b, &size_b) && size_a == size_b && same_bytes(a, b, size_a);
  dos()->close(a);
  dos()->close(b);
  return same;
}

int file_copy_stamped(const char* source, const char* destination, std::string* why) {
  std::string ignored;
  std::string& reason = why != nullptr ? *why : ignored;
  reason.clear();
  // Creating the destination would empty the source before it is read.
  if (same_file(source, destination)) {
    reason = "it is the source itself";
    return 0;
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
  std::uint8_t attributes = 0;
  const bool present = dos()->get_attributes(destination, &attributes) == DOSERR_NONE;
  if (present && (attributes & (ATTR_DIRECTORY | ATTR_SYSTEM)) == 0 && holds_copy(in, size, stamp, destination)) {
    dos()->close(in);
    return 1;
  }
  int out = -1;
  if (const int error = dos()->create(destination, 0, &out); error != DOSERR_NONE) {
    dos()->close(in);
    reason = std::string(present ? "what is there cannot be replaced (" : "it cannot be created (") +
             dos_error_text(error) + (present && (attributes & ATTR_READONLY) != 0 ? ": read-only)" : ")");
    return 0;
  }
  std::uint64_t total = 0;
  for (;;) {
    std::uint64_t moved = 0;
    // A read error would leave a shorter file that looks complete.
    if (const int error = dos()->copy_data(in, out, FILE_COPY_BLOCK, &moved); error != DOSERR_NONE) {
      reason = std::string("the copy failed (") + dos_error_text(error) + ")";
      return discard(in, out, destination);
    }
    if (moved == 0) break;
    total += moved;
  }
  if (total < static_cast<std::uint64_t>(size)) {
    reason = "the copy stopped short (disk full?)";
    return discard(in, out, destination);
  }
  // The stamp takes effect when the file is closed, after its last write.
  if (file_set_stamp(out, stamp) != 0) {
    reason = "its date and time cannot be set";
    return discard(in, out, destination);
  }
  // Without the permission bits a copied script would no longer run; a
  // file system that keeps none (FAT) still gets a good copy.
  dos()->copy_permissions(in, out);
  int closed_in = dos()->close(in);
  int closed_out = dos()->close(out);
  if (closed_out != DOSERR_NONE || closed_in != DOSERR_NONE) {
    reason = std::string("the copy failed when closed (") + dos_error_text(closed_out != DOSERR_NONE ? closed_out : closed_in) + ")";
    return discard(-1, -1, destination);
  }
  return 1;
}

}  // namespace koldar
