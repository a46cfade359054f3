// Fixtures shared by the unsfx tests: little-endian byte builders, MZ stubs,
// LZH headers, a host layer wrapper that injects write faults, and running
// the real archive tools.
#ifndef KOLDAR_UNSFX_UNSFX_TEST_UTIL_H_
#define KOLDAR_UNSFX_UNSFX_TEST_UTIL_H_

#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/dos.h"

namespace koldar::unsfx_test {

inline std::string le16(std::uint16_t v) { return {char(v & 0xFF), char(v >> 8)}; }
inline std::string le32(std::uint32_t v) { return le16(std::uint16_t(v)) + le16(std::uint16_t(v >> 16)); }

// An MZ header whose load image ends at image_end, padded with zero bytes
// (which no probe takes for a mark).
inline std::string mz_stub(std::uint32_t image_end) {
  std::uint16_t last = std::uint16_t(image_end % 512);
  std::uint16_t pages = std::uint16_t(image_end / 512 + (last ? 1 : 0));
  std::string stub = "MZ" + le16(last) + le16(pages);
  stub.resize(image_end, '\0');
  return stub;
}

// A level-0 LHarc header with a correct checksum, followed by the data.
inline std::string lzh_member(const std::string& method, const std::string& name, const std::string& data) {
  std::string body = method + le32(std::uint32_t(data.size())) + le32(std::uint32_t(data.size())) + le16(0) +
                     le16(0x21) + '\x20' + '\0' + char(name.size()) + name + le16(0);
  unsigned sum = 0;
  for (unsigned char c : body) sum += c;
  return std::string{char(body.size()), char(sum & 0xFF)} + body + data;
}

// A 29-byte ARC member header with the given method, name and packed size.
inline std::string arc_member(char method, const std::string& name, const std::string& data) {
  std::string header{'\x1A', method};
  std::string padded = name;
  padded.resize(13, '\0');
  header += padded + le32(std::uint32_t(data.size())) + std::string(10, '\x11');
  return header + data;
}

inline std::string read_host(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_host(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// Runs a shell command line of the test itself (never program code);
// true on exit code 0.
inline bool sh(const std::string& command) {
  int status = std::system(command.c_str());
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline bool have_tool(const std::string& tool) { return sh("command -v " + tool + " >/dev/null 2>&1"); }

inline std::string corpus(const std::string& relative) {
  return std::string(KOLDAR_SHARED_DIR) + "/corpus/" + relative;
}

// Forwards to the real host layer; refuses to create files whose path
// contains create_refused, and lets only write_budget bytes be written.
class FaultDos : public Dos {
 public:
  explicit FaultDos(Dos* inner) : inner_(inner) {}
  std::string create_refused;
  std::uint64_t write_budget = UINT64_MAX;

  int current_drive() override { return inner_->current_drive(); }
  void select_disk(int d) override { inner_->select_disk(d); }
  bool drive_valid(int d) override { return inner_->drive_valid(d); }
  int get_current_dir(int d, char out[65]) override { return inner_->get_current_dir(d, out); }
  int change_dir(const char* p) override { return inner_->change_dir(p); }
  int make_dir(const char* p) override { return inner_->make_dir(p); }
  int remove_dir(const char* p) override { return inner_->remove_dir(p); }
  int get_attributes(const char* p, std::uint8_t* a) override { return inner_->get_attributes(p, a); }
  int find_first(const char* s, std::uint8_t m, FindRecord* r) override { return inner_->find_first(s, m, r); }
  int find_next(FindRecord* r) override { return inner_->find_next(r); }
  int open(const char* p, DosOpenMode m, int* h) override { return inner_->open(p, m, h); }
  int create(const char* p, std::uint8_t a, int* h) override {
    if (!create_refused.empty() && std::string(p).find(create_refused) != std::string::npos)
      return DOSERR_ACCESS_DENIED;
    return inner_->create(p, a, h);
  }
  int create_new(const char* p, std::uint8_t a, int* h) override { return inner_->create_new(p, a, h); }
  int read(int h, void* b, std::size_t c, std::size_t* d) override { return inner_->read(h, b, c, d); }
  int write(int h, const void* b, std::size_t c, std::size_t* d) override {
    if (c > write_budget) {
      *d = 0;
      return DOSERR_DISK_FULL;
    }
    write_budget -= c;
    return inner_->write(h, b, c, d);
  }
  int seek(int h, std::int64_t o, DosSeekOrigin w, std::int64_t* p) override { return inner_->seek(h, o, w, p); }
  int close(int h) override { return inner_->close(h); }
  int remove(const char* p) override { return inner_->remove(p); }
  int rename(const char* f, const char* t) override { return inner_->rename(f, t); }
  int get_file_time(int h, std::uint16_t* t, std::uint16_t* d) override { return inner_->get_file_time(h, t, d); }
  int set_file_time(int h, std::uint16_t t, std::uint16_t d) override { return inner_->set_file_time(h, t, d); }
  int disk_space(int d, DiskSpace* s) override { return inner_->disk_space(d, s); }
  int true_name(const char* p, char out[128]) override { return inner_->true_name(p, out); }
  bool get_env(const char* n, std::string* v) override { return inner_->get_env(n, v); }
  int temp_name(char out[13]) override { return inner_->temp_name(out); }
  std::uint32_t free_memory() override { return inner_->free_memory(); }
  int host_path(const char* p, std::string* h) override { return inner_->host_path(p, h); }
  bool dos_path_of_host(std::string_view h, std::string* d) override { return inner_->dos_path_of_host(h, d); }
  int host_name_of(const char* p, std::string* h) override { return inner_->host_name_of(p, h); }

 private:
  Dos* inner_;
};

}  // namespace koldar::unsfx_test

#endif  // KOLDAR_UNSFX_UNSFX_TEST_UTIL_H_
