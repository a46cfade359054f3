// Self-extractors built from archives that the real tools make, converted and
// checked by the real extractors; and the corpus of archives made by the
// original tools.
#include <gtest/gtest.h>

#include <string>

#include "testing/archive_bytes.h"
#include "testing/temp_drives.h"
#include "unsfx/unsfx.h"
#include "unsfx/unsfx_test_util.h"

namespace koldar {
namespace {

using namespace unsfx_test;
using namespace std::string_literals;

#define REQUIRE_TOOL(tool)                    \
  do {                                        \
    if (!have_tool(tool)) {                   \
      GTEST_SKIP() << "needs the tool " tool; \
    }                                         \
  } while (0)

class UnsfxToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    drives_.make_dir('C', "src");
    drives_.make_dir('C', "out");
    drives_.make_dir('C', "work");
    work_ = drives_.host_root('C') + "/work";
    // Members of several buffers' length, text and incompressible data.
    std::string text;
    for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i) + " of the sample text\n";
    write_host(work_ + "/a.txt", text);
    ASSERT_TRUE(sh("head -c 70000 /dev/urandom > " + work_ + "/b.bin"));
    write_host(work_ + "/c.txt", "short\n");
  }
  // Converts C:\SRC\<name> into C:\OUT\RESULT and returns the made file's
  // name below C:\OUT (or "" when nothing was made).
  UnsfxResult convert(const std::string& name, const std::string& sfx, std::string* made) {
    drives_.write_file('C', "src/" + name, sfx);
    UnsfxResult rc = unsfx_convert(("C:\\SRC\\" + name).c_str(), "C:\\OUT\\RESULT", UNSFX_MODE_CONVERT);
    made->clear();
    for (const char* ext : {".zip", ".arc", ".pak", ".lzs", ".lzh", ".lzd"})
      if (drives_.exists('C', "out/result"s + ext)) *made = "result"s + ext;
    return rc;
  }
  std::string out_host(const std::string& made) { return drives_.host_root('C') + "/out/" + made; }

  testing::TempDrives drives_{"C"};
  std::string work_;
};

