// The self-extractor probes on arbitrary bytes, in check-only and convert
// mode, over an in-memory host layer: one read-only source file and one
// output file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "unsfx/unsfx_probe.h"

namespace {

using namespace koldar;

constexpr int SOURCE = 5;
constexpr int OUTPUT = 6;

class MemoryDos : public Dos {
 public:
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::int64_t source_position = 0;
  std::vector<std::uint8_t> output;
  std::int64_t output_position = 0;

  int current_drive() override { return 2; }
  void select_disk(int) override {}
  bool drive_valid(int) override { return false; }
  int get_current_dir(int, char out[65]) override { return out[0] = '\0', DOSERR_INVALID_DRIVE; }
  int change_dir(const char*) override { return DOSERR_PATH_NOT_FOUND; }
  int make_dir(const char*) override { return DOSERR_ACCESS_DENIED; }
  int remove_dir(const char*) override { return DOSERR_ACCESS_DENIED; }
  int get_attributes(const char*, std::uint8_t*) override { return DOSERR_FILE_NOT_FOUND; }
  int find_first(const char*, std::uint8_t, FindRecord*) override { return DOSERR_NO_MORE_FILES; }
  int find_next(FindRecord*) override { return DOSERR_NO_MORE_FILES; }
  int open(const char*, DosOpenMode, int*) override { return DOSERR_FILE_NOT_FOUND; }
  int create(const char*, std::uint8_t, int*) override { return DOSERR_ACCESS_DENIED; }
  int create_new(const char*, std::uint8_t, int*) override { return DOSERR_ACCESS_DENIED; }
  int read(int handle, void* buffer, std::size_t count, std::size_t* done) override {
    *done = 0;
    if (handle != SOURCE) return DOSERR_INVALID_HANDLE;
    if (source_position >= std::int64_t(size)) return DOSERR_NONE;
    std::size_t left = size - std::size_t(source_position);
    *done = count < left ? count : left;
    std::memcpy(buffer, data + source_position, *done);
    source_position += std::int64_t(*done);
    return DOSERR_NONE;
  }
  int write(int handle, const void* buffer, std::size_t count, std::size_t* done) override {
    *done = 0;
    if (handle != OUTPUT) return DOSERR_INVALID_HANDLE;
    std::size_t at = std::size_t(output_position);
    if (count == 0) {
      output.resize(at);
      return DOSERR_NONE;
    }
    if (output.size() < at + count) output.resize(at + count);
    std::memcpy(output.data() + at, buffer, count);
    output_position += std::int64_t(count);
    *done = count;
    return DOSERR_NONE;
  }
  int seek(int handle, std::int64_t offset, DosSeekOrigin origin, std::int64_t* position) override {
    std::int64_t* current = handle == SOURCE ? &source_position : handle == OUTPUT ? &output_position : nullptr;
    if (!current) return DOSERR_INVALID_HANDLE;
    std::int64_t end = handle == SOURCE ? std::int64_t(size) : std::int64_t(output.size());
    std::int64_t from = origin == DOS_SEEK_SET ? 0 : origin == DOS_SEEK_CUR ? *current : end;
    // Far beyond any file the probes could be given; keeps the sums sane.
    if (offset > (std::int64_t(1) << 40) || offset < -(std::int64_t(1) << 40)) return DOSERR_INVALID_FUNCTION;
    if (from + offset < 0) return DOSERR_INVALID_FUNCTION;
    *current = from + offset;
    if (position != nullptr) *position = *current;
    return DOSERR_NONE;
  }
  int close(int) override { return DOSERR_NONE; }
  int remove(const char*) override { return DOSERR_ACCESS_DENIED; }
  int rename(const char*, const char*) override { return DOSERR_ACCESS_DENIED; }
  int get_file_time(int, std::uint16_t*, std::uint16_t*) override { return DOSERR_INVALID_HANDLE; }
  int set_file_time(int, std::uint16_t, std::uint16_t) override { return DOSERR_INVALID_HANDLE; }
  int disk_space(int, DiskSpace*) override { return DOSERR_INVALID_DRIVE; }
  int true_name(const char*, char out[128]) override { return out[0] = '\0', DOSERR_PATH_NOT_FOUND; }
  bool get_env(const char*, std::string*) override { return false; }
  int temp_name(char out[13]) override { return out[0] = '\0', DOSERR_ACCESS_DENIED; }
  std::uint32_t free_memory() override { return 0; }
  int host_path(const char*, std::string*) override { return DOSERR_PATH_NOT_FOUND; }
  bool dos_path_of_host(std::string_view, std::string*) override { return false; }
  int host_name_of(const char*, std::string*) override { return DOSERR_FILE_NOT_FOUND; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  MemoryDos memory;
  memory.data = data;
  memory.size = size;
  Dos* previous = set_dos(&memory);
  UnsfxResult results[2];
  for (bool check_only : {true, false}) {
    memory.source_position = 0;
    memory.output.clear();
    memory.output_position = 0;
    auto ctx = std::make_unique<UnsfxContext>();
    ctx->source = SOURCE;
    ctx->output = check_only ? -1 : OUTPUT;
    ctx->check_only = check_only;
    UnsfxResult rc = unsfx_probe(*ctx);
    results[check_only ? 0 : 1] = rc;
    if (rc != UNSFX_DONE && rc != UNSFX_NOT_SFX && rc != UNSFX_NO_MEMORY && rc != UNSFX_WRITE_ERROR) std::abort();
    if ((rc == UNSFX_DONE) != (ctx->extension[0] != '\0')) std::abort();
    if (check_only && !memory.output.empty()) std::abort();
    // Every byte written comes from the input, apart from the PAK remark
    // records (bounded by their table) and the end markers.
    if (memory.output.size() > size + UNSFX_REMARK_TABLE_SIZE + 4) std::abort();
  }
  // Converting may fail where checking succeeded (a ZIP is recognised by its
  // "PK" alone), but never the other way round.
  if (results[1] == UNSFX_DONE && results[0] != UNSFX_DONE) std::abort();
  set_dos(previous);
  return 0;
}
