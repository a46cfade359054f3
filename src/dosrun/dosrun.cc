// The DOSBox runner: checks what it is asked to run, builds the launcher
// and a private DOSBox configuration in a private temporary directory,
// runs DOSBox in a process group of its own under a time limit, and hands
// back the program's output and ERRORLEVEL. Nothing of a run is left
// behind: DOSBox is ended on every way out (and by the kernel, should the
// runner itself be killed), the temporary directory is removed.
#include "dosrun/dosrun.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/console.h"
#include "platform/dos.h"
#include "platform/dos_names.h"
#include "platform/program_support.h"
#include "platform/sjis.h"

extern char** environ;

namespace koldar::dosrun {

namespace {

// The launcher: a .COM of 8086 code that the runner completes with the
// fields below. It shrinks its memory block, creates the output file and
// makes it standard output and standard error, selects the drive and
// directory, fills two FCBs from the command tail (as COMMAND.COM does),
// starts the program with function 4B00h and writes a 3-byte result:
// "R" and AX of function 4Dh (AL the code, AH how it ended), or "O", "D",
// "E" and the DOS error of the creation, the change of directory or the
// start.
constexpr unsigned ORIGIN = 0x100;
constexpr unsigned FIELD_DRIVE = 0x200;     // byte: 0 = A
constexpr unsigned FIELD_DIRECTORY = 0x210;  // ASCIIZ, 128 bytes
constexpr unsigned FIELD_PROGRAM = 0x290;    // ASCIIZ, 128 bytes
constexpr unsigned FIELD_TAIL = 0x310;       // count, text, CR: 128 bytes
constexpr unsigned FIELD_OUTPUT = 0x390;     // ASCIIZ, 40 bytes
constexpr unsigned FIELD_RESULT = 0x3B8;     // ASCIIZ, 40 bytes
constexpr unsigned IMAGE_END = 0x444;        // parameter block, FCBs and result lie up to here
constexpr std::size_t FIELD_PATH_SIZE = 128;
constexpr std::size_t FIELD_NAME_SIZE = 40;

constexpr unsigned char LAUNCHER_CODE[] = {
    0xBC, 0x50, 0x06,              // mov sp,0650h       stack at the top of what we keep
    0xBB, 0x66, 0x00,              // mov bx,0066h       paragraphs kept (PSP, image, stack)
    0xB4, 0x4A,                    // mov ah,4Ah         resize memory block (ES = PSP)
    0xCD, 0x21,                    // int 21h
    0xB4, 0x3C,                    // mov ah,3Ch         create the output file
    0x31, 0xC9,                    // xor cx,cx          normal attributes
    0xBA, 0x90, 0x03,              // mov dx,0390h       its name
    0xCD, 0x21,                    // int 21h
    0x72, 0x79,                    // jc fail_output
    0x89, 0xC3,                    // mov bx,ax          its handle
    0xB9, 0x01, 0x00,              // mov cx,1
    0xB4, 0x46,                    // mov ah,46h         force handle 1 (standard output) onto it
    0xCD, 0x21,                    // int 21h
    0xB9, 0x02, 0x00,              // mov cx,2
    0xB4, 0x46,                    // mov ah,46h         and handle 2 (standard error)
    0xCD, 0x21,                    // int 21h
    0xB4, 0x3E,                    // mov ah,3Eh         close the handle of the creation
    0xCD, 0x21,                    // int 21h
    0x8A, 0x16, 0x00, 0x02,        // mov dl,[0200h]     the current drive
    0xB4, 0x0E,                    // mov ah,0Eh         select disk
    0xCD, 0x21,                    // int 21h
    0xBA, 0x10, 0x02,              // mov dx,0210h       the current directory
    0xB4, 0x3B,                    // mov ah,3Bh         change directory
    0xCD, 0x21,                    // int 21h
    0x72, 0x5B,                    // jc fail_directory
    0xBE, 0x11, 0x03,              // mov si,0311h       the tail's text
    0xBF, 0xF0, 0x03,              // mov di,03F0h       first FCB
    0xB8, 0x01, 0x29,              // mov ax,2901h       parse a file name, skipping separators
    0xCD, 0x21,                    // int 21h            (SI moves past it)
    0xBF, 0x18, 0x04,              // mov di,0418h       second FCB
    0xB8, 0x01, 0x29,              // mov ax,2901h
    0xCD, 0x21,                    // int 21h
    0xC7, 0x06, 0xE2, 0x03, 0x10, 0x03,  // mov word [03E2h],0310h  parameter block: the tail
    0x8C, 0x0E, 0xE4, 0x03,        // mov [03E4h],cs     its segment (environment word 0: our own)
    0xC7, 0x06, 0xE6, 0x03, 0xF0, 0x03,  // mov word [03E6h],03F0h  first FCB
    0x8C, 0x0E, 0xE8, 0x03,        // mov [03E8h],cs
    0xC7, 0x06, 0xEA, 0x03, 0x18, 0x04,  // mov word [03EAh],0418h  second FCB
    0x8C, 0x0E, 0xEC, 0x03,        // mov [03ECh],cs
    0xBA, 0x90, 0x02,              // mov dx,0290h       the program
    0xBB, 0xE0, 0x03,              // mov bx,03E0h       the parameter block
    0xB8, 0x00, 0x4B,              // mov ax,4B00h       load and execute
    0xCD, 0x21,                    // int 21h
    0x8C, 0xCB,                    // mov bx,cs          the start may lose every register:
    0x8E, 0xD3,                    // mov ss,bx          stack, data and extra segment again
    0xBC, 0x50, 0x06,              // mov sp,0650h       (moves keep the carry flag)
    0x8E, 0xDB,                    // mov ds,bx
    0x8E, 0xC3,                    // mov es,bx
    0x72, 0x19,                    // jc fail_start
    0xB4, 0x4D,                    // mov ah,4Dh         get return code: AL code, AH type
    0xCD, 0x21,                    // int 21h
    0xC6, 0x06, 0x40, 0x04, 0x52,  // mov byte [0440h],'R'
    0xEB, 0x13,                    // jmp store
    0xC6, 0x06, 0x40, 0x04, 0x4F,  // fail_output:    mov byte [0440h],'O'
    0xEB, 0x0C,                    // jmp store
    0xC6, 0x06, 0x40, 0x04, 0x44,  // fail_directory: mov byte [0440h],'D'
    0xEB, 0x05,                    // jmp store
    0xC6, 0x06, 0x40, 0x04, 0x45,  // fail_start:     mov byte [0440h],'E'
    0xA3, 0x41, 0x04,              // store: mov [0441h],ax
    0xB4, 0x3C,                    // mov ah,3Ch         create the result file
    0x31, 0xC9,                    // xor cx,cx
    0xBA, 0xB8, 0x03,              // mov dx,03B8h       its name
    0xCD, 0x21,                    // int 21h
    0x72, 0x10,                    // jc done
    0x89, 0xC3,                    // mov bx,ax
    0xB4, 0x40,                    // mov ah,40h         write the 3 bytes of the result
    0xB9, 0x03, 0x00,              // mov cx,3
    0xBA, 0x40, 0x04,              // mov dx,0440h
    0xCD, 0x21,                    // int 21h
    0xB4, 0x3E,                    // mov ah,3Eh         close it
    0xCD, 0x21,                    // int 21h
    0xB8, 0x00, 0x4C,              // done: mov ax,4C00h
    0xCD, 0x21,                    // int 21h
};
static_assert(sizeof LAUNCHER_CODE <= FIELD_DRIVE - ORIGIN, "the launcher's code runs into its fields");

constexpr const char* LAUNCHER_NAME = "L.COM";
constexpr const char* OUTPUT_NAME = "OUT.TXT";
constexpr const char* RESULT_NAME = "RESULT.DAT";
constexpr const char* PROGRAM_LINK = "PROG";

// Our configuration: no window, no sound, no devices, fast cycles, the
// host priority left alone (DOSBox raises its own by default), and every
// file DOSBox could read or write of its own (the key mapper, the
// captures) inside the private directory. The [autoexec] is empty: the
// commands come with -c. About 0.6 s of each start is DOSBox's splash
// screen, which no setting of this version turns off.
constexpr const char* CONFIG_TEXT =
    "[sdl]\nfullscreen=false\noutput=surface\nautolock=false\nwaitonerror=false\npriority=normal,normal\n"
    "mapperfile=%s/mapper.map\n"
    "[dosbox]\nmachine=svga_s3\ncaptures=%s/capture\nmemsize=16\n"
    "[render]\nframeskip=0\naspect=false\n"
    "[cpu]\ncore=auto\ncputype=auto\ncycles=max\n"
    "[mixer]\nnosound=true\n"
    "[midi]\nmpu401=none\nmididevice=none\n"
    "[sblaster]\nsbtype=none\noplmode=none\n"
    "[gus]\ngus=false\n"
    "[speaker]\npcspeaker=false\ntandy=off\ndisney=false\n"
    "[joystick]\njoysticktype=none\n"
    "[serial]\nserial1=disabled\nserial2=disabled\nserial3=disabled\nserial4=disabled\n"
    "[dos]\nxms=true\nems=true\numb=true\nkeyboardlayout=none\n"
    "[ipx]\nipx=false\n"
    "[autoexec]\n";

void say(const std::string& line) { console_write(CON_ERR, "dosrun: " + line + "\n"); }

std::string bytewise_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_upper(c);
  return out;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// A program of the host PATH, as the runner needs dosbox.
bool find_on_path(const char* name, std::string* found) {
  const char* path = std::getenv("PATH");
  std::string_view list = path != nullptr ? path : "";
  while (!list.empty()) {
    std::size_t colon = list.find(':');
    std::string directory(list.substr(0, colon));
    list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
    if (directory.empty() || directory[0] != '/') continue;
    std::string candidate = directory + "/" + name;
    struct stat st;
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0) {
      *found = candidate;
      return true;
    }
  }
  return false;
}

// Host paths the runner itself makes hold only these, so the text given
// to DOSBox's shell never holds anything it would act on.
bool plain_host_path(const std::string& path) {
  if (path.empty() || path.size() > 200) return false;
  for (char c : path)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '.' ||
          c == '_' || c == '-'))
      return false;
  return true;
}

