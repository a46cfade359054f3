#include "unsfx/unsfx_probe.h"

#include <cstring>
#include <optional>

#include "base/little_endian.h"
#include "platform/dos.h"
#include "unsfx/exe_image.h"

namespace koldar {

namespace {

using little_endian::get16;
using little_endian::get32;
using little_endian::put16;
using little_endian::put32;

// Fills as much of the buffer as the file still holds. The host layer may
// hand over less than asked before the end, so keep reading until a read
// brings nothing; a read error counts as the end of the data.
std::size_t read_some(int handle, void* buffer, std::size_t count) {
  auto* out = static_cast<unsigned char*>(buffer);
  std::size_t total = 0;
  while (total < count) {
    std::size_t done = 0;
    if (dos()->read(handle, out + total, count - total, &done) != DOSERR_NONE || done == 0) break;
    total += done;
  }
  return total;
}

bool write_all(int handle, const void* buffer, std::size_t count) {
  if (count == 0) return true;
  std::size_t done = 0;
  return dos()->write(handle, buffer, count, &done) == DOSERR_NONE && done == count;
}

bool seek_to(int handle, std::int64_t offset) {
  std::int64_t position = 0;
  return dos()->seek(handle, offset, DOS_SEEK_SET, &position) == DOSERR_NONE;
}

bool seek_by(int handle, std::int64_t delta) {
  std::int64_t position = 0;
  return dos()->seek(handle, delta, DOS_SEEK_CUR, &position) == DOSERR_NONE;
}

std::optional<std::int64_t> tell(int handle) {
  std::int64_t position = 0;
  if (dos()->seek(handle, 0, DOS_SEEK_CUR, &position) != DOSERR_NONE) return std::nullopt;
  return position;
}

bool starts_with_sig(const unsigned char* p, std::size_t n, unsigned char kind_hi, unsigned char kind_lo) {
  return n >= 4 && p[0] == 'P' && p[1] == 'K' && p[2] == kind_hi && p[3] == kind_lo;
}

// Self-extractors made with "zip -A" or by ZIP2EXE hold offsets counted
// from the start of the whole file; those must lose the base. An archive
// simply appended to a stub already counts from its own start, and
// subtracting the base there would wrap the fields into nonsense, so the
// first offset seen decides which kind this is.
struct ZipRebase {
  std::uint32_t base = 0;
  std::optional<bool> file_relative;

