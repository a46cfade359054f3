// list_dir_bench HOSTDIR [REPEAT]: lists a host directory through
// find-first/find-next of a fresh host layer (a new process would build the
// name table just the same) and prints the best time in seconds and the
// number of entries.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/dos.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    koldar::console_write(koldar::CON_ERR, "usage: list_dir_bench HOSTDIR [REPEAT]\n");
    return 2;
  }
  int repeat = argc > 2 ? std::atoi(argv[2]) : 5;
  if (repeat < 1) repeat = 1;
  std::vector<koldar::DriveMapping> drives;
  std::string error;
  if (!koldar::parse_drive_map(std::string("C=") + argv[1], "/", &drives, &error)) {
    koldar::console_printf(koldar::CON_ERR, "list_dir_bench: %s\n", error.c_str());
    return 1;
  }
  double best = 1e30;
  unsigned count = 0;
  for (int round = 0; round < repeat; ++round) {
    koldar::PosixDosOptions options;
    options.drives = drives;
    options.host_cwd = "/";
    timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    std::unique_ptr<koldar::Dos> layer = koldar::new_posix_dos(options);
    koldar::FindRecord record;
    count = 0;
    for (int status = layer->find_first("C:\\*.*", koldar::ATTR_ALL & ~koldar::ATTR_VOLUME, &record);
         status == koldar::DOSERR_NONE; status = layer->find_next(&record))
      ++count;
    clock_gettime(CLOCK_MONOTONIC, &end);
    double elapsed = double(end.tv_sec - start.tv_sec) + double(end.tv_nsec - start.tv_nsec) * 1e-9;
    if (elapsed < best) best = elapsed;
  }
  koldar::console_printf(koldar::CON_OUT, "%.6f %u\n", best, count);
  return 0;
}