bool write_file(const std::string& path, std::string_view content) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < content.size()) {
    ssize_t wrote = ::write(fd, content.data() + done, content.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      ::close(fd);
      return false;
    }
    done += static_cast<std::size_t>(wrote);
  }
  return ::close(fd) == 0;
}

int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
  ::remove(path);
  return 0;
}

// The private temporary directory, removed with everything in it (links
// as links, never followed) when the run ends.
class PrivateDirectory {
 public:
  PrivateDirectory() = default;
  PrivateDirectory(const PrivateDirectory&) = delete;
  PrivateDirectory& operator=(const PrivateDirectory&) = delete;
  ~PrivateDirectory() {
    if (!path_.empty()) nftw(path_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
  }
  bool make() {
    const char* tmpdir = std::getenv("TMPDIR");
    std::string base = tmpdir != nullptr && *tmpdir == '/' && plain_host_path(tmpdir) ? tmpdir : "/tmp";
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    std::string pattern = base + "/ventis-dosrun.XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) return false;
    path_ = buffer.data();
    return true;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// DOSBox, in a process group of its own, ended on every way out.
volatile std::sig_atomic_t ending_signal = 0;

void on_ending_signal(int signal_number) { ending_signal = signal_number; }
void on_interrupt(int) {}

class DosboxProcess {
 public:
  DosboxProcess() = default;
  DosboxProcess(const DosboxProcess&) = delete;
  DosboxProcess& operator=(const DosboxProcess&) = delete;
  ~DosboxProcess() { end(); }

  bool start(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
             const std::string& directory, const std::string& log) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env;
    for (const std::string& e : environment) env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);
    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
      // Only async-signal-safe calls from here to the exec.
      setpgid(0, 0);
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(127);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      signal(SIGINT, SIG_DFL);
      signal(SIGTERM, SIG_DFL);
      signal(SIGHUP, SIG_DFL);
      signal(SIGQUIT, SIG_DFL);
      signal(SIGPIPE, SIG_DFL);
      int in = ::open("/dev/null", O_RDONLY);
      int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
      if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0 || chdir(directory.c_str()) != 0)
        _exit(127);
      execve(args[0], args.data(), env.data());
      _exit(127);
    }
    setpgid(pid, pid);
    pid_ = pid;
    return true;
  }

  // Waits until DOSBox ends, the time limit passes or a signal ends the
  // runner; *status is DOSBox's own when it ended by itself.
  enum Wait : int { ENDED = 0, TIMED_OUT = 1, SIGNALLED = 2 };
  Wait wait(int seconds, int* status) {
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
      // Seen without reaping it, so its group id cannot pass to another
      // process before whatever DOSBox left in the group is ended.
      siginfo_t info{};
      if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_) {
        kill(-pid_, SIGKILL);
        while (waitpid(pid_, status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return ENDED;
      }
      if (ending_signal != 0) {
        end();
        return SIGNALLED;
      }
      timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      double elapsed = static_cast<double>(now.tv_sec - start.tv_sec) + static_cast<double>(now.tv_nsec - start.tv_nsec) / 1e9;
      if (elapsed >= seconds) {
        end();
        return TIMED_OUT;
      }
      timespec pause{0, 5 * 1000 * 1000};
      nanosleep(&pause, nullptr);
    }
  }

 private:
  void end() {
    if (pid_ <= 0) return;
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    int status;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
  pid_t pid_ = -1;
};

