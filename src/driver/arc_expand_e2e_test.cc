// ARC and PAK archives expanded by koldar through our own PKUNPAK and
// PKXARC, inside koldar's process and as started programs, and by those
// programs run on their own (on a terminal, remarks are shown).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "expand/arc/test_util.h"
#include "expand/codec/codec.h"
#include "expand/expander.h"
#include "testing/corpus.h"
#include "testing/host_files.h"
#include "testing/temp_drives.h"
#include "testing/terminal.h"

namespace koldar {
namespace {

using arc_test::arc_member;
using arc_test::pak_record;
using testing::read_host;
using testing::TempDrives;
using testing::write_host;

const std::string CORPUS = koldar::testing::corpus_dir();
const std::string END = std::string("\x1A\x00", 2);
const std::string FORCED_STOP = "解凍中またはＣＯＰＹ中にエラーがありました。強制終了します。\n";
const std::string RECORDS_END = std::string("\xFE\x00", 2);

std::string libexec(const std::string& name) { return std::string(KOLDAR_BINARY_DIR) + "/libexec/ventis/" + name; }

std::uint16_t crc_of(const std::string& s) {
  return crc16_arc(0, reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}
std::string stored(const std::string& name, const std::string& data) {
  return arc_member(2, name, data, static_cast<std::uint32_t>(data.size()), crc_of(data));
}

struct Case {
  std::string what;
  std::string file;  // below C:\SRC
  std::string bytes;
  int exit_code;
  std::vector<std::pair<std::string, std::string>> present;  // below D:\OUT\SRC, host names
  std::vector<std::string> absent;
  std::string err;
};

std::vector<Case> cases() {
  const std::string licence = read_host(CORPUS + "/unarc-rs/LICENSE");
  std::vector<Case> out = {
      {"stored members", "plain.arc", stored("A.TXT", "one\r\n") + stored("B.TXT", "two\r\n") + END, 0,
       {{"a.txt", "one\r\n"}, {"b.txt", "two\r\n"}}, {}, ""},
      {"a PAK with a path and remarks", "paths.arc",
       stored("A.TXT", "one\r\n") + stored("B.TXT", "two\r\n") + END + pak_record(1, 0, "Archive remark") +
           pak_record(2, 2, "\\TEMP\\") + pak_record(1, 1, "Member remark") + RECORDS_END,
       0, {{"a.txt", "one\r\n"}, {"temp/b.txt", "two\r\n"}}, {"b.txt"}, ""},
      {"a PAK path that climbs", "climb.arc", stored("X.TXT", "x") + END + pak_record(2, 1, "\\..\\..\\") + RECORDS_END, 1,
       {{"x.txt", "x"}}, {"../x.txt", "../../x.txt"}, "PKUNPAK: C:\\SRC\\CLIMB.ARC: member 1 (\\..\\..\\X.TXT): unsafe parts of the name removed: written as X.TXT\n"},
      {"a name whose second byte is 5C", "hyo.arc", stored("\x95\x5C.TXT", "hyo") + END, 0,
       {{"\xE8\xA1\xA8.txt", "hyo"}}, {}, ""},
      {"a bad CRC", "crc.arc", arc_member(2, "BAD.TXT", "data", 4, 0x1234) + stored("GOOD.TXT", "good") + END, 1,
       {{"good.txt", "good"}}, {"bad.txt"}, "PKUNPAK: C:\\SRC\\CRC.ARC: member 1 (BAD.TXT): CRC is 06A8, header says 1234: not written\n"},
      {"a name with ..", "dots.arc", stored("..\\EVIL.TXT", "evil") + END, 1, {{"evil.txt", "evil"}}, {}, "PKUNPAK: C:\\SRC\\DOTS.ARC: member 1 (..\\EVIL.TXT): unsafe parts of the name removed: written as EVIL.TXT\n"},
      {"two members of one name", "dup.arc", stored("SAME.TXT", "first") + stored("SAME.TXT", "second") + END, 1,
       {{"same.txt", "first"}}, {}, "PKUNPAK: C:\\SRC\\DUP.ARC: member 2 (SAME.TXT): D:\\OUT\\SRC\\SAME.TXT exists and differs: kept\n"},
      {"no end marker", "noend.arc", stored("A.TXT", "one") + stored("B.TXT", "two"), 1,
       {{"a.txt", "one"}, {"b.txt", "two"}}, {}, "PKUNPAK: C:\\SRC\\NOEND.ARC at offset 64: the archive ends without its end marker (1A 00)\n"},
      // Sent by XMODEM, or with a trailer: the members are whole, the run goes on.
      {"XMODEM padding", "xmodem.arc",
       stored("A.TXT", "one") + END + std::string(128 - (stored("A.TXT", "one").size() + 2) % 128, '\x1A'), 0,
       {{"a.txt", "one"}}, {}, ""},
      {"a trailer", "trailer.arc", stored("A.TXT", "one") + END + "Downloaded from the BBS\r\n", 0, {{"a.txt", "one"}}, {},
       "PKUNPAK: C:\\SRC\\TRAILER.ARC at offset 34: 25 bytes after the end of the archive are no part of it\n"},
      {"a truncated member", "cut.arc", stored("A.TXT", "one") + stored("B.TXT", "two-two").substr(0, 33), 1,
       {{"a.txt", "one"}}, {"b.txt"}, "PKUNPAK: C:\\SRC\\CUT.ARC: member 2 (B.TXT) at offset 32: the packed data (7 bytes) run past the end of the file (4 bytes left)\n"},
  };
  if (!licence.empty()) {
    out.push_back({"distilled", "lic.arc", read_host(CORPUS + "/unarc-rs/license.pak"), 0, {{"license", licence}}, {}, ""});
    out.push_back({"crushed", "licc.arc", read_host(CORPUS + "/unarc-rs/license_crushed.pak"), 0, {{"license", licence}}, {}, ""});
    out.push_back({"the wrong CRC of the corpus", "wrongcrc.arc", read_host(CORPUS + "/unarc-rs/wrongcrc16.arc"), 1, {}, {"license"},
                   "PKUNPAK: C:\\SRC\\WRONGCRC.ARC: member 1 (LICENSE): CRC is E763, header says B065: not written\n"});
  }
  return out;
}

// koldar over one archive, with PKUNPAK run inside it (our own program,
// the default) or started (a copy of it along VENTIS_ADAPTERS).
testing::ProgramResult koldar_over(const Case& c, const std::string& adapters, TempDrives& drives) {
  drives.write_file('C', "src/" + c.file, c.bytes);
  drives.make_dir('D', "out");
  std::vector<std::string> env = {"VENTIS_DRIVES=C=" + drives.host_root('C') + ";D=" + drives.host_root('D'),
                                  "VENTIS_CONSOLE=sjis"};
  if (!adapters.empty()) {
    env.push_back("VENTIS_ADAPTERS=" + adapters);
    env.push_back("PATH=" + adapters);
  }
  return testing::run_program("koldar", {"/NOQUIET", "C:\\SRC\\", "D:\\OUT\\"}, env, "", drives.host_root('C'));
}

TEST(ArcExpandE2eTest, KoldarExpandsArcAndPakInsideAndStartedAlike) {
  TempDrives tools("T");
  const std::string started = tools.host_root('T');
  write_host(started + "/PKUNPAK", read_host(libexec(EXPANDER_EXECUTABLE)), 0755);
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    TempDrives inside_drives("CD"), started_drives("CD");
    testing::ProgramResult inside = koldar_over(c, "", inside_drives);
    testing::ProgramResult outside = koldar_over(c, started, started_drives);
    EXPECT_EQ(inside.exit_code, outside.exit_code);
    EXPECT_EQ(inside.out, outside.out);
    EXPECT_EQ(inside.err, outside.err);
    EXPECT_EQ(inside.exit_code, c.exit_code) << inside.err;
    // A failed expansion stops koldar's run (no /CONF to ask on).
    EXPECT_EQ(inside.err, c.exit_code == 0 ? c.err : c.err + FORCED_STOP);
    EXPECT_EQ(inside.out, "KOLDAR Success Completions.\n");
    for (TempDrives* d : {&inside_drives, &started_drives}) {
      for (const auto& [name, content] : c.present) EXPECT_TRUE(d->read_file('D', "out/src/" + name) == content) << name;
      for (const std::string& name : c.absent) EXPECT_FALSE(d->exists('D', "out/src/" + name)) << name;
    }
  }
}

// The program on a pseudo-terminal (standard input, output and error), as
// a user runs it by hand.
testing::ProgramResult on_terminal(const std::string& program, const std::vector<std::string>& args,
                                   const std::vector<std::string>& env) {
  testing::TerminalOptions options;
  options.raw_input = false;
  return testing::run_program_on_terminal(program, args, env, "", "", options);
}

std::string remark_pak() {
  return stored("A.TXT", "one\r\n") + stored("B.TXT", "two\r\n") + END + pak_record(1, 0, "Archive remark\r\n") +
         pak_record(2, 2, "\\TEMP\\") + pak_record(1, 1, "Remark of A") + RECORDS_END;
}

TEST(ArcExpandE2eTest, RemarksAreShownOnATerminalOnly) {
  for (const char* program : {"PKUNPAK", "PKXARC"}) {
    SCOPED_TRACE(program);
    TempDrives drives("CD");
    drives.write_file('C', "r.pak", remark_pak());
    const std::vector<std::string> env = {"VENTIS_DRIVES=C=" + drives.host_root('C') + ";D=" + drives.host_root('D'),
                                          "VENTIS_CONSOLE=sjis"};
    testing::ProgramResult piped = testing::run_program(libexec(program), {"C:\\R.PAK", "D:\\P\\"}, env);
    EXPECT_EQ(piped.exit_code, 0) << piped.err;
    EXPECT_EQ(piped.out, "");
    EXPECT_EQ(piped.err, "");
    EXPECT_EQ(drives.read_file('D', "p/a.txt"), "one\r\n");
    EXPECT_EQ(drives.read_file('D', "p/temp/b.txt"), "two\r\n");

    testing::ProgramResult shown = on_terminal(libexec(program), {"C:\\R.PAK", "D:\\T\\"}, env);
    EXPECT_EQ(shown.exit_code, 0) << shown.out;
    EXPECT_EQ(shown.out, std::string(program) + ": C:\\R.PAK\nArchive remark\n         5  A.TXT\nRemark of A\n         5  TEMP\\B.TXT\n");
    EXPECT_EQ(drives.read_file('D', "t/a.txt"), "one\r\n");
    EXPECT_EQ(drives.read_file('D', "t/temp/b.txt"), "two\r\n");
    // Remarks never go into the destination.
    EXPECT_FALSE(drives.exists('D', "t/r.txt"));
  }
}

TEST(ArcExpandE2eTest, TestAndListFormsOfTheProgram) {
  TempDrives drives("CD");
  drives.write_file('C', "r.pak", remark_pak());
  drives.write_file('C', "bad.arc", arc_member(2, "BAD.TXT", "data", 4, 0x1234) + END);
  const std::vector<std::string> env = {"VENTIS_DRIVES=C=" + drives.host_root('C') + ";D=" + drives.host_root('D'),
                                        "VENTIS_CONSOLE=sjis"};
  testing::ProgramResult test = testing::run_program(libexec("PKUNPAK"), {"-t", "C:\\R.PAK"}, env, "", drives.host_root('D'));
  EXPECT_EQ(test.exit_code, 0) << test.err;
  testing::ProgramResult bad = testing::run_program(libexec("PKXARC"), {"-t", "C:\\BAD.ARC"}, env, "", drives.host_root('D'));
  EXPECT_EQ(bad.exit_code, 2);
  EXPECT_EQ(bad.err, "PKXARC: C:\\BAD.ARC: member 1 (BAD.TXT): CRC is 06A8, header says 1234: not written\n");
  testing::ProgramResult list = testing::run_program(libexec("PKUNPAK"), {"-v", "C:\\R.PAK"}, env, "", drives.host_root('D'));
  EXPECT_EQ(list.exit_code, 0) << list.err;
  EXPECT_EQ(test.out, "");
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(list.out,
            "         5  2025-01-01 12:00  stored   A.TXT\n"
            "         5  2025-01-01 12:00  stored   \\TEMP\\B.TXT\n");
  EXPECT_FALSE(drives.exists('D', "a.txt"));
  EXPECT_FALSE(drives.exists('D', "bad.txt"));
}

TEST(ArcExpandE2eTest, ASelfExtractorOpensWhereTheProbeFindsItsArchive) {
  TempDrives drives("CD");
  // An MZ program of one page (64 bytes in it), then a PAK self-extractor's
  // remark and the archive.
  std::string stub = std::string("MZ\x40\x00\x01\x00", 6) + std::string(58, '\0');
  drives.write_file('C', "sfx.exe", stub + "\xFE\x04" "Note" + stored("A.TXT", "one\r\n") + END);
  const std::vector<std::string> env = {"VENTIS_DRIVES=C=" + drives.host_root('C') + ";D=" + drives.host_root('D'),
                                        "VENTIS_CONSOLE=sjis"};
  testing::ProgramResult run = testing::run_program(libexec("PKUNPAK"), {"C:\\SFX.EXE", "D:\\X\\"}, env);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(drives.read_file('D', "x/a.txt"), "one\r\n");
}

}  // namespace
}  // namespace koldar
