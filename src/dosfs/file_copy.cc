#include "dosfs/file_copy.h"

#include <string>
#include <vector>

#include "dosfs/paths.h"
#include "platform/dos.h"
#include "platform/programs.h"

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

  std::vector<char> block(FILE_COPY_BLOCK);
  for (;;) {
    std::size_t got = 0;
    // A read error would leave a shorter file that looks complete.
    if (dos()->read(in, block.data(), block.size(), &got) != DOSERR_NONE) return discard(in, out, destination);
    if (got == 0) break;
    std::size_t put = 0;
    if (dos()->write(out, block.data(), got, &put) != DOSERR_NONE || put != got)
      return discard(in, out, destination);
  }
  int closed_in = dos()->close(in);
  int closed_out = dos()->close(out);
  if (closed_out != DOSERR_NONE || closed_in != DOSERR_NONE) return discard(-1, -1, destination);

  int again = -1;
  if (dos()->open(destination, DOS_OPEN_READ, &again) != DOSERR_NONE) return discard(-1, -1, destination);
  if (file_set_stamp(again, stamp) != 0) return discard(-1, again, destination);
  if (dos()->close(again) != DOSERR_NONE) return discard(-1, -1, destination);
  // Without the permission bits a copied script would no longer run; a
  // file system that keeps none (FAT) still gets a good copy.
  copy_host_permissions(source, destination);
  return 1;
}

}  // namespace koldar
