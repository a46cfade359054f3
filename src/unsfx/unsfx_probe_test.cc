#include "unsfx/unsfx_probe.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "testing/temp_drives.h"
#include "unsfx/exe_test_util.h"
#include "unsfx/unsfx_test_util.h"

namespace koldar {
namespace {

using namespace unsfx_test;
using namespace std::string_literals;

struct ProbeOutcome {
  UnsfxResult rc = UNSFX_NOT_SFX;
  std::string extension;
  std::string output;
};

// Probes the bytes as a file on drive C:; in convert mode the plain archive
// goes to C:\OUT.BIN, which starts with stale bytes so that a missing cut
// back would show.
ProbeOutcome probe_bytes(testing::TempDrives& drives, const std::string& bytes, bool check_only) {
  drives.write_file('C', "in.bin", bytes);
  drives.write_file('C', "out.bin", std::string(bytes.size() + 100, 'S'));
  auto ctx = std::make_unique<UnsfxContext>();
  ctx->check_only = check_only;
  EXPECT_EQ(dos()->open("C:\\IN.BIN", DOS_OPEN_READ, &ctx->source), DOSERR_NONE);
  if (!check_only) {
    EXPECT_EQ(dos()->open("C:\\OUT.BIN", DOS_OPEN_WRITE, &ctx->output), DOSERR_NONE);
  }
  ProbeOutcome outcome;
  outcome.rc = unsfx_probe(*ctx);
  outcome.extension = ctx->extension;
  dos()->close(ctx->source);
  if (!check_only) dos()->close(ctx->output);
  outcome.output = drives.read_file('C', "out.bin");
  return outcome;
}

TEST(MzImageEnd, FromPagesAndLastPage) {
  struct Row {
    const char* bytes;
    std::uint32_t end;
  } rows[] = {
      {"MZ\x00\x00\x03\x00", 1536},   // whole pages
      {"MZ\x64\x00\x04\x00", 1636},   // (4 - 1) * 512 + 100
      {"MZ\xFF\xFF\xFF\xFF", 65534u * 512 + 65535},
      {"MZ\x05\x00\x00\x00", 0},      // a partial page of no pages
      {"ZM\x00\x00\x03\x00", 0},
      {"\xEB\x60\x00\x00\x03\x00", 0},
  };
  for (const Row& row : rows)
    EXPECT_EQ(mz_image_end(reinterpret_cast<const unsigned char*>(row.bytes)), row.end) << row.end;
}

TEST(ArchiveStarts, ZipAndArcAsTheProbesFindThem) {
  struct Row {
    std::string bytes;
    std::ptrdiff_t zip, arc;
  } rows[] = {
      {"PK\x03\x04", 0, 0},
      {"xxxPK\x03\x04", 3, 0},
      {"PK", -1, 0},                            // fewer than 4 bytes: no ZIP
      {"PK\x08\x08" "BGI Stroked", -1, 0},       // a Borland font behind a program
      {"PK\x07\x08PK\x03\x04", 4, 0},            // the local header, not the marker before it
      {"12345678901234PK\x03\x04", 14, 0},
      {"\x1A\x1A\x1A\x08" "A.TXT", -1, 2},     // the last 1A of the run
      {"\x1A\x1A", -1, -1},                     // nothing but 1A
      {"\x1A", -1, -1},
      {"", -1, -1},
  };
  for (const Row& row : rows) {
    const auto* p = reinterpret_cast<const unsigned char*>(row.bytes.data());
    EXPECT_EQ(unsfx_zip_start(p, row.bytes.size()), row.zip) << row.bytes;
    EXPECT_EQ(unsfx_arc_start(p, row.bytes.size()), row.arc) << row.bytes;
  }
}

// A ZIP with one stored member whose offsets count from base.
std::string zip_with_base(std::uint32_t base, const std::string& comment = "") {
  std::string name = "A.TXT";
  std::string data = "hello zip";
  std::string local = "PK\x03\x04" + std::string(14, '\x01') + le32(std::uint32_t(data.size())) +
                      le32(std::uint32_t(data.size())) + le16(std::uint16_t(name.size())) + le16(0) + name + data;
  std::string central = "PK\x01\x02" + std::string(24, '\x02') + le16(std::uint16_t(name.size())) + le16(0) +
                        le16(0) + std::string(8, '\x03') + le32(base) + name;
  std::string end = "PK\x05\x06" + std::string(8, '\x04') + le32(std::uint32_t(central.size())) +
                    le32(base + std::uint32_t(local.size())) + le16(std::uint16_t(comment.size())) + comment;
  return local + central + end;
}

std::string pak_remark(const std::string& text) { return std::string{'\xFE', char(text.size())} + text; }
std::string pak_record(std::uint16_t member, const std::string& text) {
  return std::string{'\xFE', '\x01'} + le16(member) + le32(std::uint32_t(text.size())) + text;
}

TEST(UnsfxProbe, RecognisesAndWritesThePlainArchive) {
  const std::string lzh = lzh_member("-lh0-", "A.TXT", "hello lzh") + '\0';
  const std::string lzs = lzh_member("-lz4-", "A.TXT", "hello lzs") + '\0';
  std::string bad_sum = lzh_member("-lh0-", "B.TXT", "skipped");
  bad_sum[1] = char(bad_sum[1] + 1);
  const std::string com = "\xEB\x60" + std::string(200, 'x');
  const std::uint32_t e = 1636;
  const std::string stub = mz_stub(e);
  const std::string member_a = arc_member('\x02', "A.TXT", "abc");
  const std::string member_b = arc_member('\x0A', "B.TXT", "defgh");
  std::string huge_size = zip_with_base(e);
  huge_size.replace(18, 4, le32(0xFFFFFFFF));
  std::string long_name = zip_with_base(e);
  long_name.replace(26, 2, le16(0xFFFF));
  std::string remarks_overflow = stub + pak_remark(std::string(255, 'r'));
  for (int i = 0; i < 7; ++i) remarks_overflow += pak_remark(std::string(255, 'r')) + member_a;
  remarks_overflow += "\x1A";
  remarks_overflow += '\0';
  std::string all_1a = stub + std::string(UNSFX_ARC_WINDOW, '\x1A') + member_a;
  std::string truncated_arc = stub + member_a.substr(0, 29) + "a";
  // Programs for Windows and OS/2: the PE image ends past the DOS window.
  exe_test::PeSpec large;
  large.sections = {{0x200, 0x5000}};
  const std::string pe = exe_test::pe_file(large);
  std::string pe_with_stray = pe;
  const std::string stray = lzh_member("-lh0-", "CODE", std::string(9, 'c'));
  pe_with_stray.replace(0x300, stray.size(), stray);
  const std::string ne = exe_test::ne_file({});
  const std::string lx = exe_test::lx_file({});
  const std::string block = "DECLHA3" + std::string(505, '\0');

  struct Row {
    const char* name;
    std::string input;
    UnsfxResult rc;
    const char* extension;
    std::string output;  // convert mode, on UNSFX_DONE
    // A ZIP is recognised in check-only mode by its first "PK" alone.
    const char* check_extension = nullptr;
  } rows[] = {
      {"five bytes", "MZ\x10\x00\x01"s, UNSFX_NOT_SFX, "", ""},
      {"no mark at all", com, UNSFX_NOT_SFX, "", ""},
      {"LHarc .COM", com + lzh, UNSFX_DONE, ".lzh", lzh},
      {"LArc .COM", com + lzs, UNSFX_DONE, ".lzs", lzs},
      {"bad checksum skipped", com + bad_sum + lzh, UNSFX_DONE, ".lzh", lzh},
      {"LHarc .EXE", stub + lzh, UNSFX_DONE, ".lzh", lzh},
      {"LHarc past the window", com + std::string(UNSFX_BUFFER_SIZE, 'x') + lzh, UNSFX_NOT_SFX, "", ""},
      {"ldiff", com + std::string("LDIFF>") + '\0' + "delta", UNSFX_DONE, ".lzd", "delta"},
      {"LDIFF> without 00", com + "LDIFF>x delta", UNSFX_NOT_SFX, "", ""},
      {"ZIP at the image end", stub + zip_with_base(e), UNSFX_DONE, ".zip", zip_with_base(0)},
      {"ZIP 3 bytes after", stub + "abc" + zip_with_base(e + 3, "note"), UNSFX_DONE, ".zip",
       zip_with_base(0, "note")},
      {"ZIP 14 bytes after", stub + std::string(14, 'x') + zip_with_base(e + 14), UNSFX_DONE, ".zip",
       zip_with_base(0)},
      {"ZIP 15 bytes after", stub + std::string(15, 'x') + zip_with_base(e + 15), UNSFX_NOT_SFX, "", ""},
      {"Borland font after the image", stub + "PK\x08\x08" "BGI Stroked font" + std::string(40, '\0'),
       UNSFX_NOT_SFX, "", ""},
      {"ZIP offsets already relative", stub + zip_with_base(0), UNSFX_DONE, ".zip", zip_with_base(0)},
      {"ZIP trailing bytes dropped", stub + zip_with_base(e) + "junk", UNSFX_DONE, ".zip", zip_with_base(0)},
      {"ZIP size 0xFFFFFFFF", stub + huge_size, UNSFX_NOT_SFX, "", "", ".zip"},
      {"ZIP name past the end", stub + long_name, UNSFX_NOT_SFX, "", "", ".zip"},
      {"ZIP cut in its end record", stub + zip_with_base(e).substr(0, zip_with_base(e).size() - 5),
       UNSFX_NOT_SFX, "", "", ".zip"},
      {"ARC after a run of 1A", stub + "\x1A\x1A\x1A" + member_a + "\x1A" + '\0' + "tail", UNSFX_DONE, ".arc",
       member_a + "\x1A" + '\0'},
      {"ARC run fills the window", all_1a, UNSFX_NOT_SFX, "", ""},
      {"PAK remarks", stub + pak_remark("whole") + member_a + pak_remark("second") + member_b + "\x1A" + '\0' +
                          "tail bytes after the end marker, more than twenty-seven",
       UNSFX_DONE, ".pak",
       member_a + member_b + "\x1A" + '\0' + pak_record(0, "whole") + pak_record(2, "second") + "\xFE" + '\0' +
           "tail bytes after the end marker, more than twenty-seven"},
      {"PAK by method 0A alone", stub + member_b + "\x1A" + '\0', UNSFX_DONE, ".pak",
       member_b + "\x1A" + '\0' + "\xFE" + '\0'},
      {"remark table overflow", remarks_overflow, UNSFX_NO_MEMORY, "", ""},
      {"ARC member cut short", truncated_arc, UNSFX_NOT_SFX, "", ""},
      {"lone FE at the end", stub + member_a + "\xFE", UNSFX_NOT_SFX, "", ""},
      // An end marker before any member: a program followed by 1A 00.
      {"1A 00 after the image", stub + "\x1A" + '\0', UNSFX_NOT_SFX, "", ""},
      {"1A run, then 00", stub + "\x1A\x1A\x1A" + '\0' + "tail", UNSFX_NOT_SFX, "", ""},
      {"PAK remark, then the end", stub + pak_remark("whole") + "\x1A" + '\0', UNSFX_NOT_SFX, "", ""},
      {"1A 00, then an LHarc archive", stub + "\x1A" + '\0' + lzh, UNSFX_DONE, ".lzh", lzh},
      {"LZH in a PE overlay, up to its end byte", pe + lzh + "SIGNATURE", UNSFX_DONE, ".lzh", lzh},
      {"the overlay before the DOS window", pe_with_stray + lzh, UNSFX_DONE, ".lzh", lzh},
      {"LZS after a block in an NE overlay", ne + block + lzs, UNSFX_DONE, ".lzs", lzs},
      {"ZIP in a PE overlay", pe + zip_with_base(std::uint32_t(pe.size())), UNSFX_DONE, ".zip", zip_with_base(0)},
      {"ZIP in an LX overlay, offsets relative", lx + zip_with_base(0), UNSFX_DONE, ".zip", zip_with_base(0)},
      {"a PE overlay of neither", pe + "neither ZIP nor LZH", UNSFX_NOT_SFX, "", ""},
      {"LZH past the window of a PE overlay", pe + std::string(UNSFX_OVERLAY_WINDOW, 'x') + lzh, UNSFX_NOT_SFX, "",
       ""},
  };
  testing::TempDrives drives("C");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ProbeOutcome converted = probe_bytes(drives, row.input, false);
    EXPECT_EQ(converted.rc, row.rc);
    EXPECT_EQ(converted.extension, row.extension);
    if (row.rc == UNSFX_DONE) {
      EXPECT_EQ(converted.output, row.output);
    }
    ProbeOutcome checked = probe_bytes(drives, row.input, true);
    EXPECT_EQ(checked.rc, row.check_extension ? UNSFX_DONE : row.rc);
    EXPECT_EQ(checked.extension, row.check_extension ? row.check_extension : row.extension);
    EXPECT_EQ(checked.output, std::string(row.input.size() + 100, 'S'));
  }
}

// A ZIP attempt that writes a long partial archive and then fails must not
// leave its bytes behind the shorter archive found next.
TEST(UnsfxProbe, OutputHoldsOnlyTheRecognisedArchive) {
  std::string lzh = lzh_member("-lh0-", "A.TXT", "inner") + '\0';
  std::string data = std::string(3000, 'd') + lzh + std::string(3000, 'd');
  std::string local = "PK\x03\x04" + std::string(14, '\x01') + le32(std::uint32_t(data.size())) +
                      le32(std::uint32_t(data.size())) + le16(1) + le16(0) + "N" + data;
  testing::TempDrives drives("C");
  ProbeOutcome outcome = probe_bytes(drives, mz_stub(512) + local, false);
  EXPECT_EQ(outcome.rc, UNSFX_DONE);
  EXPECT_EQ(outcome.extension, ".lzh");
  EXPECT_EQ(outcome.output, lzh + std::string(3000, 'd'));
}

TEST(UnsfxProbe, ShortWriteGivesWriteError) {
  const std::uint32_t e = 1024;
  std::string lzh = lzh_member("-lh0-", "A.TXT", std::string(40000, 'z')) + '\0';
  struct Row {
    const char* name;
    std::string input;
    std::uint64_t budget;
  } rows[] = {
      {"ZIP record", mz_stub(e) + zip_with_base(e), 10},
      {"ZIP member data", mz_stub(e) + zip_with_base(e), 31},
      {"ARC header", mz_stub(e) + arc_member('\x02', "A", "abc") + "\x1A" + '\0', 0},
      {"ARC end marker", mz_stub(e) + arc_member('\x02', "A", "abc") + "\x1A" + '\0', 32},
      {"LHarc first piece", "\xEB\x60" + lzh, 100},
      {"LHarc rest", "\xEB\x60" + lzh, UNSFX_BUFFER_SIZE},
  };
  testing::TempDrives drives("C");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    unsfx_test::FaultDos faulty(drives.dos());
    faulty.write_budget = row.budget;
    drives.write_file('C', "in.bin", row.input);
    drives.write_file('C', "out.bin", "");
    auto ctx = std::make_unique<UnsfxContext>();
    ASSERT_EQ(dos()->open("C:\\IN.BIN", DOS_OPEN_READ, &ctx->source), DOSERR_NONE);
    ASSERT_EQ(dos()->open("C:\\OUT.BIN", DOS_OPEN_WRITE, &ctx->output), DOSERR_NONE);
    Dos* previous = set_dos(&faulty);
    EXPECT_EQ(unsfx_probe(*ctx), UNSFX_WRITE_ERROR);
    set_dos(previous);
    dos()->close(ctx->source);
    dos()->close(ctx->output);
  }
}

}  // namespace
}  // namespace koldar