void put_field(std::string* image, unsigned address, std::string_view bytes) {
  image->replace(address - ORIGIN, bytes.size(), bytes);
}

// Splits a DOS path into its components, stepping over double-byte
// characters; "." and ".." are applied.
void split_components(std::string_view path, std::vector<std::string>* parts) {
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size();) {
    bool end = i == path.size();
    if (end || path[i] == '\\' || path[i] == '/') {
      std::string part(path.substr(start, i - start));
      if (part == "..") {
        if (!parts->empty()) parts->pop_back();
      } else if (!part.empty() && part != ".") {
        parts->push_back(part);
      }
      if (end) break;
      start = ++i;
      continue;
    }
    i += sjis_char_length(path, i);
  }
}

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

}  // namespace

bool parse_timeout(const char* text, int* seconds, std::string* why) {
  *seconds = DEFAULT_TIMEOUT_SECONDS;
  if (text == nullptr || *text == '\0') return true;
  long value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9' || value > TIMEOUT_SECONDS_MAX) {
      *why = std::string("VENTIS_DOSRUN_TIMEOUT: \"") + text + "\" is not a number of seconds (1-" +
             std::to_string(TIMEOUT_SECONDS_MAX) + ")";
      return false;
    }
    value = value * 10 + (*p - '0');
  }
  if (value < 1 || value > TIMEOUT_SECONDS_MAX) {
    *why = std::string("VENTIS_DOSRUN_TIMEOUT: \"") + text + "\" is not a number of seconds (1-" +
           std::to_string(TIMEOUT_SECONDS_MAX) + ")";
    return false;
  }
  *seconds = static_cast<int>(value);
  return true;
}

