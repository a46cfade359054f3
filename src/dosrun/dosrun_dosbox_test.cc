// MS-DOS programs run through the real DOSBox: by the runner itself and by
// koldar end to end. The programs are a few bytes of 8086 code made here.
// Each test starts DOSBox about once (close to a second); ctest runs them
// side by side, as each has its own drives and temporary directory.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/dos.h"
#include "testing/host_files.h"
#include "testing/host_tree.h"
#include "testing/temp_drives.h"
#include "unsfx/unsfx_test_util.h"

extern char** environ;

namespace koldar {
namespace {

using testing::EnvGuard;
using testing::ProgramResult;
using testing::read_host;
using testing::write_host;

const std::string DONE = "KOLDAR Success Completions.\n";
const std::string FORCED_STOP = "解凍中またはＣＯＰＹ中にエラーがありました。強制終了します。\n";
const std::string GO_ON = "解凍中にエラーがありました。継続しますか。([Y]/N/Q ) : ";

std::string code(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out.push_back(static_cast<char>(b));
  return out;
}

// Writes its command tail to standard output, then up to 64 bytes of
// IN.TXT of the current directory when it opens, then creates MADE.TXT
// holding "made", and exits with exit_code.
std::string echo_program(int exit_code) {
  return code({
             0xB4, 0x40,              // mov ah,40h          write to a handle
             0xBB, 0x01, 0x00,        // mov bx,1            standard output
             0x8A, 0x0E, 0x80, 0x00,  // mov cl,[80h]        the tail's length
             0x30, 0xED,              // xor ch,ch
             0xBA, 0x81, 0x00,        // mov dx,81h          the tail's text
             0xCD, 0x21,              // int 21h
             0xB8, 0x00, 0x3D,        // mov ax,3D00h        open for reading
             0xBA, 0x50, 0x01,        // mov dx,0150h        "IN.TXT"
             0xCD, 0x21,              // int 21h
             0x72, 0x18,              // jc create
             0x89, 0xC3,              // mov bx,ax           its handle
             0xB4, 0x3F,              // mov ah,3Fh          read
             0xB9, 0x40, 0x00,        // mov cx,64
             0xBA, 0x66, 0x01,        // mov dx,0166h        into the buffer past the end
             0xCD, 0x21,              // int 21h
             0x89, 0xC1,              // mov cx,ax           the bytes read
             0xB4, 0x40,              // mov ah,40h          write them
             0xBB, 0x01, 0x00,        // mov bx,1            to standard output
             0xBA, 0x66, 0x01,        // mov dx,0166h
             0xCD, 0x21,              // int 21h
             0xB4, 0x3C,              // create: mov ah,3Ch  create a file
             0x31, 0xC9,              // xor cx,cx           normal attributes
             0xBA, 0x57, 0x01,        // mov dx,0157h        "MADE.TXT"
             0xCD, 0x21,              // int 21h
             0x89, 0xC3,              // mov bx,ax           its handle
             0xB4, 0x40,              // mov ah,40h          write
             0xB9, 0x06, 0x00,        // mov cx,6
             0xBA, 0x60, 0x01,        // mov dx,0160h        "made\r\n"
             0xCD, 0x21,              // int 21h
             0xB4, 0x3E,              // mov ah,3Eh          close
             0xCD, 0x21,              // int 21h
             0xB8, exit_code, 0x4C,   // mov ax,4Cxxh        exit with the code
             0xCD, 0x21,              // int 21h
         }) +
         std::string("IN.TXT\0MADE.TXT\0made\r\n", 22);  // at 0150h, 0157h, 0160h
}

// Creates the file `name` (8 characters and a dot and 3) in the current
// directory, writes its command tail into it, and exits with exit_code.
std::string tail_program(const std::string& name, int exit_code) {
  return code({
             0xB4, 0x3C,              // mov ah,3Ch          create a file
             0x31, 0xC9,              // xor cx,cx
             0xBA, 0x21, 0x01,        // mov dx,0121h        its name
             0xCD, 0x21,              // int 21h
             0x89, 0xC3,              // mov bx,ax           its handle
             0xB4, 0x40,              // mov ah,40h          write
             0x8A, 0x0E, 0x80, 0x00,  // mov cl,[80h]        the tail's length
             0x30, 0xED,              // xor ch,ch
             0xBA, 0x81, 0x00,        // mov dx,81h          the tail's text
             0xCD, 0x21,              // int 21h
             0xB4, 0x3E,              // mov ah,3Eh          close
             0xCD, 0x21,              // int 21h
             0xB8, exit_code, 0x4C,   // mov ax,4Cxxh        exit with the code
             0xCD, 0x21,              // int 21h
         }) +
         name.substr(0, 12) + std::string(1, '\0');  // at 0121h
}

// Finds the first *.COM of the current directory and writes its name (12
// characters) into MADE.TXT: which copy of a program ran, and where.
std::string find_self_program() {
  return code({
             0xB4, 0x4E,              // mov ah,4Eh          find first
             0x31, 0xC9,              // xor cx,cx           plain files
             0xBA, 0x27, 0x01,        // mov dx,0127h        "*.COM"
             0xCD, 0x21,              // int 21h             into the DTA at 80h
             0xB4, 0x3C,              // mov ah,3Ch          create a file
             0x31, 0xC9,              // xor cx,cx
             0xBA, 0x2D, 0x01,        // mov dx,012Dh        "MADE.TXT"
             0xCD, 0x21,              // int 21h
             0x89, 0xC3,              // mov bx,ax           its handle
             0xB4, 0x40,              // mov ah,40h          write
             0xB9, 0x0C, 0x00,        // mov cx,12
             0xBA, 0x9E, 0x00,        // mov dx,9Eh          the name found (DTA + 1Eh)
             0xCD, 0x21,              // int 21h
             0xB4, 0x3E,              // mov ah,3Eh          close
             0xCD, 0x21,              // int 21h
             0xB8, 0x00, 0x4C,        // mov ax,4C00h        exit with 0
             0xCD, 0x21,              // int 21h
         }) +
         std::string("*.COM\0MADE.TXT\0", 15);  // at 0127h, 012Dh
}

// Waits for a key (there is none), then exits.
const std::string WAIT_FOR_KEY = code({
    0xB4, 0x08,        // mov ah,08h   read a key without echo
    0xCD, 0x21,        // int 21h
    0xB8, 0x00, 0x4C,  // mov ax,4C00h
    0xCD, 0x21,        // int 21h
});

// Exits with 255 at once.
const std::string EXIT_255 = code({
    0xB8, 0xFF, 0x4C,  // mov ax,4CFFh
    0xCD, 0x21,        // int 21h
});

// Prints its text through function 09h, then waits for a key (there is
// none), as a self-extractor asking its question does.
const std::string PROMPT_AND_WAIT = code({
                                        0xB4, 0x09,        // mov ah,09h     write a "$"-ended text
                                        0xBA, 0x10, 0x01,  // mov dx,0110h   its text
                                        0xCD, 0x21,        // int 21h
                                        0xB4, 0x08,        // mov ah,08h     read a key without echo
                                        0xCD, 0x21,        // int 21h
                                        0xB8, 0x00, 0x4C,  // mov ax,4C00h
                                        0xCD, 0x21,        // int 21h
                                    }) +
                                    "Press \"Y\" to un-archive [Y/N]$";  // at 0110h

// Creates the file path (a DOS path) and writes "owned" and CR LF into it:
// exit code 0, or 1 when the file cannot be created, 2 when the write fails.
std::string write_program(const std::string& path) {
  return code({
             0xB4, 0x3C,              // mov ah,3Ch          create a file
             0x31, 0xC9,              // xor cx,cx
             0xBA, 0x37, 0x01,        // mov dx,0137h        its path
             0xCD, 0x21,              // int 21h
             0x72, 0x1B,              // jc fail_create
             0x89, 0xC3,              // mov bx,ax           its handle
             0xB4, 0x40,              // mov ah,40h          write
             0xB9, 0x07, 0x00,        // mov cx,7
             0xBA, 0x30, 0x01,        // mov dx,0130h        "owned", CR, LF
             0xCD, 0x21,              // int 21h
             0x72, 0x12,              // jc fail_write
             0x39, 0xC8,              // cmp ax,cx           all of it?
             0x75, 0x0E,              // jne fail_write
             0xB4, 0x3E,              // mov ah,3Eh          close
             0xCD, 0x21,              // int 21h
             0xB8, 0x00, 0x4C,        // mov ax,4C00h
             0xCD, 0x21,              // int 21h
             0xB8, 0x01, 0x4C,        // fail_create: mov ax,4C01h
             0xCD, 0x21,              // int 21h
             0xB8, 0x02, 0x4C,        // fail_write:  mov ax,4C02h
             0xCD, 0x21,              // int 21h
         }) +
         "owned\r\n" + path + std::string(1, '\0');  // at 0130h and 0137h
}

// Makes, renames and stamps entries as expanders do: creates NEW.TXT and
// asks for its stamp, makes SUBDIR and creates subdir\inner.dat (function
// 5Bh) with a stamp, renames NEW.TXT to RENAMED.TXT, stamps the existing
// OLD.TXT, creates EXT.TXT through function 6Ch, and exits with 3.
const std::string MAKER = code({
    0xB4, 0x3C,             // mov ah,3Ch        create NEW.TXT
    0x31, 0xC9,             // xor cx,cx
    0xBA, 0x83, 0x01,       // mov dx,0183h      "NEW.TXT"
    0xCD, 0x21,             // int 21h
    0x89, 0xC3,             // mov bx,ax
    0xB4, 0x40,             // mov ah,40h        write 4 bytes into it
    0xB9, 0x04, 0x00,       // mov cx,4
    0xBA, 0x83, 0x01,       // mov dx,0183h      "NEW.TXT"
    0xCD, 0x21,             // int 21h
    0xB8, 0x01, 0x57,       // mov ax,5701h      its stamp: 1990-01-01 12:00:00
    0xB9, 0x00, 0x60,       // mov cx,6000h
    0xBA, 0x21, 0x14,       // mov dx,1421h
    0xCD, 0x21,             // int 21h
    0xB4, 0x3E,             // mov ah,3Eh        close it
    0xCD, 0x21,             // int 21h
    0xB4, 0x39,             // mov ah,39h        make the directory SUBDIR
    0xBA, 0x8B, 0x01,       // mov dx,018Bh      "SUBDIR"
    0xCD, 0x21,             // int 21h
    0xB4, 0x5B,             // mov ah,5Bh        create subdir\inner.dat, a new file
    0x31, 0xC9,             // xor cx,cx
    0xBA, 0x92, 0x01,       // mov dx,0192h      "subdir\inner.dat"
    0xCD, 0x21,             // int 21h
    0x89, 0xC3,             // mov bx,ax
    0xB8, 0x01, 0x57,       // mov ax,5701h      its stamp: 2001-01-01 00:00:00
    0xB9, 0x00, 0x00,       // mov cx,0
    0xBA, 0x21, 0x2A,       // mov dx,2A21h
    0xCD, 0x21,             // int 21h
    0xB4, 0x3E,             // mov ah,3Eh
    0xCD, 0x21,             // int 21h
    0xB4, 0x56,             // mov ah,56h        rename NEW.TXT to RENAMED.TXT
    0xBA, 0x83, 0x01,       // mov dx,0183h      "NEW.TXT"
    0xBF, 0xA3, 0x01,       // mov di,01A3h      "RENAMED.TXT"
    0xCD, 0x21,             // int 21h
    0xB8, 0x02, 0x3D,       // mov ax,3D02h      open the existing OLD.TXT
    0xBA, 0xAF, 0x01,       // mov dx,01AFh      "OLD.TXT"
    0xCD, 0x21,             // int 21h
    0x89, 0xC3,             // mov bx,ax
    0xB8, 0x01, 0x57,       // mov ax,5701h      its stamp: 1990-01-01 12:00:00
    0xB9, 0x00, 0x60,       // mov cx,6000h
    0xBA, 0x21, 0x14,       // mov dx,1421h
    0xCD, 0x21,             // int 21h
    0xB4, 0x3E,             // mov ah,3Eh
    0xCD, 0x21,             // int 21h
    0xB8, 0x00, 0x6C,       // mov ax,6C00h      extended open: create EXT.TXT
    0xBB, 0x02, 0x00,       // mov bx,2          read and write
    0x31, 0xC9,             // xor cx,cx
    0xBA, 0x12, 0x00,       // mov dx,12h        create it, or replace it
    0xBE, 0xB7, 0x01,       // mov si,01B7h      "EXT.TXT"
    0xCD, 0x21,             // int 21h
    0x89, 0xC3,             // mov bx,ax
    0xB4, 0x3E,             // mov ah,3Eh
    0xCD, 0x21,             // int 21h
    0xB8, 0x03, 0x4C,       // mov ax,4C03h      exit with 3
    0xCD, 0x21,             // int 21h
}) + std::string("NEW.TXT\0SUBDIR\0subdir\\inner.dat\0RENAMED.TXT\0OLD.TXT\0EXT.TXT\0", 60);  // at 0183h

// The DOS stamp of a host file.
std::pair<int, int> dos_stamp_of(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return {-1, -1};
  std::uint16_t time = 0, date = 0;
  host_time_to_dos(st.st_mtim.tv_sec, &time, &date);
  return {time, date};
}

std::string link_target(const std::string& path) {
  char target[PATH_MAX] = {};
  return readlink(path.c_str(), target, sizeof target - 1) > 0 ? target : "<no link>";
}

std::string on_path(const char* name) {
  const char* path = std::getenv("PATH");
  std::string list = path != nullptr ? path : "";
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t colon = list.find(':', start);
    if (colon == std::string::npos) colon = list.size();
    std::string candidate = list.substr(start, colon - start) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = colon + 1;
  }
  return "";
}

// Why MS-DOS programs cannot be tried here ("" when they can): DOSBox and
// bwrap must be installed, and bwrap must be able to make its namespaces
// (it cannot where user namespaces are turned off for this user).
std::string why_not_runnable() {
  if (on_path("dosbox").empty()) return "dosbox is not installed (Debian package dosbox)";
  const std::string bwrap = on_path("bwrap");
  if (bwrap.empty()) return "bwrap is not installed (Debian package bubblewrap)";
  static const std::string probed = [&bwrap] {
    ProgramResult probe = testing::run_program(
        bwrap, {"--unshare-all", "--cap-drop", "ALL", "--die-with-parent", "--new-session", "--as-pid-1",
                "--ro-bind", "/", "/", "--remount-ro", "/", "--", "/bin/sh", "-c", "exit 0"});
    if (probe.exit_code == 0) return std::string();
    return "bwrap cannot make a sandbox here (" + probe.err.substr(0, probe.err.find('\n')) + ")";
  }();
  return probed;
}

class DosboxRun : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = why_not_runnable();
    if (!why.empty()) GTEST_SKIP() << why << ": MS-DOS programs not tried";
    env_.set("VENTIS_DOSRUN", std::nullopt);
    env_.set("VENTIS_DOSRUN_SANDBOX", std::nullopt);
    env_.set("VENTIS_DOSRUN_TIMEOUT", std::nullopt);
    env_.set("VENTIS_ADAPTERS", std::nullopt);
    env_.set("VENTIS_CONSOLE", std::nullopt);
    tmp_ = drives_.root() + "/tmp";
    mkdir(tmp_.c_str(), 0700);
    home_ = drives_.root() + "/home";
    mkdir(home_.c_str(), 0700);
  }

  std::string c(const std::string& relative) const { return drives_.host_root('C') + "/" + relative; }
  std::string d(const std::string& relative) const { return drives_.host_root('D') + "/" + relative; }
  std::string drive_map() const { return "VENTIS_DRIVES=C=" + drives_.host_root('C') + ";D=" + drives_.host_root('D'); }

  ProgramResult dosrun(const std::vector<std::string>& args, const std::string& host_cwd,
                       const std::vector<std::string>& extra_env = {}) {
    std::vector<std::string> env = {drive_map(), "TMPDIR=" + tmp_, "HOME=" + home_};
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    return testing::run_program(std::string(KOLDAR_BINARY_DIR) + "/libexec/ventis/dosrun", args, env, "", host_cwd);
  }

  // The runner's standard output and error as one stream, in the order it
  // wrote them (in out), and its exit code.
  ProgramResult dosrun_merged(const std::vector<std::string>& args, const std::string& host_cwd,
                              const std::vector<std::string>& extra_env = {}) {
    const std::string runner = std::string(KOLDAR_BINARY_DIR) + "/libexec/ventis/dosrun";
    std::vector<std::string> words = {runner};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<std::string> environment = {drive_map(), "TMPDIR=" + tmp_, "HOME=" + home_};
    environment.insert(environment.end(), extra_env.begin(), extra_env.end());
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view entry = *e;
      bool replaced = false;
      for (const std::string& own : environment)
        replaced = replaced || entry.substr(0, entry.find('=') + 1) == own.substr(0, own.find('=') + 1);
      if (!replaced) environment.emplace_back(entry);
    }
    std::vector<char*> argv, envp;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    int both[2];
    ProgramResult result;
    if (pipe(both) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, both[1], 1);
    posix_spawn_file_actions_adddup2(&actions, both[1], 2);
    posix_spawn_file_actions_addclose(&actions, both[0]);
    posix_spawn_file_actions_addchdir_np(&actions, host_cwd.c_str());
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, runner.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(both[1]);
    char buffer[4096];
    ssize_t got;
    while ((got = read(both[0], buffer, sizeof buffer)) > 0) result.out.append(buffer, static_cast<std::size_t>(got));
    close(both[0]);
    int status = 0;
    if (spawned == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    return result;
  }

  // Links planted in D: (testing::plant_links) that lead to outside(),
  // a sibling of the drives.
  std::string outside() const { return drives_.root() + "/outside"; }

  ProgramResult koldar(const std::vector<std::string>& args, const std::string& input = "",
                       const std::vector<std::string>& extra_env = {}) {
    std::vector<std::string> env = {drive_map(), "VENTIS_CONSOLE=sjis", "TMPDIR=" + tmp_, "HOME=" + home_};
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    return testing::run_program("koldar", args, env, input, drives_.host_root('C'));
  }

  // The processes whose current directory lies in the runner's temporary
  // directory (DOSBox works in its private home there).
  std::vector<std::string> processes_inside_tmp() const {
    std::vector<std::string> found;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return found;
    while (dirent* entry = readdir(proc)) {
      std::string link = std::string("/proc/") + entry->d_name + "/cwd";
      char target[PATH_MAX];
      ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
      if (length <= 0) continue;
      std::string cwd(target, static_cast<std::size_t>(length));
      if (cwd.rfind(tmp_ + "/", 0) == 0) found.push_back(std::string(entry->d_name) + " in " + cwd);
    }
    closedir(proc);
    return found;
  }

  // Waits until DOSBox works in the runner's directory (at most 10 s).
  bool dosbox_started() const {
    for (int i = 0; i < 1000; ++i) {
      if (!processes_inside_tmp().empty()) return true;
      usleep(10000);
    }
    return false;
  }

  static std::vector<std::string> entries(const std::string& directory) {
    std::vector<std::string> found;
    DIR* dir = opendir(directory.c_str());
    if (dir == nullptr) return {"(cannot list " + directory + ")"};
    while (dirent* entry = readdir(dir))
      if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") found.push_back(entry->d_name);
    closedir(dir);
    return found;
  }

  // The runner's temporary directory is gone, no process (DOSBox above
  // all) still works inside it, and DOSBox wrote nothing into the home
  // directory (no ~/.dosbox).
  void expect_nothing_left() {
    EXPECT_EQ(entries(tmp_), std::vector<std::string>{});
    EXPECT_EQ(entries(home_), std::vector<std::string>{});
    EXPECT_EQ(processes_inside_tmp(), std::vector<std::string>{});
  }

  testing::TempDrives drives_{"CD"};
  EnvGuard env_;
  std::string tmp_;
  std::string home_;
};