  std::uint32_t apply(std::uint32_t field) {
    if (!file_relative) file_relative = field >= base;
    return (*file_relative && field >= base) ? field - base : field;
  }
};

// One in-line remark of a PAK self-extractor (FE, length, text), turned into
// a remark record of the table. No remark leaves the source where it was.
UnsfxResult read_remark(UnsfxContext& ctx, std::uint16_t member) {
  unsigned char two[2];
  std::size_t n = read_some(ctx.source, two, 2);
  if (n < 2 || two[0] != 0xFE) {
    // A lone FE at the very end is caught by the header read that follows.
    if (n > 0 && !seek_by(ctx.source, -std::int64_t(n))) return UNSFX_NOT_SFX;
    return UNSFX_DONE;
  }
  std::size_t length = two[1];
  unsigned char text[255];
  if (read_some(ctx.source, text, length) < length) return UNSFX_NOT_SFX;
  if (ctx.remarks_used + length + 8 > UNSFX_REMARK_TABLE_SIZE) return UNSFX_NO_MEMORY;
  unsigned char* record = ctx.remarks.data() + ctx.remarks_used;
  record[0] = 0xFE;
  record[1] = 0x01;
  put16(record + 2, member);
  put32(record + 4, static_cast<std::uint32_t>(length));
  std::memcpy(record + 8, text, length);
  ctx.remarks_used += length + 8;
  return UNSFX_DONE;
}

bool lharc_header_at(const unsigned char* buffer, std::size_t n, std::size_t i) {
  const unsigned char* p = buffer + i;
  if (p[2] != '-' || p[3] != 'l' || p[6] != '-' || (p[4] != 'h' && p[4] != 'z')) return false;
  std::size_t size = p[0];
  if (size == 0 || i + 2 + size > n) return false;
  unsigned sum = 0;
  for (std::size_t j = 0; j < size; ++j) sum += p[2 + j];
  return (sum & 0xFF) == p[1];
}

constexpr unsigned char LDIFF_MARK[7] = {'L', 'D', 'I', 'F', 'F', '>', 0};

}  // namespace

std::uint32_t mz_image_end(const unsigned char header[6]) {
  if (header[0] != 'M' || header[1] != 'Z') return 0;
  std::uint32_t last_page = get16(header + 2);
  std::uint32_t pages = get16(header + 4);
  if (last_page == 0) return pages * 512;
  // No pages but a partial last page describes no image; there is nothing
  // to look behind.
  if (pages == 0) return 0;
  return (pages - 1) * 512 + last_page;
}

namespace {

// After a copy that moved less than asked: the end of the source is the
// normal end, anything short of it a write that did not go through.
bool source_at_end(int source) {
  std::int64_t position = 0;
  std::int64_t size = 0;
  if (dos()->seek(source, 0, DOS_SEEK_CUR, &position) != DOSERR_NONE ||
      dos()->seek(source, 0, DOS_SEEK_END, &size) != DOSERR_NONE ||
      dos()->seek(source, position, DOS_SEEK_SET, nullptr) != DOSERR_NONE) {
    return false;
  }
  return position >= size;
}

}  // namespace

// The archive data are copied by the host where it can (in the kernel),
// so a conversion costs what a plain copy costs; the 16 KiB buffer stays
// the only memory the conversion holds.
UnsfxResult copy_bytes(UnsfxContext& ctx, std::uint64_t count) {
  std::uint64_t moved = 0;
  if (dos()->copy_data(ctx.source, ctx.output, count, &moved) != DOSERR_NONE) return UNSFX_WRITE_ERROR;
  if (moved < count && !source_at_end(ctx.source)) return UNSFX_WRITE_ERROR;
  return UNSFX_DONE;
}

UnsfxResult copy_rest(UnsfxContext& ctx) {
  for (;;) {
    std::uint64_t moved = 0;
    if (dos()->copy_data(ctx.source, ctx.output, std::uint64_t(1) << 30, &moved) != DOSERR_NONE) {
      return UNSFX_WRITE_ERROR;
    }
    if (moved == 0) return source_at_end(ctx.source) ? UNSFX_DONE : UNSFX_WRITE_ERROR;
  }
}

std::ptrdiff_t unsfx_zip_start(const unsigned char* window, std::size_t n) {
  for (std::size_t p = 0; p + 4 <= n; ++p)
    if (starts_with_sig(window + p, n - p, 3, 4)) return static_cast<std::ptrdiff_t>(p);
  return -1;
}

std::ptrdiff_t unsfx_arc_start(const unsigned char* window, std::size_t n) {
  if (n <= 1) return -1;
  if (window[0] != 0x1A) return 0;
  std::size_t run = 0;
  while (run < n && window[run] == 0x1A) ++run;
  if (run == n) return -1;
  return static_cast<std::ptrdiff_t>(run) - 1;
}

UnsfxResult unsfx_probe_zip(UnsfxContext& ctx, std::uint32_t image_end) {
  unsigned char window[UNSFX_ZIP_WINDOW];
  std::size_t n = read_some(ctx.source, window, sizeof window);
  std::ptrdiff_t p = unsfx_zip_start(window, n);
  if (p < 0) return UNSFX_NOT_SFX;
  ZipRebase rebase;
  rebase.base = image_end + static_cast<std::uint32_t>(p);
  if (!seek_to(ctx.source, rebase.base)) return UNSFX_NOT_SFX;
  ctx.extension = ".zip";
  if (ctx.check_only) return UNSFX_DONE;

  unsigned char record[46];
  n = read_some(ctx.source, record, 30);
  if (n < 4) return UNSFX_NOT_SFX;
  while (starts_with_sig(record, n, 3, 4)) {
    // A header cut off by the end of the file leaves its sizes unknown.
    if (n < 30) return UNSFX_NOT_SFX;
    if (!write_all(ctx.output, record, 30)) return UNSFX_WRITE_ERROR;
    std::uint64_t skip = std::uint64_t(get32(record + 18)) + get16(record + 26) + get16(record + 28);
    if (copy_bytes(ctx, skip) != UNSFX_DONE) return UNSFX_WRITE_ERROR;
    n = read_some(ctx.source, record, 30);
  }

  if (!seek_by(ctx.source, -std::int64_t(n))) return UNSFX_NOT_SFX;
  n = read_some(ctx.source, record, 46);
  if (n < 4) return UNSFX_NOT_SFX;
  while (starts_with_sig(record, n, 1, 2)) {
    if (n < 46) return UNSFX_NOT_SFX;
    put32(record + 42, rebase.apply(get32(record + 42)));
    if (!write_all(ctx.output, record, 46)) return UNSFX_WRITE_ERROR;
    std::uint64_t skip = std::uint64_t(get16(record + 28)) + get16(record + 30) + get16(record + 32);
    if (copy_bytes(ctx, skip) != UNSFX_DONE) return UNSFX_WRITE_ERROR;
    n = read_some(ctx.source, record, 46);
  }

  if (!seek_by(ctx.source, -std::int64_t(n))) return UNSFX_NOT_SFX;
  n = read_some(ctx.source, record, 22);
  if (n < 22 || !starts_with_sig(record, n, 5, 6)) return UNSFX_NOT_SFX;
  put32(record + 16, rebase.apply(get32(record + 16)));
  if (!write_all(ctx.output, record, 22)) return UNSFX_WRITE_ERROR;
  return copy_bytes(ctx, get16(record + 20));
}

UnsfxResult unsfx_probe_arc(UnsfxContext& ctx, std::uint32_t image_end) {
  ctx.remarks_used = 0;
  std::size_t n = read_some(ctx.source, ctx.buffer.data(), UNSFX_ARC_WINDOW);
  std::ptrdiff_t skip = unsfx_arc_start(ctx.buffer.data(), n);
  if (skip < 0) return UNSFX_NOT_SFX;
  if (!seek_to(ctx.source, std::int64_t(image_end) + skip)) return UNSFX_NOT_SFX;

  UnsfxResult rc = read_remark(ctx, 0);
  if (rc != UNSFX_DONE) return rc;
  bool pak = false;
  unsigned char header[UNSFX_ARC_HEADER_SIZE];
  std::optional<std::int64_t> end_marker;
  for (std::uint32_t member = 1;; ++member) {
    rc = read_remark(ctx, static_cast<std::uint16_t>(member));
    if (rc != UNSFX_DONE) return rc;
    end_marker = tell(ctx.source);
    n = read_some(ctx.source, header, sizeof header);
    if (n <= 1 || header[0] != 0x1A) return UNSFX_NOT_SFX;
    if (header[1] == 0x0A) pak = true;
    if (header[1] == 0x00) {
      // A chain that ends before its first member is no archive: a plain
      // program whose image happens to be followed by 1A 00.
      if (member == 1) return UNSFX_NOT_SFX;
      break;
    }
    if (n < sizeof header) return UNSFX_NOT_SFX;
    std::uint32_t packed = get32(header + 15);
    if (ctx.check_only) {
      if (!seek_by(ctx.source, packed)) return UNSFX_NOT_SFX;
      continue;
    }
    if (!write_all(ctx.output, header, sizeof header)) return UNSFX_WRITE_ERROR;
    if (copy_bytes(ctx, packed) != UNSFX_DONE) return UNSFX_WRITE_ERROR;
  }

  if (ctx.remarks_used > 0) pak = true;
  ctx.extension = pak ? ".pak" : ".arc";
  if (ctx.check_only) return UNSFX_DONE;
  static constexpr unsigned char END[2] = {0x1A, 0x00};
  static constexpr unsigned char RECORDS_END[2] = {0xFE, 0x00};
  if (!write_all(ctx.output, END, 2)) return UNSFX_WRITE_ERROR;
  if (!pak) return UNSFX_DONE;
  if (!write_all(ctx.output, ctx.remarks.data(), ctx.remarks_used)) return UNSFX_WRITE_ERROR;
  if (!write_all(ctx.output, RECORDS_END, 2)) return UNSFX_WRITE_ERROR;
  // Whatever follows the end marker is kept from the byte right after it:
  // the header-sized read at the marker took up to 27 of those bytes.
  if (!end_marker || !seek_to(ctx.source, *end_marker + 2)) return UNSFX_WRITE_ERROR;
  return copy_rest(ctx);
}

std::size_t lharc_header_search(const unsigned char* buffer, std::size_t n) {
  for (std::size_t i = 0; i + 6 < n; ++i)
    if (lharc_header_at(buffer, n, i)) return i;
  return n;
}

UnsfxResult unsfx_probe_lharc(UnsfxContext& ctx) {
  std::size_t n = read_some(ctx.source, ctx.buffer.data(), ctx.buffer.size());
  if (n < 7) return UNSFX_NOT_SFX;
  std::size_t i = lharc_header_search(ctx.buffer.data(), n);
  if (i >= n) return UNSFX_NOT_SFX;
  ctx.extension = ctx.buffer[i + 4] == 'z' ? ".lzs" : ".lzh";
  if (ctx.check_only) return UNSFX_DONE;
  if (!write_all(ctx.output, ctx.buffer.data() + i, n - i)) return UNSFX_WRITE_ERROR;
  return copy_rest(ctx);
}

UnsfxResult unsfx_probe_ldiff(UnsfxContext& ctx) {
  std::size_t n = read_some(ctx.source, ctx.buffer.data(), ctx.buffer.size());
  if (n < 7) return UNSFX_NOT_SFX;
  std::size_t i = 0;
  while (i + 6 < n && std::memcmp(ctx.buffer.data() + i, LDIFF_MARK, sizeof LDIFF_MARK) != 0) ++i;
  if (i + 6 >= n) return UNSFX_NOT_SFX;
  ctx.extension = ".lzd";
  if (ctx.check_only) return UNSFX_DONE;
  if (!write_all(ctx.output, ctx.buffer.data() + i + 7, n - i - 7)) return UNSFX_WRITE_ERROR;
  return copy_rest(ctx);
}

namespace {

// The source as the image and overlay readers see it.
class SourceBytes : public ExeBytes {
 public:
  explicit SourceBytes(int handle) : handle_(handle) {}
  std::uint64_t size() override {
    std::int64_t end = 0;
    if (dos()->seek(handle_, 0, DOS_SEEK_END, &end) != DOSERR_NONE || end < 0) return 0;
    return static_cast<std::uint64_t>(end);
  }
  bool read(std::uint64_t offset, void* buffer, std::size_t count) override {
    return offset <= std::uint64_t(INT64_MAX) && seek_to(handle_, std::int64_t(offset)) &&
           read_some(handle_, buffer, count) == count;
  }

