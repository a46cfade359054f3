#include "expand/ish/testing/encoder.h"

#include <cstring>

#include "expand/codec/codec.h"

namespace koldar::testing {

namespace {

namespace A = ish_alphabet;

// The bits of a line, least significant first; zeros past its end.
class BitTaker {
 public:
  BitTaker(const std::uint8_t* bytes, int count) : bytes_(bytes), count_(count) {}
  std::uint32_t take(int bits) {
    std::uint32_t value = 0;
    for (int i = 0; i < bits; ++i, ++position_) {
      int byte = position_ / 8;
      if (byte < count_ && (bytes_[byte] >> (position_ % 8) & 1)) value |= 1u << i;
    }
    return value;
  }

 private:
  const std::uint8_t* bytes_;
  int count_;
  int position_ = 0;
};

std::string encode_jis7(const std::uint8_t* bytes) {
  BitTaker bits(bytes, 63);
  std::string text;
  for (int i = 0; i < 4; ++i) text += static_cast<char>(A::J7.bytes[bits.take(6)]);
  for (int i = 0; i < 37; ++i) {
    std::uint32_t v = bits.take(13);
    text += static_cast<char>(A::J7.bytes[v / 91]);
    text += static_cast<char>(A::J7.bytes[v % 91]);
  }
  return text;
}

std::string encode_jis8(const std::uint8_t* bytes) {
  BitTaker bits(bytes, 69);
  std::string text;
  for (int i = 0; i < 79; ++i) text += static_cast<char>(A::J8.bytes[bits.take(7)]);
  return text;
}

std::string encode_sjis(const std::uint8_t* bytes) {
  BitTaker bits(bytes, 73);
  std::string text;
  text += static_cast<char>(A::J8.bytes[bits.take(7)]);
  bool trail = false;
  auto put = [&](std::uint32_t value) {
    std::uint8_t c = trail ? A::SJ2.bytes[value] : A::SJ1.bytes[value];
    trail = !trail && ish_is_lead(c);
    text += static_cast<char>(c);
  };
  for (int i = 0; i < 38; ++i) {
    std::uint32_t v = bits.take(15);
    put(v / 182);
    put(v % 182);
  }
  std::uint32_t last = bits.take(7);
  if (trail) {
    text += static_cast<char>(A::SJ2.bytes[last]);
  } else {
    std::uint8_t c = A::SJ1.bytes[last];
    if (ish_is_lead(c)) c = static_cast<std::uint8_t>(c + 0x40);  // never end on a lead byte
    text += static_cast<char>(c);
  }
  return text;
}

std::string encode_nonkana(const std::uint8_t* bytes) {
  BitTaker bits(bytes, 69);
  std::string text;
  text += static_cast<char>(A::J7.bytes[bits.take(8)]);
  int m = 75;
  while (m >= 0) {
    std::uint32_t v = bits.take(14);
    if (v < 11193) {
      std::uint32_t c1 = v / 123, c2 = v % 123;
      text += static_cast<char>(A::NJX.bytes[c1]);
      text += static_cast<char>(A::NJX.bytes[c2]);
      m -= 2;
      if (c2 >= 91) {
        text += static_cast<char>(A::SJ2.bytes[bits.take(7)]);
        m -= 1;
      }
    } else {
      std::uint32_t w = v - 11193;
      text += static_cast<char>(A::NJX.bytes[91 + w / 182]);
      text += static_cast<char>(A::SJ2.bytes[w % 182]);
      m -= 2;
    }
  }
  if (m == -2) {
    text += static_cast<char>(A::J7.bytes[bits.take(6)]);
  } else if (m == -1) {
    std::uint32_t v = bits.take(13);
    text += static_cast<char>(A::J7.bytes[v / 91]);
    text += static_cast<char>(A::J7.bytes[v % 91]);
  }
  return text;
}

void put_le(std::uint8_t* p, std::uint64_t value, int count) {
  for (int i = 0; i < count; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint16_t file_crc(std::string_view data) {
  return static_cast<std::uint16_t>(
      ~ish_crc16(ISH_CRC_INIT, reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

// The data and parity lines of one stream, decoded.
std::vector<std::vector<std::uint8_t>> stream_lines(std::string_view part, int l, std::vector<IshLine>* tags) {
  const int n = l - 2, d = l - 3;
  std::string stream(part);
  std::uint16_t crc = file_crc(part);
  stream += static_cast<char>(crc >> 8);
  stream += static_cast<char>(crc & 0xFF);
  std::size_t total_lines = (stream.size() + d - 1) / d;
  stream.resize(total_lines * d, '\0');
  std::vector<std::vector<std::uint8_t>> out;
  std::size_t blocks = (total_lines + d - 1) / d;
  for (std::size_t b = 0; b < blocks; ++b) {
    int data_lines = static_cast<int>(std::min<std::size_t>(d, total_lines - b * d));
    // The square of rows 1..n, columns 0..n-1; rows a short block does
    // not send count as their number and zeros.
    std::vector<std::vector<std::uint8_t>> square(n + 1, std::vector<std::uint8_t>(n, 0));
    for (int r = 1; r <= d; ++r) {
      square[r][0] = static_cast<std::uint8_t>(r);
      if (r <= data_lines)
        std::memcpy(square[r].data() + 1, stream.data() + (b * d + r - 1) * d, static_cast<std::size_t>(d));
    }
    square[n][0] = static_cast<std::uint8_t>(n);
    for (int c = 1; c < n; ++c) {
      std::uint8_t sum = 0;
      for (int r = 1; r <= d; ++r) sum = static_cast<std::uint8_t>(sum + square[r][c]);
      square[n][c] = static_cast<std::uint8_t>(-sum);
    }
    std::vector<std::uint8_t> diagonal(l, 0);
    diagonal[0] = static_cast<std::uint8_t>(l);
    for (int t = 0; t < n - 1; ++t) {
      std::uint8_t sum = 0;
      for (int r = 1; r <= n; ++r) sum = static_cast<std::uint8_t>(sum + square[r][(t + r - 1) % n]);
      diagonal[t + 1] = static_cast<std::uint8_t>(-sum);
    }
    auto add = [&](const std::uint8_t* row, int number) {
      std::vector<std::uint8_t> line(l, 0);
      std::memcpy(line.data(), row, static_cast<std::size_t>(n));
      ish_seal_line(line.data(), l);
      out.push_back(line);
      IshLine tag;
      tag.kind = IshLine::DATA;
      tag.block = b;
      tag.number = number;
      tags->push_back(tag);
    };
    for (int r = 1; r <= data_lines; ++r) add(square[r].data(), r);
    add(square[n].data(), n);
    add(diagonal.data(), l);
  }
  return out;
}

// Remark lines: one at every 50th line while lines follow, and one at the
// end, each with the line's number and the count of the text's lines.
int lines_with_remarks(int content) {
  int position = 0;
  for (int i = 0; i < content; ++i) {
    if ((position + 1) % 50 == 0) ++position;
    ++position;
  }
  return position + 1;
}

}  // namespace

std::string IshText::join(std::string_view eol) const {
  std::string text;
  for (const IshLine& line : lines) {
    text += line.text;
    text += eol;
  }
  return text;
}

int IshText::find(std::uint64_t block, int number) const {
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i].kind == IshLine::DATA && lines[i].block == block && lines[i].number == number)
      return static_cast<int>(i);
  return -1;
}

std::string ish_encode_line(IshMode mode, const std::uint8_t* bytes) {
  switch (mode) {
    case ISH_JIS7: return encode_jis7(bytes);
    case ISH_JIS8: return encode_jis8(bytes);
    case ISH_SJIS: return encode_sjis(bytes);
    case ISH_NONKANA: return encode_nonkana(bytes);
  }
  return "";
}

void ish_seal_line(std::uint8_t* bytes, int line_bytes) {
  std::uint16_t crc = static_cast<std::uint16_t>(~ish_crc16(ISH_CRC_INIT, bytes, static_cast<std::size_t>(line_bytes - 2)));
  bytes[line_bytes - 2] = static_cast<std::uint8_t>(crc >> 8);
  bytes[line_bytes - 1] = static_cast<std::uint8_t>(crc & 0xFF);
}

std::vector<std::uint8_t> ish_header_bytes(const IshEncodeOptions& options, int line_bytes, std::uint8_t volume,
                                           std::uint32_t size, std::uint16_t file_crc16, std::uint32_t file_crc32,
                                           std::uint16_t volume_crc16) {
  const IshModeInfo& mode = ish_mode_info(options.mode);
  std::vector<std::uint8_t> h(line_bytes, 0);
  h[1] = volume;
  put_le(&h[2], size, 4);
  put_le(&h[6], static_cast<std::uint64_t>(mode.line_bytes), 2);
  put_le(&h[8], static_cast<std::uint64_t>(mode.line_bytes - 1), 2);
  h[10] = mode.byte;
  h[11] = mode.ibyte;
  // The name in the form of a file control block.
  std::string base = options.name, extension;
  std::size_t dot = base.rfind('.');
  if (dot != std::string::npos) {
    extension = base.substr(dot + 1);
    base.resize(dot);
  }
  for (int i = 0; i < 11; ++i) h[12 + i] = ' ';
  for (std::size_t i = 0; i < base.size() && i < 8; ++i) h[12 + i] = static_cast<std::uint8_t>(base[i]);
  for (std::size_t i = 0; i < extension.size() && i < 3; ++i) h[20 + i] = static_cast<std::uint8_t>(extension[i]);
  h[23] = 0;
  h[24] = options.os;
  h[25] = 1;
  h[26] = volume == 0 ? options.tstamp : 0x1F;
  put_le(&h[27], options.time, 4);
  put_le(&h[31], static_cast<std::uint32_t>(options.dtime) & 0xFFFFFF, 3);
  if (volume != 0) {
    h[34] = static_cast<std::uint8_t>(file_crc16 >> 8);
    h[35] = static_cast<std::uint8_t>(file_crc16 & 0xFF);
    put_le(&h[36], file_crc32, 4);
    put_le(&h[40], options.volume_size, 4);
    h[44] = static_cast<std::uint8_t>(volume_crc16 >> 8);
    h[45] = static_cast<std::uint8_t>(volume_crc16 & 0xFF);
  }
  ish_seal_line(h.data(), line_bytes);
  return h;
}

std::vector<IshText> ish_encode(std::string_view data, const IshEncodeOptions& options) {
  const IshModeInfo& mode = ish_mode_info(options.mode);
  const int l = mode.line_bytes;
  const IshMode header_mode = options.mode == ISH_JIS8 && !options.jis7_header ? ISH_JIS8 : ISH_JIS7;
  const int header_l = ish_mode_info(header_mode).line_bytes;
  const std::string title_name = options.title_name.empty() ? options.name : options.title_name;

  std::vector<std::string_view> parts;
  if (options.volume_size == 0) {
    parts.push_back(data);
  } else {
    for (std::size_t at = 0; at < data.size(); at += options.volume_size)
      parts.push_back(data.substr(at, options.volume_size));
  }
  const std::uint16_t whole_crc16 = file_crc(data);
  const std::uint32_t whole_crc32 =
      crc32_zip(0, reinterpret_cast<const std::uint8_t*>(data.data()), data.size());

  // Each volume's content lines first, to count the lines of the whole.
  std::vector<IshText> texts;
  std::vector<int> counts;
  int total = 0;
  for (std::size_t v = 0; v < parts.size(); ++v) {
    IshText text;
    std::uint8_t volume = options.volume_size == 0 ? 0 : static_cast<std::uint8_t>(v + 1);
    std::vector<std::uint8_t> header =
        ish_header_bytes(options, header_l, volume, static_cast<std::uint32_t>(data.size()), whole_crc16,
                         whole_crc32, file_crc(parts[v]));
    std::string header_text = ish_encode_line(header_mode, header.data());
    for (int i = 0; i < 3; ++i) text.lines.push_back(IshLine{IshLine::HEADER, 0, 0, header_text});
    std::vector<IshLine> tags;
    std::vector<std::vector<std::uint8_t>> lines = stream_lines(parts[v], l, &tags);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      tags[i].text = ish_encode_line(options.mode, lines[i].data());
      text.lines.push_back(tags[i]);
    }
    int content = static_cast<int>(text.lines.size()) + (options.volume_size == 0 ? 1 : 2);
    counts.push_back(lines_with_remarks(content));
    total += counts.back();
    texts.push_back(std::move(text));
  }
  for (std::size_t v = 0; v < texts.size(); ++v) {
    std::vector<IshLine> body = std::move(texts[v].lines);
    std::vector<IshLine> titled;
    titled.push_back(IshLine{IshLine::TITLE, 0, 0,
                             "<<< " + title_name + " for " + options.os_text + " ( use " + mode.name + " ish ) [ " +
                                 std::to_string(total) + " lines ] " + options.program_text + " >>>"});
    if (options.volume_size != 0)
      titled.push_back(IshLine{IshLine::TITLE, 0, 0,
                               "<<< Part " + std::to_string(v + 1) + "/" + std::to_string(parts.size()) + " [ " +
                                   std::to_string(counts[v]) + " lines ] >>>"});
    for (IshLine& line : body) titled.push_back(std::move(line));
    std::vector<IshLine> out;
    auto remark = [&](int position) {
      return IshLine{IshLine::REMARK, 0, 0,
                     "--- " + title_name + " (" + std::to_string(position) + "/" + std::to_string(counts[v]) +
                         ") ---"};
    };
    for (IshLine& line : titled) {
      if ((out.size() + 1) % 50 == 0) out.push_back(remark(static_cast<int>(out.size()) + 1));
      out.push_back(std::move(line));
    }
    out.push_back(remark(static_cast<int>(out.size()) + 1));
    texts[v].lines = std::move(out);
  }
  return texts;
}

std::string ish_encode_text(std::string_view data, const IshEncodeOptions& options) {
  return ish_encode(data, options).front().join();
}

}  // namespace koldar::testing
