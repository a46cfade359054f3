#include "unsfx/exe_image.h"

#include <gtest/gtest.h>

#include <string>

#include "unsfx/exe_test_util.h"
#include "unsfx/unsfx_test_util.h"

namespace koldar {
namespace {

using namespace exe_test;
using unsfx_test::le16;
using unsfx_test::le32;

ExeImage image_of(const std::string& bytes) {
  StringBytes file(bytes);
  return exe_image(file);
}

std::string cut(std::string bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

TEST(ExeImage, WhereEachKindOfImageEnds) {
  PeSpec bss;
  bss.sections.push_back({0x7FFFFFF0, 0});  // no raw data: takes no room in the file
  PeSpec big_headers;
  big_headers.headers_size = 0x1000;
  PeSpec pe32_plus;
  pe32_plus.magic = 0x020B;
  PeSpec no_sections;
  no_sections.sections.clear();
  PeSpec rom;
  rom.magic = 0x0107;
  PeSpec far_lfanew;
  far_lfanew.lfanew = 0x10000;
  NeSpec os2;
  os2.target = 1;  // OS/2 keeps its resources in segments
  os2.resources.clear();
  NeSpec whole_segment;
  whole_segment.segments = {{0x20, 0}};  // a length of 0 is 64 KiB
  whole_segment.resources.clear();
  NeSpec sectors_of_512;
  sectors_of_512.shift = 0;
  sectors_of_512.segments = {{2, 0x10}};
  sectors_of_512.resources.clear();
  NeSpec names;
  names.names_offset = 0x900;
  names.names_length = 0x20;
  NeSpec far_relocations;
  far_relocations.segments = {{0x20, 0x100, 0xFFF0}};
  LxSpec big_endian;
  big_endian.big_endian = true;
  LxSpec lx_names;
  lx_names.names_offset = 0x2000;
  lx_names.names_length = 0x10;
  LxSpec compressed;
  compressed.pages = {{0x800, 0x100, 5}, {0x2000, 0x100, 2}};  // 2: an invalid page holds nothing

  std::string pe = pe_file(PeSpec{});
  std::string ne = ne_file(NeSpec{});
  std::string lx = lx_file(LxSpec{});
  struct Row {
    const char* name;
    std::string bytes;
    ExeKind kind;
    std::uint64_t end;
  } rows[] = {
      {"PE", pe + "overlay", EXE_PE, 0x800},
      {"PE without overlay", pe, EXE_PE, 0x800},
      {"PE section without raw data", pe_file(bss), EXE_PE, 0x800},
      {"PE headers beyond the sections", pe_file(big_headers), EXE_PE, 0x1000},
      {"PE32+", pe_file(pe32_plus), EXE_PE, 0x800},
      {"PE cut inside a section", cut(pe, 0x7FF), EXE_NONE, 0},
      {"PE cut inside its section table", cut(pe, 0x180), EXE_NONE, 0},
      {"PE without sections", pe_file(no_sections), EXE_NONE, 0},
      {"PE of another magic", pe_file(rom), EXE_NONE, 0},
      {"new header beyond the file", cut(pe_file(far_lfanew), 0x8000), EXE_NONE, 0},
      {"new header inside the MZ header", mz_header(0x3C) + pe.substr(0x40), EXE_NONE, 0},
      {"NE", ne + "overlay", EXE_NE, 0x700},
      {"NE of OS/2", ne_file(os2), EXE_NE, 0x49A},
      {"NE segment of 64 KiB", ne_file(whole_segment), EXE_NE, 0x10200},
      {"NE shift 0 is 512-byte sectors", ne_file(sectors_of_512), EXE_NE, 0x410},
      {"NE non-resident names", ne_file(names), EXE_NE, 0x920},
      {"NE cut inside a resource", cut(ne, 0x6FF), EXE_NONE, 0},
      {"NE relocations beyond the file", cut(ne_file(far_relocations), 0x400), EXE_NONE, 0},
      {"LX", lx + "overlay", EXE_LX, 0x1C00},
      {"LX compressed page", lx_file(compressed), EXE_LX, 0x2500},
      {"LX non-resident names", lx_file(lx_names), EXE_LX, 0x2010},
      {"LX cut inside a page", cut(lx, 0x1BFF), EXE_NONE, 0},
      {"LX big-endian", lx_file(big_endian), EXE_NONE, 0},
      {"MS-DOS program", unsfx_test::mz_stub(1636), EXE_NONE, 0},
      {"no MZ", "ZM" + pe.substr(2), EXE_NONE, 0},
      {"unknown new header", mz_header(0x80) + "XY" + std::string(200, '\0'), EXE_NONE, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ExeImage image = image_of(row.bytes);
    EXPECT_EQ(image.kind, row.kind);
    EXPECT_EQ(image.end, row.end);
  }
}

TEST(ExeImage, TheCorpusPrograms) {
  KOLDAR_REQUIRE_CORPUS();
  struct Row {
    const char* file;
    ExeKind kind;
    std::uint64_t end;
  } rows[] = {
      {"lhasa/lhmelt_16536/sfx_winsfx_213.exe", EXE_NE, 14970},
      {"lhasa/lhmelt_16536/sfx_winsfx32_213.exe", EXE_PE, 31744},
      {"lhasa/explzh_723/declha_sfx_ansi.exe", EXE_PE, 35840},
      {"lhasa/lh2_222/sfx.exe", EXE_NE, 22961},
      {"libarchive/test_read_format_rar_sfx.exe", EXE_PE, 98816},
      {"libarchive/test_read_format_7zip_sfx_boundary_pe.exe", EXE_NONE, 0},  // no optional header magic
      {"lhasa/lha213/sfx.exe", EXE_NONE, 0},
      {"lhasa/lha255e/sfx.exe", EXE_NONE, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    ExeImage image = image_of(unsfx_test::read_host(unsfx_test::corpus(row.file)));
    EXPECT_EQ(image.kind, row.kind);
    EXPECT_EQ(image.end, row.end);
  }
}

// A level 1 member (no extended headers) and a level 2 member with its
// name in extended header 0x01; os9_short declares the level 2 header two
// bytes short, as OS-9/68k LHa does.
std::string level1(const std::string& name, const std::string& data) {
  std::string body = "-lh0-" + le32(std::uint32_t(data.size())) + le32(std::uint32_t(data.size())) + le16(0) +
                     le16(0x21) + '\x20' + '\x01' + char(name.size()) + name + le16(0) + 'M' + le16(0);
  unsigned sum = 0;
  for (unsigned char c : body) sum += c;
  return std::string{char(body.size()), char(sum & 0xFF)} + body + data;
}

std::string level2(const std::string& name, const std::string& data, char os = 'M', bool os9_short = false) {
  std::string h = le16(0) + "-lh0-" + le32(std::uint32_t(data.size())) + le32(std::uint32_t(data.size())) +
                  le32(978350400) + '\x20' + '\x02' + le16(0) + os + le16(std::uint16_t(name.size() + 3)) + '\x01' +
                  name + le16(0);
  std::size_t declared = h.size() - (os9_short ? 2 : 0);
  put16(h, 0, static_cast<std::uint32_t>(declared));
  return h + data;
}

TEST(OverlayLzh, WhereTheArchiveOfAnOverlayBeginsAndEnds) {
  const std::string pe = pe_file(PeSpec{});
  const std::uint64_t overlay = pe.size();
  const std::string l0 = unsfx_test::lzh_member("-lh0-", "A.TXT", "first") + '\0';
  const std::string l1 = level1("B.TXT", "second") + '\0';
  const std::string l2 = level2("c.txt", "third") + level2("d.txt", "fourth") + '\0';
  const std::string os9 = level2("os9", "from OS-9", 'K', true) + level2("more", "too", 'K', true) + '\0';
  const std::string block = "DECLHA3" + std::string(505, '\0');
  std::string stray = unsfx_test::lzh_member("-lhd-", "", "");
  stray.replace(7, 4, le32(0x7FFFFFFF));  // a header-like string whose chain leads nowhere
  unsigned sum = 0;
  for (std::size_t i = 2; i < stray.size(); ++i) sum += static_cast<unsigned char>(stray[i]);
  stray[1] = char(sum & 0xFF);
  std::string damaged = l0.substr(0, l0.size() - 1) + "garbage that is no header";
  std::string os9_as_dos = os9;
  os9_as_dos[23] = 'M';  // only OS-9/68k LHa writes headers two bytes short
  struct Row {
    const char* name;
    std::string overlay;
    bool found;
    std::uint64_t start, end;  // from the overlay's start
  } rows[] = {
      {"level 0 at the start", l0, true, 0, l0.size()},
      {"a signature after the end byte", l0 + "SIGNATURE", true, 0, l0.size()},
      {"level 2 at the start", l2, true, 0, l2.size()},
      {"OS-9 headers two bytes short", os9, true, 0, os9.size()},
      {"short headers of another system", os9_as_dos, false, 0, 0},
      {"level 1 after a block of the self-extractor", block + l1, true, block.size(), block.size() + l1.size()},
      {"a stray header first", block + stray + l1, true, block.size() + stray.size(),
       block.size() + stray.size() + l1.size()},
      {"level 2 after a block", block + l2, false, 0, 0},
      {"past the window", std::string(UNSFX_OVERLAY_WINDOW, 'x') + l0, false, 0, 0},
      {"damaged after a sound first header", damaged, true, 0, damaged.size()},
      {"damaged after a block", block + damaged, false, 0, 0},
      {"no end byte", l0.substr(0, l0.size() - 1), true, 0, l0.size() - 1},
      {"nothing", "not an archive", false, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string bytes = pe + row.overlay;
    StringBytes file(bytes);
    LzhSpan span;
    ASSERT_EQ(overlay_lzh(file, overlay, &span), row.found);
    if (!row.found) continue;
    EXPECT_EQ(span.start - overlay, row.start);
    EXPECT_EQ(span.end - overlay, row.end);
  }
  StringBytes whole(pe);
  LzhSpan span;
  EXPECT_FALSE(overlay_lzh(whole, pe.size(), &span));
}

}  // namespace
}  // namespace koldar