TEST_F(DosboxRun, RunnerRunsAProgramAsTheHostLayerSeesIt) {
  // The program lies on C:, runs in D:\WORK, opens IN.TXT there (host name
  // in lower case, a valid 8.3 name) and gets DOS paths as its words.
  drives_.write_file('C', "bin/echo.com", echo_program(7));
  drives_.write_file('D', "work/in.txt", "\r\n" HYO_SJIS " in.txt\r\n");
  ProgramResult run = dosrun({"D:\\WORK", c("bin/echo.com"), "hello", "C:\\DATA\\X.LZH", "/q", "%PATH%", "a>b"},
                             d("work"));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, " hello C:\\DATA\\X.LZH /q %PATH% a>b\n" HYO_UTF8 " in.txt\n");
  EXPECT_EQ(run.exit_code, 7);
  // DOSBox names the file it creates in upper case; the runner gives it
  // the host layer's name.
  EXPECT_EQ(read_host(d("work/made.txt")), "made\r\n");
  EXPECT_FALSE(testing::host_exists(d("work/MADE.TXT")));
  expect_nothing_left();

  // A program outside every drive, exiting with the highest code.
  const std::string elsewhere = drives_.root() + "/dosbin";
  mkdir(elsewhere.c_str(), 0700);
  write_host(elsewhere + "/last.com", EXIT_255);
  run = dosrun({"C:\\", elsewhere + "/last.com"}, drives_.host_root('C'));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.exit_code, 255);
  expect_nothing_left();

  // A program DOS cannot load is no success: an MS-DOS image that asks for
  // 32 MiB (0FFFFh pages of 512 bytes).
  drives_.write_file('C', "big.exe",
                     code({'M', 'Z', 0, 0, 0xFF, 0xFF, 0, 0, 2, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0,
                           0x1C, 0, 0, 0, 0, 0, 0, 0}) +
                         EXIT_255);
  run = dosrun({"C:\\", c("big.exe")}, drives_.host_root('C'));
  EXPECT_EQ(run.err, "dosrun: DOSBox cannot start C:\\BIG.EXE (not enough memory)\n");
  EXPECT_EQ(run.exit_code, 255);
  expect_nothing_left();
}