bool command_tail(const std::vector<std::string>& words, std::string* tail, std::string* why) {
  tail->clear();
  for (const std::string& word : words) {
    if (word.empty()) {
      *why = "an empty argument cannot be passed on an MS-DOS command line";
      return false;
    }
    for (std::size_t i = 0; i < word.size();) {
      std::size_t length = sjis_char_length(word, i);
      unsigned char c = static_cast<unsigned char>(word[i]);
      if (length == 2 && word[i + 1] == '\\') {
        *why = "argument " + quoted(word) + " holds a double-byte character whose second byte DOSBox takes for a backslash";
        return false;
      }
      if (length == 1 && (c < 0x20 || c == 0x7F)) {
        *why = "argument " + quoted(word) + " holds a control character";
        return false;
      }
      if (length == 1 && is_blank(word[i])) {
        *why = "argument " + quoted(word) + " holds a blank, which would split it in two";
        return false;
      }
      i += length;
    }
    *tail += " " + word;
  }
  if (tail->size() > COMMAND_TAIL_MAX) {
    *why = "the arguments take " + std::to_string(tail->size()) + " characters; an MS-DOS command line holds at most " +
           std::to_string(COMMAND_TAIL_MAX);
    return false;
  }
  return true;
}

bool dosbox_names_alike(const std::string& host_dir, std::string_view host_name, std::string_view dos_name,
                        std::string* why) {
  const std::string seen = bytewise_upper(host_name);
  if (seen != bytewise_upper(dos_name) || bytewise_upper(dos_name) != sjis_upper(dos_name)) {
    *why = quoted(dos_name) + " stands for the host name " + quoted(host_name) + ", which DOSBox names its own way";
    return false;
  }
  for (std::size_t i = 0; i < dos_name.size(); i += sjis_char_length(dos_name, i)) {
    if (sjis_char_length(dos_name, i) == 2 && dos_name[i + 1] == '\\') {
      *why = quoted(dos_name) + " holds a double-byte character whose second byte DOSBox takes for a backslash";
      return false;
    }
  }
  if (!dos_name_valid(seen)) {
    *why = "the host name " + quoted(host_name) + " is no 8.3 name, and DOSBox names it its own way";
    return false;
  }
  const bool tilde = seen.find('~') != std::string::npos;
  DIR* dir = opendir(host_dir.c_str());
  if (dir == nullptr) return true;  // nothing to compare with
  bool alike = true;
  while (dirent* entry = readdir(dir)) {
    std::string_view other = entry->d_name;
    if (other == "." || other == ".." || other == host_name) continue;
    std::string other_seen = bytewise_upper(other);
    if (other_seen == seen) {
      *why = "the host names " + quoted(host_name) + " and " + quoted(other) + " are one name for DOSBox";
      alike = false;
      break;
    }
    if (tilde && !dos_name_valid(other_seen)) {
      *why = quoted(dos_name) + " holds \"~\" beside the long host name " + quoted(other) +
             ", whose DOSBox alias it may be";
      alike = false;
      break;
    }
  }
  closedir(dir);
  return alike;
}

