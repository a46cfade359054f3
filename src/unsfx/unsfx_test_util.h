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
#include "platform/dos_wrapper.h"
#include "testing/corpus.h"
#include "testing/host_files.h"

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

using testing::read_host;
using testing::write_host;

// Runs a shell command line of the test itself (never program code);
// true on exit code 0.
inline bool sh(const std::string& command) {
  int status = std::system(command.c_str());
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline bool have_tool(const std::string& tool) { return sh("command -v " + tool + " >/dev/null 2>&1"); }

inline std::string corpus(const std::string& relative) { return testing::corpus_file(relative); }

// Forwards to the real host layer; refuses to create files whose path (or
// the directory of a file made with no name) contains create_refused, and
// lets only write_budget bytes be written.
class FaultDos : public DosWrapper {
 public:
  explicit FaultDos(Dos* inner) : DosWrapper(inner) {}
  std::string create_refused;
  std::uint64_t write_budget = UINT64_MAX;

  int create(const char* p, std::uint8_t a, int* h) override {
    if (!create_refused.empty() && std::string(p).find(create_refused) != std::string::npos)
      return DOSERR_ACCESS_DENIED;
    return inner()->create(p, a, h);
  }
  int create_new(const char* p, std::uint8_t a, int* h) override {
    if (!create_refused.empty() && std::string(p).find(create_refused) != std::string::npos)
      return DOSERR_ACCESS_DENIED;
    return inner()->create_new(p, a, h);
  }
  int create_unnamed(const char* p, std::uint8_t a, int* h) override {
    if (!create_refused.empty() && std::string(p).find(create_refused) != std::string::npos)
      return DOSERR_ACCESS_DENIED;
    return inner()->create_unnamed(p, a, h);
  }
  int write(int h, const void* b, std::size_t c, std::size_t* d) override {
    if (c > write_budget) {
      *d = 0;
      return DOSERR_DISK_FULL;
    }
    write_budget -= c;
    return inner()->write(h, b, c, d);
  }
};

}  // namespace koldar::unsfx_test

#endif  // KOLDAR_UNSFX_UNSFX_TEST_UTIL_H_