// The program's screen reaches the host terminal with its lines, but a
// terminal sequence, a bell, a lone CR or a backspace in it is shown as '?'.
TEST_F(DosboxRun, ProgramScreenCarriesNoControlSequence) {
  drives_.write_file('C', "bin/echo.com", echo_program(0));
  drives_.write_file('D', "work/in.txt", "\x1B[2Jred\a\rX\bY\r\nline\tend\r\n");
  const ProgramResult run = dosrun({"D:\\WORK", c("bin/echo.com"), "hi"}, d("work"));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, " hi?[2Jred??X?Y\nline\tend\n");
  EXPECT_EQ(run.exit_code, 0);
  expect_nothing_left();
}

// A signal that ends the runner ends DOSBox first and removes the
// temporary directory.
TEST_F(DosboxRun, EndingTheRunnerEndsDosbox) {
  drives_.write_file('C', "ask.com", WAIT_FOR_KEY);
  const std::string runner = std::string(KOLDAR_BINARY_DIR) + "/libexec/ventis/dosrun";
  const std::string program = c("ask.com");
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e)
    if (std::string_view(*e).rfind("VENTIS_DRIVES=", 0) != 0 && std::string_view(*e).rfind("TMPDIR=", 0) != 0)
      environment.emplace_back(*e);
  environment.push_back(drive_map());
  environment.push_back("TMPDIR=" + tmp_);
  const pid_t pid = testing::start_program(runner, {"C:\\", program}, environment, drives_.host_root('C'));
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(dosbox_started());
  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
  expect_nothing_left();
}

