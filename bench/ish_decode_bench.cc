// ish_decode_bench encode MODE IN OUT: writes the host file IN as ISH text
//   (MODE jis7, jis8, shift_jis or non-kana) into the host file OUT and
//   prints the size and CRC-32 of IN.
// ish_decode_bench decode FILE: decodes the ISH text of the host file FILE
//   through the host layer and the reader, into a sink that only counts and
//   checks, and prints the size and CRC-32 of what came out.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "expand/ish/reader.h"
#include "expand/ish/testing/encoder.h"
#include "platform/console.h"
#include "platform/dos.h"

namespace {

using namespace koldar;

class CountingWriter : public MemberWriter {
 public:
  bool begin_member(const MemberInfo&, ByteSink** sink) override {
    *sink = &check_;
    return true;
  }
  void end_member(MemberOutcome outcome, std::string_view why) override {
    if (outcome != OUTCOME_OK) {
      console_printf(CON_ERR, "ish_decode_bench: %.*s\n", static_cast<int>(why.size()), why.data());
      failed = true;
    }
  }
  void problem(ProblemLevel, const MemberInfo*, std::uint64_t, std::string_view text) override {
    console_printf(CON_ERR, "ish_decode_bench: %.*s\n", static_cast<int>(text.size()), text.data());
    failed = true;
  }
  void remark(std::string_view) override {}
  bool stop_requested() override { return false; }

  CheckingSink check_{nullptr, CHECK_CRC32_ZIP};
  bool failed = false;
};

int encode(const char* mode_name, const char* in_path, const char* out_path) {
  testing::IshEncodeOptions options;
  bool known = false;
  for (int m = ISH_JIS7; m <= ISH_NONKANA; ++m)
    if (std::strcmp(ish_mode_info(static_cast<IshMode>(m)).name, mode_name) == 0) {
      options.mode = static_cast<IshMode>(m);
      known = true;
    }
  if (!known) {
    console_printf(CON_ERR, "ish_decode_bench: no mode %s\n", mode_name);
    return 2;
  }
  std::ifstream in(in_path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  std::string data = content.str();
  options.name = "BENCH.BIN";
  std::string text = testing::ish_encode(data, options).front().join("\r\n");
  std::ofstream out(out_path, std::ios::binary);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!out) return 1;
  std::uint32_t crc = crc32_zip(0, reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
  console_printf(CON_OUT, "%zu %08" PRIX32 "\n", data.size(), crc);
  return 0;
}

int decode(const char* host_path) {
  std::string path(host_path);
  std::size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::vector<DriveMapping> drives;
  std::string error;
  if (!parse_drive_map("C=" + dir, "/", &drives, &error)) {
    console_printf(CON_ERR, "ish_decode_bench: %s\n", error.c_str());
    return 1;
  }
  PosixDosOptions options;
  options.drives = drives;
  options.host_cwd = "/";
  std::unique_ptr<Dos> layer = new_posix_dos(options);
  set_dos(layer.get());
  std::string dos_path = "C:\\" + name;
  DosArchiveInput input;
  if (input.open(dos_path.c_str()) != DOSERR_NONE) {
    console_printf(CON_ERR, "ish_decode_bench: cannot open %s\n", host_path);
    return 1;
  }
  CountingWriter writer;
  read_ish(input, dos_path, writer);
  if (writer.failed) return 1;
  console_printf(CON_OUT, "%" PRIu64 " %08" PRIX32 "\n", writer.check_.count(), writer.check_.check());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "encode") == 0) return encode(argv[2], argv[3], argv[4]);
  if (argc == 3 && std::strcmp(argv[1], "decode") == 0) return decode(argv[2]);
  koldar::console_write(koldar::CON_ERR, "usage: ish_decode_bench encode MODE IN OUT | decode FILE\n");
  return 2;
}
