// The ARC and PAK decoders on large members, for bench/arc_methods.sh:
//   arc_methods_bench data SIZE OUT          deterministic test data
//   arc_methods_bench encode 10|11 IN OUT    a one-member PAK archive made
//                                            by the encoders written for
//                                            the tests (no PAK here)
//   arc_methods_bench decode ARCHIVE         every member decoded and its
//                                            CRC checked, nothing written
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "expand/arc/pak_encoders_test_util.h"
#include "expand/arc/reader.h"
#include "expand/codec/codec.h"

namespace {

using namespace koldar;

class FileInput : public ArchiveInput {
 public:
  explicit FileInput(int fd) : fd_(fd) {
    off_t end = lseek(fd, 0, SEEK_END);
    size_ = end < 0 ? 0 : static_cast<std::uint64_t>(end);
  }
  std::uint64_t size() const override { return size_; }
  std::ptrdiff_t read_at(std::uint64_t offset, void* buffer, std::size_t count) override {
    return pread(fd_, buffer, count, static_cast<off_t>(offset));
  }

 private:
  int fd_;
  std::uint64_t size_;
};

class DiscardSink : public ByteSink {
 public:
  bool write(const std::uint8_t*, std::size_t) override { return true; }
};

class CheckWriter : public MemberWriter {
 public:
  bool begin_member(const MemberInfo&, ByteSink** sink) override {
    *sink = &sink_;
    return true;
  }
  void end_member(MemberOutcome outcome, std::string_view why) override {
    ++members;
    if (outcome != OUTCOME_OK) {
      ++bad;
      std::fprintf(stderr, "member %u: %.*s\n", members, static_cast<int>(why.size()), why.data());
    }
  }
  void problem(ProblemLevel, const MemberInfo*, std::uint64_t, std::string_view text) override {
    ++bad;
    std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
  }
  void remark(std::string_view) override {}
  bool stop_requested() override { return false; }
  unsigned members = 0, bad = 0;

 private:
  DiscardSink sink_;
};

std::string read_file(const char* path) {
  std::string s;
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return s;
  char buffer[1 << 16];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) s.append(buffer, n);
  std::fclose(f);
  return s;
}

bool write_file(const char* path, const std::string& s) {
  FILE* f = std::fopen(path, "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(s.data(), 1, s.size(), f) == s.size();
  return std::fclose(f) == 0 && ok;
}

// Text of a few hundred words with numbers and some binary records: data
// that every method packs, and that keeps LZW tables changing.
std::string make_data(std::size_t size) {
  static const char* const WORDS[] = {"archive", "member", "header", "the", "of", "and", "KOLDAR", "expand",
                                      "directory", "file", "window", "table", "crushed", "distilled", "PAK", "ARC"};
  std::uint32_t state = 12345;
  auto next = [&] { return state = state * 1103515245u + 12345u, state >> 8; };
  std::string s;
  s.reserve(size);
  while (s.size() < size) {
    if (next() % 16 == 0) {
      for (int i = 0; i < 64; ++i) s += static_cast<char>(next() % 7 == 0 ? next() : i);
    } else {
      for (int i = 0; i < 40; ++i) {
        s += WORDS[next() % 16];
        s += next() % 10 == 0 ? std::to_string(next() % 1000) + "\r\n" : " ";
      }
    }
  }
  s.resize(size);
  return s;
}

void put16(std::string& s, unsigned v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& s, std::uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "data") == 0) {
    return write_file(argv[3], make_data(std::strtoull(argv[2], nullptr, 10))) ? 0 : 1;
  }
  if (argc == 5 && std::strcmp(argv[1], "encode") == 0) {
    int method = std::atoi(argv[2]);
    std::string data = read_file(argv[3]);
    std::string packed = method == 10 ? arc_test::crush_encode(data) : arc_test::distill_encode(data);
    std::string archive = "\x1A";
    archive += static_cast<char>(method);
    std::string name = "BENCH.DAT";
    name.resize(13, '\0');
    archive += name;
    put32(archive, static_cast<std::uint32_t>(packed.size()));
    put16(archive, 0x5A21);
    put16(archive, 0);
    put16(archive, crc16_arc(0, reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
    put32(archive, static_cast<std::uint32_t>(data.size()));
    archive += packed;
    archive += std::string("\x1A\x00", 2);
    archive += std::string("\xFE\x02\x01\x00\x00\x00\x00\x00\xFE\x00", 10);  // PAK's records: an empty path, the end
    return write_file(argv[4], archive) ? 0 : 1;
  }
  if (argc == 3 && std::strcmp(argv[1], "decode") == 0) {
    int fd = open(argv[2], O_RDONLY);
    if (fd < 0) return 2;
    FileInput input(fd);
    CheckWriter writer;
    read_arc(input, argv[2], writer);
    close(fd);
    return writer.bad == 0 && writer.members > 0 ? 0 : 1;
  }
  std::fprintf(stderr, "usage: arc_methods_bench data SIZE OUT | encode 10|11 IN OUT | decode ARCHIVE\n");
  return 3;
}