// A run killed outright (SIGKILL: nothing of it can act) while an MS-DOS
// program runs does not leave the program writing on in the drives: the
// runner whose starter is gone ends it, and nothing of DOSBox is left.
TEST_F(DosboxRun, KillingTheRunEndsItsProgram) {
  drives_.write_file('C', "src/ask.com", WAIT_FOR_KEY);
  drives_.write_file('C', "ventis.ini", "[exec]\nASK.COM\n");
  const pid_t pid = testing::start_program(
      "koldar", {"/NOQUIET", "C:\\SRC", "D:\\OUT"},
      {drive_map(), "TMPDIR=" + tmp_, "HOME=" + home_, "PATH=" + std::string(std::getenv("PATH")),
       "VENTIS_DOSRUN_TIMEOUT=60"},
      drives_.host_root('C'));
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(dosbox_started());
  kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // The runner ends DOSBox as at its time limit, with a second's grace.
  for (int i = 0; i < 500 && !(entries(tmp_).empty() && processes_inside_tmp().empty()); ++i) usleep(10000);
  expect_nothing_left();
}

// An [exec] program runs where it lies, in the destination, with the
// destination as its word; a non-zero ERRORLEVEL asks the CONF_EXEC question,
// and the run that goes on after it ends with exit code 1.
TEST_F(DosboxRun, ExecRuleAndItsQuestion) {
  drives_.write_file('C', "src/fail.com", tail_program("FAIL.TXT", 3));
  drives_.write_file('C', "src/run.com", tail_program("MADE.TXT", 0));
  drives_.write_file('C', "ventis.ini", "[exec]\nFAIL.COM\nRUN.COM\n");
  ProgramResult run = koldar({"/NOQUIET", "/CONF=EXEC", "/TOTAL", "C:\\SRC", "D:\\OUT"}, "Y");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, GO_ON + "Y\n" + DONE + "2 ファイル中　2 ファイルを変換しました。\n");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(read_host(d("out/src/fail.txt")), " D:\\OUT\\SRC\\");
  EXPECT_EQ(read_host(d("out/src/made.txt")), " D:\\OUT\\SRC\\");
  expect_nothing_left();
}

