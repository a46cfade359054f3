#include "dosfs/file_copy.h"

#include <string>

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

}  // namespace

int file_copy_stamped(const char* source, const char* destination) {
  // Creating the destination would empty the source before it is read.
  if (same_file(source, destination)) return 0;
  int in = -1;
  if (dos()->open(source, DOS_OPEN_READ, &in) != DOSERR_NONE) return 0;
  int out = -1;
  if (dos()->create(destination, 0, &out) != DOSERR_NONE) {
    dos()->close(in);
    return 0;
  }
  FileStamp stamp{};
  if (file_get_stamp(in, &stamp) != 0) return discard(in, out, destination);
  // The whole of the source as it was when the copy began must arrive: a
  // move that stops short of it is a full disk, not the end of the file.
  std::int64_t size = 0;
  if (dos()->seek(in, 0, DOS_SEEK_END, &size) != DOSERR_NONE || dos()->seek(in, 0, DOS_SEEK_SET, nullptr) != DOSERR_NONE)
    return discard(in, out, destination);
  std::uint64_t total = 0;
  for (;;) {
    std::uint64_t moved = 0;
    // A read error would leave a shorter file that looks complete.
    if (dos()->copy_data(in, out, FILE_COPY_BLOCK, &moved) != DOSERR_NONE) return discard(in, out, destination);
    if (moved == 0) break;
    total += moved;
  }
  if (total < static_cast<std::uint64_t>(size)) return discard(in, out, destination);
  // The stamp takes effect when the file is closed, after its last write.
  if (file_set_stamp(out, stamp) != 0) return discard(in, out, destination);
  // Without the permission bits a copied script would no longer run; a
  // file system that keeps none (FAT) still gets a good copy.
  dos()->copy_permissions(in, out);
  int closed_in = dos()->close(in);
  int closed_out = dos()->close(out);
  if (closed_out != DOSERR_NONE || closed_in != DOSERR_NONE) return discard(-1, -1, destination);
  return 1;
}

}  // namespace koldar