bool check_dos_path(std::string_view word, std::string* why) {
  int drive = dos()->current_drive();
  std::string_view rest = word;
  if (word.size() >= 2 && word[1] == ':') {
    char letter = ascii_upper(word[0]);
    if (letter < 'A' || letter > 'Z' || !dos()->drive_valid(letter - 'A')) return true;  // no path of ours
    drive = letter - 'A';
    rest = word.substr(2);
  }
  std::vector<std::string> parts;
  if (rest.empty() || (rest[0] != '\\' && rest[0] != '/')) {
    char current[65] = {};
    if (dos()->get_current_dir(drive + 1, current) != DOSERR_NONE) return true;
    split_components(current, &parts);
  }
  split_components(rest, &parts);
  const std::string root = std::string(1, static_cast<char>('A' + drive)) + ":\\";
  std::string host_dir;
  if (dos()->host_path(root.c_str(), &host_dir) != DOSERR_NONE) return true;
  std::string prefix = root;
  for (const std::string& part : parts) {
    if (dos_name_has_wildcards(part)) break;
    std::string path = prefix + part;
    std::string host_name;
    if (dos()->host_name_of(path.c_str(), &host_name) != DOSERR_NONE || host_name.empty()) break;
    std::string reason;
    if (!dosbox_names_alike(host_dir, host_name, part, &reason)) {
      *why = quoted(word) + ": " + reason;
      return false;
    }
    host_dir += (host_dir.back() == '/' ? "" : "/") + host_name;
    prefix = path + "\\";
  }
  return true;
}

bool launcher_image(const LaunchPlan& plan, std::string* image) {
  if (plan.drive < 0 || plan.drive > 25 || plan.directory.size() >= FIELD_PATH_SIZE ||
      plan.program.size() >= FIELD_PATH_SIZE || plan.tail.size() > COMMAND_TAIL_MAX)
    return false;
  image->assign(IMAGE_END - ORIGIN, '\0');
  image->replace(0, sizeof LAUNCHER_CODE, reinterpret_cast<const char*>(LAUNCHER_CODE), sizeof LAUNCHER_CODE);
  put_field(image, FIELD_DRIVE, std::string(1, static_cast<char>(plan.drive)));
  put_field(image, FIELD_DIRECTORY, plan.directory);
  put_field(image, FIELD_PROGRAM, plan.program);
  put_field(image, FIELD_TAIL, std::string(1, static_cast<char>(plan.tail.size())) + plan.tail + "\r");
  const std::string own = std::string(1, plan.own_drive) + ":\\";
  static_assert(sizeof("Y:\\RESULT.DAT") <= FIELD_NAME_SIZE);
  put_field(image, FIELD_OUTPUT, own + OUTPUT_NAME);
  put_field(image, FIELD_RESULT, own + RESULT_NAME);
  return true;
}