// An implicit rule may name an MS-DOS expander the user owns: it runs in
// the destination with the archive's DOS path as its word.
TEST_F(DosboxRun, ImplicitRuleRunsAnMsDosExpander) {
  drives_.write_file('C', "tools/unpack.com", tail_program("MADE.TXT", 0));
  drives_.write_file('C', "src/data.pak", "packed");
  drives_.write_file('C', "ventis.ini", "[implicit_rules]\nPAK \"C:\\TOOLS\\UNPACK.COM &P1\"\n");
  ProgramResult run = koldar({"/NOQUIET", "C:\\SRC", "D:\\OUT"});
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, DONE);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(read_host(d("out/src/made.txt")), " C:\\SRC\\DATA.PAK");
  expect_nothing_left();
}

// A [copy_exec] program runs as a temporary copy in the destination, which
// is deleted afterwards; /EXEC runs a self-extracting .COM the same way.
// The copy of a read-only program is read-only too, and deleted all the
// same.
TEST_F(DosboxRun, CopiesRunInTheDestination) {
  struct Case {
    const char* ini;
    const char* qualifier;
    std::string program;
  };
  const Case cases[] = {
      {"[copy_exec]\nSETUP.COM\n", "/NOQUIET", find_self_program()},
      // The program, and behind it the LHarc archive that makes it a
      // self-extractor.
      {"", "/EXEC", find_self_program() + unsfx_test::lzh_member("-lh0-", "A.TXT", "archived\r\n")},
  };
  for (const Case& one : cases) {
    for (const mode_t mode : {0644, 0444}) {
      SCOPED_TRACE(std::string(one.qualifier) + (mode == 0444 ? ", read-only" : ""));
      unsfx_test::sh("rm -rf '" + d("out") + "'");
      drives_.write_file('C', "ventis.ini", one.ini);
      chmod(c("src/setup.com").c_str(), 0644);
      drives_.write_file('C', "src/setup.com", one.program);
      chmod(c("src/setup.com").c_str(), mode);
      ProgramResult run = koldar({"/NOQUIET", one.qualifier, "C:\\SRC", "D:\\OUT"});
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(run.out, DONE);
      EXPECT_EQ(run.exit_code, 0);
      EXPECT_EQ(read_host(d("out/src/made.txt")), "KOLDTMP0.COM");
      EXPECT_FALSE(testing::host_exists(d("out/src/koldtmp0.com")));
      expect_nothing_left();
    }
  }
}