 private:
  int handle_;
};

bool rewind_both(UnsfxContext& ctx, std::int64_t source_offset) {
  if (!seek_to(ctx.source, source_offset)) return false;
  return ctx.check_only || seek_to(ctx.output, 0);
}

// An earlier probe may have written more than the archive that was finally
// recognised; cut the output back so nothing of that attempt remains.
UnsfxResult finish(UnsfxContext& ctx, UnsfxResult rc) {
  if (rc != UNSFX_DONE) ctx.extension = "";
  if (rc != UNSFX_DONE || ctx.check_only) return rc;
  std::size_t done = 0;
  return dos()->write(ctx.output, ctx.buffer.data(), 0, &done) == DOSERR_NONE ? rc : UNSFX_WRITE_ERROR;
}

}  // namespace

UnsfxResult unsfx_probe_overlay(UnsfxContext& ctx, std::uint64_t overlay) {
  if (overlay <= UINT32_MAX && rewind_both(ctx, std::int64_t(overlay))) {
    UnsfxResult rc = unsfx_probe_zip(ctx, static_cast<std::uint32_t>(overlay));
    if (rc != UNSFX_NOT_SFX) return rc;
  }
  SourceBytes source(ctx.source);
  LzhSpan span;
  unsigned char method[7];
  if (!overlay_lzh(source, overlay, &span) || !source.read(span.start, method, sizeof method)) return UNSFX_NOT_SFX;
  ctx.extension = method[4] == 'z' ? ".lzs" : ".lzh";
  if (ctx.check_only) return UNSFX_DONE;
  if (!rewind_both(ctx, std::int64_t(span.start))) return UNSFX_WRITE_ERROR;
  return copy_bytes(ctx, span.end - span.start);
}

UnsfxResult unsfx_probe(UnsfxContext& ctx) {
  ctx.remarks_used = 0;
  ctx.extension = "";
  unsigned char head[6];
  if (!rewind_both(ctx, 0)) return UNSFX_NOT_SFX;
  if (read_some(ctx.source, head, sizeof head) < sizeof head) return UNSFX_NOT_SFX;

  if (head[0] == 'M' && head[1] == 'Z') {
    SourceBytes source(ctx.source);
    ExeImage image = exe_image(source);
    if (image.kind != EXE_NONE && image.end < source.size()) {
      UnsfxResult rc = unsfx_probe_overlay(ctx, image.end);
      if (rc != UNSFX_NOT_SFX) return finish(ctx, rc);
    }
  }

  std::uint32_t image_end = mz_image_end(head);
  unsigned char probe_byte = 0;
  if (image_end != 0 && seek_to(ctx.source, image_end) && read_some(ctx.source, &probe_byte, 1) == 1) {
    UnsfxResult rc = UNSFX_NOT_SFX;
    if (rewind_both(ctx, image_end)) rc = unsfx_probe_zip(ctx, image_end);
    if (rc != UNSFX_NOT_SFX) return finish(ctx, rc);
    if (rewind_both(ctx, image_end)) rc = unsfx_probe_arc(ctx, image_end);
    if (rc != UNSFX_NOT_SFX) return finish(ctx, rc);
  }
  if (!rewind_both(ctx, 0)) return finish(ctx, UNSFX_NOT_SFX);
  UnsfxResult rc = unsfx_probe_lharc(ctx);
  if (rc != UNSFX_NOT_SFX) return finish(ctx, rc);
  if (!rewind_both(ctx, 0)) return finish(ctx, UNSFX_NOT_SFX);
  return finish(ctx, unsfx_probe_ldiff(ctx));
}

}  // namespace koldar