LaunchResult parse_launch_result(std::string_view bytes) {
  LaunchResult result;
  if (bytes.size() != 3) return result;
  const int low = static_cast<unsigned char>(bytes[1]);
  const int high = static_cast<unsigned char>(bytes[2]);
  switch (bytes[0]) {
    case 'R':
      result.outcome = LAUNCH_RAN;
      result.code = low;
      result.type = high;
      break;
    case 'O':
      result.outcome = LAUNCH_NO_OUTPUT;
      result.code = low | (high << 8);
      break;
    case 'D':
      result.outcome = LAUNCH_NO_DIRECTORY;
      result.code = low | (high << 8);
      break;
    case 'E':
      result.outcome = LAUNCH_NO_START;
      result.code = low | (high << 8);
      break;
    default:
      break;
  }
  return result;
}

namespace {

// Text from DOS reaches the host console with its lines ended by LF.
void write_program_output(const std::string& text) {
  std::string converted;
  converted.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    converted.push_back(text[i]);
  }
  if (!converted.empty()) console_write(CON_OUT, converted);
}

std::string dos_error_text(int code) {
  switch (code) {
    case 2: return "file not found";
    case 3: return "path not found";
    case 4: return "too many open files";
    case 5: return "access denied";
    case 8: return "not enough memory";
    case 10: return "bad environment";
    case 11: return "bad format";
    default: return "DOS error " + std::to_string(code);
  }
}

struct Mount {
  char letter;
  std::string host_root;
};

}  // namespace