// A program that waits for a key is ended at the time limit; the run
// stops as after any failed program, and nothing of DOSBox is left.
TEST_F(DosboxRun, TimeLimitEndsAProgramWaitingForAKey) {
  drives_.write_file('C', "src/ask.com", WAIT_FOR_KEY);
  drives_.write_file('C', "ventis.ini", "[exec]\nASK.COM\n");
  ProgramResult run = koldar({"/NOQUIET", "C:\\SRC", "D:\\OUT"}, "", {"VENTIS_DOSRUN_TIMEOUT=1"});
  EXPECT_EQ(run.err,
            "dosrun: C:\\SRC\\ASK.COM did not end within the time limit of 1 s (VENTIS_DOSRUN_TIMEOUT) and was "
            "ended; it may be waiting for a key\n" +
                FORCED_STOP);
  EXPECT_EQ(run.out, DONE);
  EXPECT_EQ(run.exit_code, 1);
  expect_nothing_left();
}


// DOSBox follows host links, so it runs in a sandbox that holds only the
// drives: a link planted in a drive that leads out of it (to a directory
// or a file, absolute or relative, through a chain of two, dangling)
// resolves to nothing, the program's write fails and it says so, and
// nothing outside the drives changes.
TEST_F(DosboxRun, LinksInADriveLeadNowhereOutside) {
  ASSERT_TRUE(testing::plant_links(drives_.host_root('D'), outside()));
  const std::string before = testing::host_tree_listing(outside());
  const std::string drive_before = testing::host_tree_listing(drives_.host_root('D'));
  struct Case {
    const char* path;
    const char* what;
  };
  const Case cases[] = {
      {"D:\\OUT_DIR\\NEW.TXT", "into a directory link, absolute"},
      {"D:\\OUT_FILE", "onto a file link, absolute"},
      {"D:\\SUB\\HOP\\NEW.TXT", "into a directory link, relative"},
      {"D:\\HOP2\\SUB\\NEW.TXT", "through two directory links"},
      {"D:\\SUB\\FHOP", "onto a file link, relative"},
      {"D:\\FHOP2", "onto two file links"},
      {"D:\\DANGLE", "onto a dangling link"},
  };
  for (const Case& one : cases) {
    drives_.write_file('C', "write.com", write_program(one.path));
    ProgramResult run = dosrun({"D:\\", c("write.com")}, drives_.host_root('D'));
    EXPECT_EQ(run.err, "") << one.what;
    EXPECT_EQ(run.exit_code, 1) << one.what;  // the program could not create the file
    EXPECT_EQ(testing::host_tree_listing(outside()), before) << one.what;
    expect_nothing_left();
  }
  EXPECT_EQ(testing::host_tree_listing(drives_.host_root('D')), drive_before);

  // Through koldar: an [exec] program writing through a link in its
  // destination fails, and the run stops as after any failed program.
  drives_.make_dir('D', "out/src");
  ASSERT_EQ(symlink(outside().c_str(), d("out/src/out_dir").c_str()), 0);
  drives_.write_file('C', "src/write.com", write_program("OUT_DIR\\NEW.TXT"));
  drives_.write_file('C', "ventis.ini", "[exec]\nWRITE.COM\n");
  ProgramResult run = koldar({"/NOQUIET", "C:\\SRC", "D:\\OUT"});
  EXPECT_EQ(run.err, FORCED_STOP);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(testing::host_tree_listing(outside()), before);
  expect_nothing_left();
}

