// walk_tree_bench HOSTDIR [REPEAT]: walks a host tree recursively through
// the directory walker of a fresh host layer each round (as a new run would),
// with the run's own hooks and a callback that only counts, and prints the
// best time in seconds and the number of files handed over.
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/dos.h"
#include "walk/settings.h"
#include "walk/walker.h"

namespace {

long files_seen = 0;

int count_files(const char*, const char*, koldar::DirEntry*, int count, int) {
  files_seen += count;
  return koldar::WALK_CONTINUE;
}

int reject(const koldar::DirEntry&) { return 0; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    koldar::console_write(koldar::CON_ERR, "usage: walk_tree_bench HOSTDIR [REPEAT]\n");
    return 2;
  }
  const int repeat = argc > 2 && std::atoi(argv[2]) > 0 ? std::atoi(argv[2]) : 5;
  std::vector<koldar::DriveMapping> drives;
  std::string error;
  if (!koldar::parse_drive_map(std::string("C=") + argv[1], "/", &drives, &error)) {
    koldar::console_printf(koldar::CON_ERR, "walk_tree_bench: %s\n", error.c_str());
    return 1;
  }
  koldar::walk_set_hooks(reject, reject, nullptr, nullptr);
  koldar::SortKeys keys;
  keys.count = 2;
  keys.keys[0] = koldar::SORT_DIR;
  keys.keys[1] = koldar::SORT_NAME;
  koldar::walk_configure(true, keys, nullptr, nullptr, nullptr, 0, "KOLDAR");
  double best = 1e30;
  for (int round = 0; round < repeat; ++round) {
    koldar::PosixDosOptions options;
    options.drives = drives;
    options.host_cwd = "/";
    timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    std::unique_ptr<koldar::Dos> layer = koldar::new_posix_dos(options);
    koldar::Dos* previous = koldar::set_dos(layer.get());
    files_seen = 0;
    koldar::walk_tree("C:\\", 1, 1, count_files, "", 0);
    koldar::set_dos(previous);
    clock_gettime(CLOCK_MONOTONIC, &end);
    const double elapsed = double(end.tv_sec - start.tv_sec) + double(end.tv_nsec - start.tv_nsec) * 1e-9;
    if (elapsed < best) best = elapsed;
  }
  koldar::console_printf(koldar::CON_OUT, "%.6f %ld\n", best, files_seen);
  return 0;
}