TEST_F(UnsfxToolsTest, ZipSelfExtractors) {
  REQUIRE_TOOL("zip");
  REQUIRE_TOOL("unzip");
  ASSERT_TRUE(sh("cd " + work_ + " && zip -q -X plain.zip a.txt b.bin c.txt"));
  const std::string plain = read_host(work_ + "/plain.zip");
  struct Row {
    const char* name;
    std::string stub;
    bool adjust;  // zip -A: offsets counted from the start of the file
  } rows[] = {
      {"at the image end", mz_stub(1636), true},
      {"3 bytes after the image", mz_stub(1869) + "\0\0\0"s, true},
      {"appended without zip -A", mz_stub(2048), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    write_host(work_ + "/sfx.exe", row.stub + plain);
    if (row.adjust) {
      ASSERT_TRUE(sh("cd " + work_ + " && zip -q -A sfx.exe"));
    }
    std::string sfx = read_host(work_ + "/sfx.exe");
    if (row.adjust) {
      ASSERT_NE(sfx, row.stub + plain);  // zip -A did rebase something
    }
    std::string made;
    ASSERT_EQ(convert("SFX.EXE", sfx, &made), UNSFX_DONE);
    ASSERT_EQ(made, "result.zip");
    EXPECT_TRUE(read_host(out_host(made)) == plain);
    EXPECT_TRUE(sh("unzip -tqq " + out_host(made)));
    drives_.dos()->remove("C:\\OUT\\RESULT.ZIP");
  }
}

TEST_F(UnsfxToolsTest, LzhSelfExtractors) {
  REQUIRE_TOOL("jlha");
  REQUIRE_TOOL("lhasa");
  // The DOS self-extractors carry level 0 and level 1 headers (those with
  // the checksum the probe looks for); jlha writes level 2 unless told.
  ASSERT_TRUE(sh("cd " + work_ + " && jlha a0 plain0.lzh a.txt b.bin c.txt >/dev/null 2>&1"));
  ASSERT_TRUE(sh("cd " + work_ + " && jlha a1 plain1.lzh a.txt b.bin c.txt >/dev/null 2>&1"));
  const std::string plain0 = read_host(work_ + "/plain0.lzh");
  const std::string plain1 = read_host(work_ + "/plain1.lzh");
  ASSERT_TRUE(sh("lhasa t " + work_ + "/plain0.lzh >/dev/null && lhasa t " + work_ + "/plain1.lzh >/dev/null"));
  struct Row {
    const char* name;
    std::string sfx;
    const char* expected_file;
    std::string expected;
  } rows[] = {
      {"SFX.COM", "\xEB\x60"s + std::string(1261, '\x90') + plain0, "result.lzh", plain0},
      {"SFX.EXE", mz_stub(1869) + "\0"s + plain1, "result.lzh", plain1},  // one byte between stub and data
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string made;
    ASSERT_EQ(convert(row.name, row.sfx, &made), UNSFX_DONE);
    ASSERT_EQ(made, row.expected_file);
    EXPECT_TRUE(read_host(out_host(made)) == row.expected);
    EXPECT_TRUE(sh("cd " + work_ + " && lhasa t " + out_host(made) + " >/dev/null"));
    drives_.dos()->remove(("C:\\OUT\\" + made).c_str());
  }
}

TEST_F(UnsfxToolsTest, ArcAndPakSelfExtractors) {
  REQUIRE_TOOL("arc");
  REQUIRE_TOOL("nomarch");
  // arc asks nothing when creating; stdin from /dev/null and a time limit in case.
  ASSERT_TRUE(sh("cd " + work_ + " && timeout 20 arc a plain.arc a.txt b.bin c.txt </dev/null >/dev/null 2>&1"));
  const std::string plain = read_host(work_ + "/plain.arc");
  ASSERT_GE(plain.size(), 31u);
  ASSERT_EQ(plain.substr(plain.size() - 2), "\x1A\0"s);
  // The members, split at the packed sizes of their headers.
  std::string members = plain.substr(0, plain.size() - 2);
  std::size_t second = 29 + testing::get_le32(members, 15);
  ASSERT_LT(second, members.size());
  auto remark = [](const std::string& text) { return "\xFE"s + char(text.size()) + text; };
  auto record = [](std::uint16_t member, const std::string& text) {
    return "\xFE\x01"s + le16(member) + le32(std::uint32_t(text.size())) + text;
  };
  struct Row {
    const char* name;
    std::string sfx;
    const char* expected_file;
    std::string expected;
  } rows[] = {
      {"ARC after 1A bytes", mz_stub(1536) + "\x1A\x1A\x1A"s + plain, "result.arc", plain},
      {"PAK with remarks",
       mz_stub(1536) + remark("the archive") + members.substr(0, second) + remark("member two") +
           members.substr(second) + "\x1A\0"s,
       "result.pak",
       members + "\x1A\0"s + record(0, "the archive") + record(2, "member two") + "\xFE\0"s},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string made;
    ASSERT_EQ(convert("SFX.EXE", row.sfx, &made), UNSFX_DONE);
    ASSERT_EQ(made, row.expected_file);
    EXPECT_TRUE(read_host(out_host(made)) == row.expected);
    EXPECT_TRUE(sh("cd " + work_ + " && nomarch -t " + out_host(made) + " >/dev/null 2>&1"));
    drives_.dos()->remove(("C:\\OUT\\" + made).c_str());
  }
}

// Every file of the corpus, as the probes see it through their fixed
// windows: the DOS, Windows and OS/2 self-extractors give the archives
// SOURCES.md names; archives of other systems whose LHA header lies in the
// first 16 KiB are taken too.
TEST_F(UnsfxToolsTest, Corpus) {
  struct Row {
    const char* file;
    UnsfxResult rc;
    const char* extension;
    std::size_t start;       // where the plain archive begins in the file
    const char* same_as;     // a plain archive of the corpus it must equal
    bool tested;             // the plain archive is tested by lhasa too
  } rows[] = {
      {"lhasa/lharc113/sfx.com", UNSFX_DONE, ".lzh", 1263, "lhasa/lharc113/lh1.lzh", true},
      {"lhasa/larc333/sfx.com", UNSFX_DONE, ".lzs", 594, "lhasa/larc333/lz4.lzs", true},
      {"lhasa/lha213/sfx.exe", UNSFX_DONE, ".lzh", 1636, nullptr, true},
      {"lhasa/lha255e/sfx.exe", UNSFX_DONE, ".lzh", 1702, nullptr, true},
      // Other systems: the first valid header in the window wins.
      {"lhasa/lha_amiga_122/sfx.run", UNSFX_DONE, ".lzh", 5596, nullptr, false},  // the stub's own archive
      {"lhasa/lharc_atari_313a/sfx.tos", UNSFX_DONE, ".lzh", 60, nullptr, false},
      {"lhasa/lha_x68k_213/sfx.x", UNSFX_DONE, ".lzh", 3422, nullptr, false},
      // Windows and OS/2: the archive is the overlay, at the image end.
      {"lhasa/lhmelt_16536/sfx_winsfx_213.exe", UNSFX_DONE, ".lzh", 14970, nullptr, true},
      {"lhasa/lhmelt_16536/sfx_winsfx32_213.exe", UNSFX_DONE, ".lzh", 31744, nullptr, true},  // level 2
      // 512 bytes of the extractor's own after the image end (35840); a
      // stray -lhd- in its code at 24002.
      {"lhasa/explzh_723/declha_sfx_ansi.exe", UNSFX_DONE, ".lzh", 36352, nullptr, true},
      {"lhasa/lh2_222/sfx.exe", UNSFX_DONE, ".lzh", 22961, nullptr, true},  // past the DOS window
      {"lhasa/pmarc2/sfx.com", UNSFX_NOT_SFX, "", 0, nullptr, false},   // -pms- and -pm2- are not listed
      {"libarchive/test_read_format_rar_sfx.exe", UNSFX_NOT_SFX, "", 0, nullptr, false},
      {"libarchive/test_read_format_7zip_sfx_boundary_pe.exe", UNSFX_NOT_SFX, "", 0, nullptr, false},
      {"libarchive/test_read_format_zip_sfx", UNSFX_NOT_SFX, "", 0, nullptr, false},  // no MZ: ZIP not tried
      // Plain archives: a level 0 or 1 LHA header at 0 is an archive start.
      {"lhasa/lharc113/lh1.lzh", UNSFX_DONE, ".lzh", 0, nullptr, false},
      {"lhasa/larc333/lz5.lzs", UNSFX_DONE, ".lzs", 0, nullptr, false},
      {"lhasa/lharc_atari_313a/lz5.lzh", UNSFX_DONE, ".lzs", 0, nullptr, false},
      {"lhasa/regression/truncated.lzh", UNSFX_DONE, ".lzh", 0, nullptr, false},
      {"commons-compress/test-msdos-l0.lha", UNSFX_DONE, ".lzh", 0, nullptr, false},
      {"commons-compress/test-msdos-l1.lha", UNSFX_DONE, ".lzh", 0, nullptr, false},
      {"commons-compress/test-msdos-l2.lha", UNSFX_NOT_SFX, "", 0, nullptr, false},
      {"libarchive/test_read_format_lha_filename_cp932.lzh", UNSFX_NOT_SFX, "", 0, nullptr, false},
      {"lhasa/lha_os2_208/h3_lh5.lzh", UNSFX_NOT_SFX, "", 0, nullptr, false},
      {"lhasa/pmarc2/pm2.pma", UNSFX_NOT_SFX, "", 0, nullptr, false},
      {"sharpcompress/Arc.squashed.arc", UNSFX_NOT_SFX, "", 0, nullptr, false},  // ARC only after an MZ image
      {"sharpcompress/Zip.implode.zip", UNSFX_NOT_SFX, "", 0, nullptr, false},
      {"commons-compress/SHRUNK.ZIP", UNSFX_NOT_SFX, "", 0, nullptr, false},
  };
  KOLDAR_REQUIRE_CORPUS();
  REQUIRE_TOOL("lhasa");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    std::string bytes = read_host(corpus(row.file));
    ASSERT_FALSE(bytes.empty());
    std::string made;
    EXPECT_EQ(convert("SFX.BIN", bytes, &made), row.rc);
    if (row.rc != UNSFX_DONE) {
      EXPECT_EQ(made, "");
      continue;
    }
    ASSERT_EQ(made, "result"s + row.extension);
    std::string output = read_host(out_host(made));
    EXPECT_TRUE(output == bytes.substr(row.start));
    if (row.same_as) {
      EXPECT_TRUE(output == read_host(corpus(row.same_as)));
    }
    if (row.tested) {
      EXPECT_TRUE(sh("lhasa t " + out_host(made) + " >/dev/null"));
    }
    drives_.dos()->remove(("C:\\OUT\\" + made).c_str());
    EXPECT_FALSE(drives_.exists('C', "out/unsfx.tmp"));
  }
}

}  // namespace
}  // namespace koldar