// A host-tool rule earlier in the same run plants the links (tar keeps
// them as the archive holds them: absolute, relative, onto a file); the
// MS-DOS programs run after it in that destination write through none.
TEST_F(DosboxRun, LinksPlantedByAHostToolEarlierInTheRunLeadNowhereOutside) {
  if (on_path("tar").empty()) GTEST_SKIP() << "needs tar (Debian package tar)";
  ASSERT_TRUE(testing::plant_links(drives_.host_root('D'), outside()));
  const std::string before = testing::host_tree_listing(outside());
  drives_.write_file('C', "src/b.com", write_program("LNK\\NEW.TXT"));
  drives_.write_file('C', "src/c.com", write_program("RLNK\\NEW.TXT"));
  drives_.write_file('C', "src/d.com", write_program("FLNK"));
  const std::string stage = drives_.root() + "/stage";
  ASSERT_TRUE(unsfx_test::sh("mkdir -p '" + stage + "' && cd '" + stage + "' && ln -s '" + outside() +
                             "' lnk && ln -s ../../../outside rlnk && ln -s '" + outside() +
                             "/victim.txt' flnk && tar cf '" + c("src/a.tar") + "' lnk rlnk flnk"));
  drives_.write_file('C', "ventis.ini", "[implicit_rules]\nTAR \"tar xf &P1\"\n[exec]\nB.COM\nC.COM\nD.COM\n");
  ProgramResult run = koldar({"/NOQUIET", "/CONF=EXEC", "C:\\SRC", "D:\\OUT"}, "YYY");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, GO_ON + "Y\n" + GO_ON + "Y\n" + GO_ON + "Y\n" + DONE);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(link_target(d("out/src/lnk")), outside());
  EXPECT_EQ(link_target(d("out/src/rlnk")), "../../../outside");
  EXPECT_EQ(testing::host_tree_listing(outside()), before);
  expect_nothing_left();
}

