// The ISH line decoders, the block repair and the whole reader on hostile
// input. The first byte chooses what the rest is:
//   bit 7 set: the rest is the text itself, read as an ISH file;
//   else: the rest, after 4 bytes that steer the damage, is a file that is
//   encoded (in the mode of bits 0-1) and then damaged: lines removed,
//   repeated, swapped, changed byte by byte, noise put between them.
// Checked: no fault of memory or arithmetic, every line the encoder writes
// decodes back to its bytes, and nothing damaged is ever reported as
// decoded: a file that comes out OK is the file that went in.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "expand/ish/decode.h"
#include "expand/ish/reader.h"
#include "expand/ish/testing/encoder.h"
#include "expand/writer/recording_writer_test_util.h"

namespace {

using namespace koldar;

void check(bool condition) {
  if (!condition) std::abort();
}

// A small generator the fuzzer steers through its seed bytes.
struct Steer {
  std::uint32_t state;
  std::uint32_t next() {
    state = state * 1103515245u + 12345u;
    return state >> 8;
  }
  std::uint32_t below(std::uint32_t n) { return n == 0 ? 0 : next() % n; }
};

void decode_every_mode(const std::uint8_t* data, std::size_t size) {
  std::uint8_t out[ISH_MAX_LINE_BYTES];
  std::size_t length = size < 100 ? size : 100;
  for (int m = ISH_JIS7; m <= ISH_NONKANA; ++m) {
    IshMode mode = static_cast<IshMode>(m);
    // The text as a line, and its first bytes as L bytes of a line.
    ish_decode_line(mode, data, length, out);
    const int l = ish_mode_info(mode).line_bytes;
    if (size >= static_cast<std::size_t>(l)) {
      // Byte 0 is a line number; non-kana lines carry it as one symbol of 91.
      std::uint8_t bytes[ISH_MAX_LINE_BYTES];
      std::memcpy(bytes, data, static_cast<std::size_t>(l));
      if (mode == ISH_NONKANA) bytes[0] = static_cast<std::uint8_t>(bytes[0] % 91);
      std::string text = testing::ish_encode_line(mode, bytes);
      check(text.size() == static_cast<std::size_t>(ish_mode_info(mode).text_length));
      check(ish_decode_line(mode, reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), out));
      check(std::memcmp(out, bytes, static_cast<std::size_t>(l)) == 0);
    }
  }
  std::array<std::uint8_t, ISH_HEADER_BYTES> payload;
  if (ish_decode_header_line(data, length, &payload)) ish_parse_header(payload);
}

// repairable: only lines the parity lines can stand in for were lost, so
// the file must come out.
void read_text(const std::string& text, const std::string* original, bool repairable) {
  testing::RecordingWriter writer(1 << 20);
  MemoryArchiveInput input(text);
  read_ish(input, "C:\\FUZZ.ISH", writer);
  bool decoded = false;
  for (const testing::RecordedMember& member : writer.members) {
    if (!member.ended || member.outcome != OUTCOME_OK) continue;
    check(member.info.size.has_value() && member.data.size() == *member.info.size);
    if (original != nullptr && member.info.stored_name == "F.BIN") {
      check(member.data == *original);
      decoded = true;
    }
  }
  if (repairable) check(decoded && writer.members.size() == 1 && writer.problems.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  decode_every_mode(data + 1, size - 1);
  if (data[0] & 0x80) {
    read_text(std::string(reinterpret_cast<const char*>(data + 1), size - 1), nullptr, false);
    return 0;
  }
  if (size < 5) return 0;
  IshMode mode = static_cast<IshMode>(data[0] & 3);
  Steer steer{static_cast<std::uint32_t>(data[1] | data[2] << 8 | data[3] << 16)};
  int damages = data[4] & 15;
  std::string file(reinterpret_cast<const char*>(data + 5), size - 5);
  testing::IshEncodeOptions options;
  options.mode = mode;
  options.name = "F.BIN";
  options.jis7_header = (data[0] & 4) != 0;
  if (data[0] & 8) options.volume_size = 58;  // a set of small volumes
  std::vector<testing::IshText> texts = testing::ish_encode(file, options);
  std::vector<testing::IshLine> lines;
  for (std::size_t v = texts.size(); v-- > 0;)  // volumes in reverse order
    for (testing::IshLine& line : texts[v].lines) lines.push_back(line);
  // Removing text lines, and at most two data lines of a block, is
  // always repaired (for a single file, whose blocks are told apart).
  bool repairable = options.volume_size == 0 && file.size() <= (1u << 20);
  std::vector<int> lost_per_block(lines.size() + 1, 0);
  for (int i = 0; i < damages && !lines.empty(); ++i) {
    std::size_t at = steer.below(static_cast<std::uint32_t>(lines.size()));
    const int kind = static_cast<int>(steer.below(6));
    if (kind != 0 || lines[at].kind == testing::IshLine::HEADER) repairable = false;
    if (kind == 0 && lines[at].kind == testing::IshLine::DATA &&
        ++lost_per_block[static_cast<std::size_t>(lines[at].block)] > 2)
      repairable = false;
    switch (kind) {
      case 0: lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(at)); break;
      case 1: lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), lines[at]); break;
      case 2:
        if (at + 1 < lines.size()) std::swap(lines[at], lines[at + 1]);
        break;
      case 3:
        if (!lines[at].text.empty())
          lines[at].text[steer.below(static_cast<std::uint32_t>(lines[at].text.size()))] =
              static_cast<char>(steer.next());
        break;
      case 4: lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), testing::IshLine{testing::IshLine::TITLE, 0, 0, "noise"}); break;
      default: lines[at].text.resize(steer.below(static_cast<std::uint32_t>(lines[at].text.size() + 1))); break;
    }
  }
  testing::IshText damaged;
  damaged.lines = lines;
  read_text(damaged.join(steer.below(2) ? "\r\n" : "\n"), &file, repairable);
  return 0;
}