int run(const std::vector<std::string>& arguments) {
  if (arguments.size() < 2) {
    say("usage: dosrun CURRENT-DIRECTORY PROGRAM [ARGUMENT...]");
    return RUNNER_FAILED;
  }
  // Signals, first of all: Ctrl-C lets the program finish (the time limit
  // still holds); a signal that ends the runner ends DOSBox first and
  // removes the temporary directory.
  struct sigaction ending {};
  ending.sa_handler = on_ending_signal;
  sigemptyset(&ending.sa_mask);
  struct sigaction interrupt {};
  interrupt.sa_handler = on_interrupt;
  sigemptyset(&interrupt.sa_mask);
  for (int s : {SIGTERM, SIGHUP, SIGQUIT}) sigaction(s, &ending, nullptr);
  sigaction(SIGINT, &interrupt, nullptr);
  signal(SIGPIPE, SIG_IGN);

  const std::string& current = arguments[0];
  const std::string& program_host = arguments[1];
  const std::vector<std::string> words(arguments.begin() + 2, arguments.end());
  std::string why;

  int seconds = DEFAULT_TIMEOUT_SECONDS;
  if (!parse_timeout(std::getenv("VENTIS_DOSRUN_TIMEOUT"), &seconds, &why)) {
    say(why);
    return RUNNER_FAILED;
  }
  std::string dosbox;
  if (!find_on_path("dosbox", &dosbox)) {
    say("dosbox is not installed (Debian package dosbox)");
    return RUNNER_FAILED;
  }

  // The drives, each mounted on its own host root. DOSBox keeps Z: for
  // itself: a drive Z: of ours stays outside, and nothing may name it.
  std::vector<DriveMapping> mappings;
  {
    char cwd[PATH_MAX];
    const char* map = std::getenv("VENTIS_DRIVES");
    if (!parse_drive_map(map != nullptr ? map : "C=.", getcwd(cwd, sizeof cwd) != nullptr ? cwd : "/", &mappings,
                         &why)) {
      say(why);
      return RUNNER_FAILED;
    }
  }
  bool mounted[26] = {};
  std::vector<Mount> mounts;
  for (const DriveMapping& mapping : mappings) {
    if (mapping.drive == 25) continue;
    mounted[mapping.drive] = true;
    mounts.push_back({static_cast<char>('A' + mapping.drive), mapping.host_root});
  }
  char own_drive = 0;
  for (int drive = 24; drive >= 0 && own_drive == 0; --drive)
    if (!mounted[drive]) own_drive = static_cast<char>('A' + drive);
  if (own_drive == 0) {
    say("every drive letter is taken; DOSBox needs one for the runner's own files");
    return RUNNER_FAILED;
  }

  // The current drive and directory, as the starter's.
  LaunchPlan plan;
  plan.own_drive = own_drive;
  {
    char letter = current.size() >= 2 && current[1] == ':' ? ascii_upper(current[0]) : 0;
    if (letter < 'A' || letter > 'Z' || !mounted[letter - 'A'] || !dos()->drive_valid(letter - 'A')) {
      say("the current directory " + quoted(current) + " is on no drive DOSBox can mount");
      return RUNNER_FAILED;
    }
    dos()->select_disk(letter - 'A');
    if (dos()->change_dir(current.c_str()) != DOSERR_NONE) {
      say("cannot enter the current directory " + quoted(current));
      return RUNNER_FAILED;
    }
    if (!check_dos_path(current, &why)) {
      say("the current directory " + why);
      return RUNNER_FAILED;
    }
    plan.drive = letter - 'A';
    plan.directory = current.substr(2);
    if (plan.directory.empty() || plan.directory[0] != '\\') plan.directory.insert(0, "\\");
    if (plan.directory.size() >= LAUNCH_PATH_MAX) {
      say("the current directory " + quoted(current) + " is too long");
      return RUNNER_FAILED;
    }
  }

  // The arguments.
  if (!command_tail(words, &plan.tail, &why)) {
    say(why);
    return RUNNER_FAILED;
  }
  for (const std::string& word : words) {
    if (word.size() >= 2 && word[1] == ':' && ascii_upper(word[0]) == 'Z' && dos()->drive_valid(25)) {
      say("argument " + quoted(word) + " names drive Z:, which DOSBox keeps for itself");
      return RUNNER_FAILED;
    }
    if (!check_dos_path(word, &why)) {
      say("argument " + why);
      return RUNNER_FAILED;
    }
  }

  // The program: by its DOS path when DOSBox sees that path as we do, else
  // through a link to its directory on the runner's own drive.
  std::string program_dir;
  {
    char resolved[PATH_MAX];
    std::string host = realpath(program_host.c_str(), resolved) != nullptr ? std::string(resolved) : program_host;
    std::string dos_path;
    std::string ignored;
    if (dos()->dos_path_of_host(host, &dos_path) && dos_path.size() >= 2 && mounted[dos_path[0] - 'A'] &&
        dos_path.size() < LAUNCH_PATH_MAX && check_dos_path(dos_path, &ignored)) {
      plan.program = dos_path;
    } else {
      std::size_t slash = host.find_last_of('/');
      if (slash == std::string::npos || host[0] != '/') {
        say("the program " + quoted(program_host) + " is no host path");
        return RUNNER_FAILED;
      }
      program_dir = slash == 0 ? "/" : host.substr(0, slash);
      std::string base = host.substr(slash + 1);
      if (!dosbox_names_alike(program_dir, base, bytewise_upper(base), &why)) {
        say("the program " + quoted(host) + ": " + why);
        return RUNNER_FAILED;
      }
      plan.program = std::string(1, own_drive) + ":\\" + PROGRAM_LINK + "\\" + bytewise_upper(base);
    }
  }

  std::string image;
  if (!launcher_image(plan, &image)) {
    say("the program's path or the current directory is too long");
    return RUNNER_FAILED;
  }

  // The private directory: the runner's own drive, a home, links to the
  // drive roots (so DOSBox's shell only ever sees names we made), the
  // configuration and DOSBox's log.
  PrivateDirectory temporary;
  if (!temporary.make()) {
    say(std::string("cannot make a temporary directory: ") + std::strerror(errno));
    return RUNNER_FAILED;
  }
  const std::string& top = temporary.path();
  const std::string box = top + "/box";
  const std::string home = top + "/home";
  const std::string links = top + "/drives";
  bool made = mkdir(box.c_str(), 0700) == 0 && mkdir(home.c_str(), 0700) == 0 && mkdir(links.c_str(), 0700) == 0;
  std::vector<std::string> argv = {dosbox, "-conf", top + "/dosbox.conf", "-noconsole"};
  for (const Mount& mount : mounts) {
    std::string link = links + "/" + static_cast<char>(ascii_lower(mount.letter));
    made = made && symlink(mount.host_root.c_str(), link.c_str()) == 0;
    argv.push_back("-c");
    argv.push_back(std::string("mount ") + mount.letter + " " + link);
  }
  if (!program_dir.empty()) made = made && symlink(program_dir.c_str(), (box + "/" + PROGRAM_LINK).c_str()) == 0;
  argv.push_back("-c");
  argv.push_back(std::string("mount ") + own_drive + " " + box);
  argv.push_back("-c");
  argv.push_back(std::string(1, own_drive) + ":\\" + LAUNCHER_NAME);
  argv.push_back("-c");
  argv.push_back("exit");
  {
    std::vector<char> config(std::strlen(CONFIG_TEXT) + 2 * top.size() + 1);
    std::snprintf(config.data(), config.size(), CONFIG_TEXT, top.c_str(), top.c_str());
    made = made && write_file(top + "/dosbox.conf", config.data()) && write_file(box + "/" + LAUNCHER_NAME, image);
  }
  if (!made || !plain_host_path(top)) {
    say(std::string("cannot prepare the temporary directory ") + top);
    return RUNNER_FAILED;
  }

  // DOSBox's environment: ours, with a private home (so no user
  // configuration is read or written) and no window or sound.
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view e = *entry;
    if (e.rfind("HOME=", 0) == 0 || e.rfind("SDL_VIDEODRIVER=", 0) == 0 || e.rfind("SDL_AUDIODRIVER=", 0) == 0 ||
        e.rfind("LC_ALL=", 0) == 0 || e.rfind("DISPLAY=", 0) == 0 || e.rfind("WAYLAND_DISPLAY=", 0) == 0)
      continue;
    environment.emplace_back(e);
  }
  environment.push_back("HOME=" + home);
  environment.push_back("SDL_VIDEODRIVER=dummy");
  environment.push_back("SDL_AUDIODRIVER=dummy");
  environment.push_back("LC_ALL=C");

  if (ending_signal != 0) return 128 + ending_signal;
  DosboxProcess process;
  if (!process.start(argv, environment, home, top + "/dosbox.log")) {
    say(std::string("cannot start dosbox: ") + std::strerror(errno));
    return RUNNER_FAILED;
  }
  int status = 0;
  DosboxProcess::Wait waited = process.wait(seconds, &status);
  std::string output;
  read_host_file(box + "/" + OUTPUT_NAME, false, &output);
  write_program_output(output);
  if (waited == DosboxProcess::SIGNALLED) {
    say(plan.program + " was ended by a signal to the runner");
    return 128 + ending_signal;
  }
  if (waited == DosboxProcess::TIMED_OUT) {
    say(plan.program + " did not end within the time limit of " + std::to_string(seconds) +
        " s (VENTIS_DOSRUN_TIMEOUT) and was ended; it may be waiting for a key");
    return RUNNER_FAILED;
  }
  std::string result_bytes;
  read_host_file(box + "/" + RESULT_NAME, false, &result_bytes);
  LaunchResult result = parse_launch_result(result_bytes);
  switch (result.outcome) {
    case LAUNCH_RAN:
      if (result.type == 1) {
        say(plan.program + " was ended by Ctrl-C");
        return RUNNER_FAILED;
      }
      if (result.type == 2) {
        say(plan.program + " was ended by a critical error");
        return RUNNER_FAILED;
      }
      return result.code;  // a normal end, or one that stayed resident
    case LAUNCH_NO_OUTPUT:
      say("DOSBox could not create the output file (" + dos_error_text(result.code) + ")");
      return RUNNER_FAILED;
    case LAUNCH_NO_DIRECTORY:
      say("DOSBox cannot enter " + current + " (" + dos_error_text(result.code) + ")");
      return RUNNER_FAILED;
    case LAUNCH_NO_START:
      say("DOSBox cannot start " + plan.program + " (" + dos_error_text(result.code) + ")");
      return RUNNER_FAILED;
    case LAUNCH_UNKNOWN:
      break;
  }
  say("DOSBox ended without running " + plan.program +
      (WIFEXITED(status) ? " (exit code " + std::to_string(WEXITSTATUS(status)) + ")" : std::string(" (ended by a signal)")));
  return RUNNER_FAILED;
}

}  // namespace koldar::dosrun