// The drives are bound at their own host paths: a link from one drive
// into another by its host path, or a relative one inside a drive, leads
// where it leads outside the sandbox.
TEST_F(DosboxRun, LinksBetweenAndInsideDrivesLeadWhereTheyPoint) {
  drives_.make_dir('C', "shared");
  drives_.make_dir('D', "sub");
  ASSERT_EQ(symlink(c("shared").c_str(), d("to_c").c_str()), 0);
  ASSERT_EQ(symlink("sub", d("in_d").c_str()), 0);
  ASSERT_EQ(symlink("in_d", d("chain").c_str()), 0);
  struct Case {
    const char* path;
    std::string lands;
  };
  const Case cases[] = {
      {"D:\\TO_C\\A.TXT", c("shared/a.txt")},
      {"D:\\IN_D\\B.TXT", d("sub/b.txt")},
      {"D:\\CHAIN\\C.TXT", d("sub/c.txt")},
  };
  for (const Case& one : cases) {
    drives_.write_file('C', "write.com", write_program(one.path));
    ProgramResult run = dosrun({"D:\\", c("write.com")}, drives_.host_root('D'));
    EXPECT_EQ(run.err, "") << one.path;
    EXPECT_EQ(run.exit_code, 0) << one.path;
    EXPECT_EQ(read_host(one.lands), "owned\r\n") << one.path;
  }
  expect_nothing_left();
}

// At the time limit DOSBox is asked to end before it is killed, so what
// the program printed (here its question) is kept, and it follows the line
// that says why the program was ended.
TEST_F(DosboxRun, TimeLimitKeepsWhatTheProgramPrinted) {
  drives_.write_file('C', "ask.com", PROMPT_AND_WAIT);
  ProgramResult run = dosrun_merged({"C:\\", c("ask.com")}, drives_.host_root('C'), {"VENTIS_DOSRUN_TIMEOUT=1"});
  EXPECT_EQ(run.out,
            "dosrun: C:\\ASK.COM did not end within the time limit of 1 s (VENTIS_DOSRUN_TIMEOUT) and was ended; it "
            "may be waiting for a key\nPress \"Y\" to un-archive [Y/N]\n");
  EXPECT_EQ(run.exit_code, 255);
  expect_nothing_left();
}

// Unconfined by the user's explicit choice only: without bwrap the program
// is not run, with VENTIS_DOSRUN_SANDBOX=none it is.
TEST_F(DosboxRun, UnconfinedOnlyByChoice) {
  const std::string tools = drives_.root() + "/tools";
  mkdir(tools.c_str(), 0700);
  ASSERT_EQ(symlink(on_path("dosbox").c_str(), (tools + "/dosbox").c_str()), 0);
  drives_.write_file('C', "exit.com", EXIT_255);
  ProgramResult run = dosrun({"C:\\", c("exit.com")}, drives_.host_root('C'), {"PATH=" + tools});
  EXPECT_EQ(run.err,
            "dosrun: bwrap is not installed (Debian package bubblewrap), and DOSBox runs only inside its sandbox "
            "(VENTIS_DOSRUN_SANDBOX=none runs MS-DOS programs unconfined, which is unsafe)\n");
  EXPECT_EQ(run.exit_code, 255);
  run = dosrun({"C:\\", c("exit.com")}, drives_.host_root('C'), {"PATH=" + tools, "VENTIS_DOSRUN_SANDBOX=none"});
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exit_code, 255);  // the program's own code
  expect_nothing_left();
}

// What a program made gets the host layer's names after the run (lower
// case, as VENTIS_NEWNAMES leaves it), a directory and what it holds, a
// file renamed by its new name; every file whose stamp it asked for (DOSBox
// sets none) gets that stamp.
TEST_F(DosboxRun, NamesAndStampsAsTheHostLayerGivesThem) {
  drives_.write_file('C', "bin/maker.com", MAKER);
  drives_.write_file('D', "work/old.txt", "old\r\n");
  ProgramResult run = dosrun({"D:\\WORK", c("bin/maker.com")}, d("work"));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exit_code, 3);
  auto sorted = [](std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
  };
  EXPECT_EQ(sorted(entries(d("work"))), (std::vector<std::string>{"ext.txt", "old.txt", "renamed.txt", "subdir"}));
  EXPECT_EQ(entries(d("work/subdir")), std::vector<std::string>{"inner.dat"});
  EXPECT_EQ(read_host(d("work/renamed.txt")), "NEW.");
  EXPECT_EQ(dos_stamp_of(d("work/renamed.txt")), (std::pair<int, int>{0x6000, 0x1421}));
  EXPECT_EQ(dos_stamp_of(d("work/subdir/inner.dat")), (std::pair<int, int>{0x0000, 0x2A21}));
  EXPECT_EQ(dos_stamp_of(d("work/old.txt")), (std::pair<int, int>{0x6000, 0x1421}));
  expect_nothing_left();
}

}  // namespace
}  // namespace koldar
