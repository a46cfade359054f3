// The DOSBox runner: checks what it is asked to run, builds the launcher
// and a private DOSBox configuration in a private temporary directory,
// runs DOSBox in a process group of its own under a time limit, and hands
// back the program's output and ERRORLEVEL. Nothing of a run is left
// behind: DOSBox is ended on every way out (and by the kernel, should the
// runner itself be killed), the temporary directory is removed.
#include "dosrun/dosrun.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dosrun/changes.h"
#include "dosrun/dosbox_process.h"
#include "dosrun/dosbox_words.h"
#include "dosrun/launcher.h"
#include "dosrun/sandbox.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/program_support.h"
#include "platform/programs.h"
#include "platform/sjis.h"

namespace koldar::dosrun {

namespace {

// The directory of a program that lies on no drive DOSBox sees as we do,
// as a link on the runner's own drive.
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

void say(const std::string& line) { console_line(CON_ERR, "dosrun: " + line); }

constexpr const char* UNCONFINED_HINT = "VENTIS_DOSRUN_SANDBOX=none runs MS-DOS programs unconfined, which is unsafe";

// Text from DOS reaches the host console with its lines ended by LF. The
// text of a program that was ended (a question, as often as not) gets the
// end of its last line, so what follows starts on a line of its own. It is
// the program's screen, but the program came out of the tree: the escape
// sequences of ANSI.SYS, a bell, a lone CR or a backspace would act on the
// host terminal, and are shown as '?' like every other control byte.
void write_program_output(const std::string& text, bool was_ended) {
  std::string converted = console_shown_lines(text);
  if (was_ended && !converted.empty() && converted.back() != '\n') converted.push_back('\n');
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

// The drives DOSBox mounts, each on its own host root, and the letter left
// for the runner's own files. DOSBox keeps Z: for itself: a drive Z: of
// ours stays outside, and nothing may name it.
struct DriveMounts {
  std::vector<Mount> mounts;
  bool mounted[26] = {};
  char own_drive = 0;
};

bool drive_mounts(DriveMounts* drives, std::string* why) {
  std::vector<DriveMapping> mappings;
  char cwd[PATH_MAX];
  const char* map = std::getenv("VENTIS_DRIVES");
  if (!parse_drive_map(map != nullptr ? map : "C=.", getcwd(cwd, sizeof cwd) != nullptr ? cwd : "/", &mappings, why))
    return false;
  for (const DriveMapping& mapping : mappings) {
    if (mapping.drive == 25) continue;
    drives->mounted[mapping.drive] = true;
    drives->mounts.push_back({static_cast<char>('A' + mapping.drive), mapping.host_root});
  }
  for (int drive = 24; drive >= 0 && drives->own_drive == 0; --drive)
    if (!drives->mounted[drive]) drives->own_drive = static_cast<char>('A' + drive);
  if (drives->own_drive == 0) {
    *why = "every drive letter is taken; DOSBox needs one for the runner's own files";
    return false;
  }
  return true;
}

// The current drive and directory, as the starter's: entered in dos() too,
// so the words are checked from there.
bool plan_current_directory(const std::string& current, const DriveMounts& drives, LaunchPlan* plan,
                            std::string* why) {
  if (has_high_byte(current)) {
    *why = "the current directory " + quoted(current) + HIGH_BYTE_REASON;
    return false;
  }
  char letter = current.size() >= 2 && current[1] == ':' ? ascii_upper(current[0]) : 0;
  if (letter < 'A' || letter > 'Z' || !drives.mounted[letter - 'A'] || !dos()->drive_valid(letter - 'A')) {
    *why = "the current directory " + quoted(current) + " is on no drive DOSBox can mount";
    return false;
  }
  dos()->select_disk(letter - 'A');
  if (dos()->change_dir(current.c_str()) != DOSERR_NONE) {
    *why = "cannot enter the current directory " + quoted(current);
    return false;
  }
  if (!check_dos_path(current, why)) {
    *why = "the current directory " + *why;
    return false;
  }
  plan->drive = letter - 'A';
  plan->directory = current.substr(2);
  if (plan->directory.empty() || plan->directory[0] != '\\') plan->directory.insert(0, "\\");
  if (plan->directory.size() >= LAUNCH_PATH_MAX) {
    *why = "the current directory " + quoted(current) + " is too long";
    return false;
  }
  return true;
}

bool plan_words(const std::vector<std::string>& words, LaunchPlan* plan, std::string* why) {
  if (!command_tail(words, &plan->tail, why)) return false;
  for (const std::string& word : words) {
    if (word.size() >= 2 && word[1] == ':' && ascii_upper(word[0]) == 'Z' && dos()->drive_valid(25)) {
      *why = "argument " + quoted(word) + " names drive Z:, which DOSBox keeps for itself";
      return false;
    }
    if (!check_dos_path(word, why)) {
      *why = "argument " + *why;
      return false;
    }
  }
  return true;
}

// The program: by its DOS path when DOSBox sees that path as we do, else
// through a link to its directory (*program_dir) on the runner's own drive.
bool plan_program(const std::string& program_host, const DriveMounts& drives, LaunchPlan* plan,
                  std::string* program_dir, std::string* why) {
  char resolved[PATH_MAX];
  std::string host = realpath(program_host.c_str(), resolved) != nullptr ? std::string(resolved) : program_host;
  std::string dos_path;
  std::string ignored;
  if (dos()->dos_path_of_host(host, &dos_path) && dos_path.size() >= 2 && drives.mounted[dos_path[0] - 'A'] &&
      dos_path.size() < LAUNCH_PATH_MAX && !has_high_byte(dos_path) && check_dos_path(dos_path, &ignored)) {
    plan->program = dos_path;
    return true;
  }
  std::size_t slash = host.find_last_of('/');
  if (slash == std::string::npos || host[0] != '/') {
    *why = "the program " + quoted(program_host) + " is no host path";
    return false;
  }
  *program_dir = slash == 0 ? "/" : host.substr(0, slash);
  std::string base = host.substr(slash + 1);
  if (!dosbox_names_alike(*program_dir, base, bytewise_upper(base), why)) {
    *why = "the program " + quoted(host) + ": " + *why;
    return false;
  }
  plan->program = std::string(1, drives.own_drive) + ":\\" + PROGRAM_LINK + "\\" + bytewise_upper(base);
  return true;
}

// The private directory: the runner's own drive ("box"), a home, links to
// the drive roots (so DOSBox's shell only ever sees names we made), the
// configuration and DOSBox's log.
struct PrivateLayout {
  std::string top, box, home, links, config, log;
};

PrivateLayout private_layout(const std::string& top) {
  return {top, top + "/box", top + "/home", top + "/drives", top + "/dosbox.conf", top + "/dosbox.log"};
}

bool fill_private_directory(const PrivateLayout& layout, const DriveMounts& drives, const std::string& program_dir,
                            const std::string& image, std::vector<std::string>* dosbox_words) {
  bool made = mkdir(layout.box.c_str(), 0700) == 0 && mkdir(layout.home.c_str(), 0700) == 0 &&
              mkdir(layout.links.c_str(), 0700) == 0;
  for (const Mount& mount : drives.mounts) {
    std::string link = layout.links + "/" + static_cast<char>(ascii_lower(mount.letter));
    made = made && symlink(mount.host_root.c_str(), link.c_str()) == 0;
    dosbox_words->push_back("-c");
    dosbox_words->push_back(std::string("mount ") + mount.letter + " " + link);
  }
  if (!program_dir.empty())
    made = made && symlink(program_dir.c_str(), (layout.box + "/" + PROGRAM_LINK).c_str()) == 0;
  dosbox_words->push_back("-c");
  dosbox_words->push_back(std::string("mount ") + drives.own_drive + " " + layout.box);
  dosbox_words->push_back("-c");
  dosbox_words->push_back(std::string(1, drives.own_drive) + ":\\" + LAUNCHER_NAME);
  dosbox_words->push_back("-c");
  dosbox_words->push_back("exit");
  std::vector<char> config(std::strlen(CONFIG_TEXT) + 2 * layout.top.size() + 1);
  std::snprintf(config.data(), config.size(), CONFIG_TEXT, layout.top.c_str(), layout.top.c_str());
  made = made && write_private_file(layout.config, config.data()) &&
         write_private_file(layout.box + "/" + LAUNCHER_NAME, image);
  return made && plain_host_path(layout.top);
}

// DOSBox's environment: a private home (so no user configuration is read
// or written), no window or sound, the C locale, and the host's time zone
// setting, which the file times it gives depend on. Nothing else of ours
// reaches it.
std::vector<std::string> dosbox_environment(const std::string& home) {
  std::vector<std::string> environment = {"HOME=" + home, "SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy",
                                          "LC_ALL=C"};
  const char* zone = std::getenv("TZ");
  if (zone != nullptr) environment.push_back(std::string("TZ=") + zone);
  return environment;
}

// What the runner needs of the host, found before anything is prepared.
struct RunnerTools {
  int seconds = DEFAULT_TIMEOUT_SECONDS;
  SandboxMode sandbox = SANDBOX_BWRAP;
  std::string dosbox;
  std::string bwrap;
};

bool find_tools(RunnerTools* tools, std::string* why) {
  if (!parse_timeout(std::getenv("VENTIS_DOSRUN_TIMEOUT"), &tools->seconds, why) ||
      !parse_sandbox_mode(std::getenv("VENTIS_DOSRUN_SANDBOX"), &tools->sandbox, why))
    return false;
  if (!find_host_executable("dosbox", &tools->dosbox)) {
    *why = "dosbox is not installed (Debian package dosbox)";
    return false;
  }
  if (tools->sandbox == SANDBOX_BWRAP && !find_host_executable("bwrap", &tools->bwrap)) {
    *why = std::string("bwrap is not installed (Debian package bubblewrap), and DOSBox runs only inside its sandbox (") +
           UNCONFINED_HINT + ")";
    return false;
  }
  return true;
}

// DOSBox's command line, inside the sandbox unless the user chose none.
std::vector<std::string> dosbox_command(const RunnerTools& tools, const DriveMounts& drives,
                                        const std::string& program_dir, const PrivateLayout& layout,
                                        const std::vector<std::string>& dosbox_words) {
  if (tools.sandbox == SANDBOX_NONE) return dosbox_words;
  SandboxPlan plan;
  plan.bwrap = tools.bwrap;
  for (const Mount& mount : drives.mounts) plan.drive_roots.push_back(mount.host_root);
  char resolved[PATH_MAX];
  plan.read_only.push_back(realpath(tools.dosbox.c_str(), resolved) != nullptr ? resolved : tools.dosbox);
  if (!program_dir.empty()) plan.read_only.push_back(program_dir);
  plan.private_dir = layout.top;
  plan.working_dir = layout.home;
  plan.status_fd = DosboxProcess::SANDBOX_STATUS_FD;
  std::vector<std::string> command = dosbox_words;
  command[0] = plan.read_only[0];
  return sandbox_command(plan, host_system_entries(), command);
}

// The exit code of a run that DOSBox ended by itself, from the launcher's
// result; a failure has its line.
int launch_exit_code(const LaunchResult& result, const LaunchPlan& plan, const std::string& current, int status,
                     const std::string& sandbox_line) {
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
  if (!sandbox_line.empty()) {
    say("the sandbox cannot be started (" + sandbox_line + "), so " + plan.program + " was not run (" +
        UNCONFINED_HINT + ")");
    return RUNNER_FAILED;
  }
  say("DOSBox ended without running " + plan.program +
      (WIFEXITED(status) ? " (exit code " + std::to_string(WEXITSTATUS(status)) + ")" : std::string(" (ended by a signal)")));
  return RUNNER_FAILED;
}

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

int run(const std::vector<std::string>& arguments) {
  if (arguments.size() < 2) {
    say("usage: dosrun CURRENT-DIRECTORY PROGRAM [ARGUMENT...]");
    return RUNNER_FAILED;
  }
  // Signals, first of all: a signal that ends the runner ends DOSBox first
  // and removes the temporary directory.
  install_runner_signals();
  const std::string& current = arguments[0];
  const std::string& program_host = arguments[1];
  const std::vector<std::string> words(arguments.begin() + 2, arguments.end());
  std::string why;

  RunnerTools tools;
  if (!find_tools(&tools, &why)) {
    say(why);
    return RUNNER_FAILED;
  }
  DriveMounts drives;
  LaunchPlan plan;
  std::string program_dir;
  if (!drive_mounts(&drives, &why) || !plan_current_directory(current, drives, &plan, &why) ||
      !plan_words(words, &plan, &why) || !plan_program(program_host, drives, &plan, &program_dir, &why)) {
    say(why);
    return RUNNER_FAILED;
  }
  plan.own_drive = drives.own_drive;
  std::string image;
  if (!launcher_image(plan, &image)) {
    say("the program's path or the current directory is too long");
    return RUNNER_FAILED;
  }

  PrivateDirectory temporary;
  if (!temporary.make()) {
    say(std::string("cannot make a temporary directory: ") + std::strerror(errno));
    return RUNNER_FAILED;
  }
  const PrivateLayout layout = private_layout(temporary.path());
  std::vector<std::string> dosbox_words = {tools.dosbox, "-conf", layout.config, "-noconsole"};
  if (!fill_private_directory(layout, drives, program_dir, image, &dosbox_words)) {
    say(std::string("cannot prepare the temporary directory ") + layout.top);
    return RUNNER_FAILED;
  }

  if (ending_signal() != 0) return 128 + ending_signal();
  DosboxProcess process;
  if (!process.start(dosbox_command(tools, drives, program_dir, layout, dosbox_words), dosbox_environment(layout.home),
                     layout.home, layout.log, tools.sandbox == SANDBOX_BWRAP)) {
    say(std::string("cannot start dosbox: ") + std::strerror(errno));
    return RUNNER_FAILED;
  }
  int status = 0;
  const DosboxProcess::Wait waited = process.wait(tools.seconds, &status);
  // The program's output follows the line that says why it was ended: it
  // is the clue to what it waited for.
  std::string output;
  read_host_file(layout.box + "/" + OUTPUT_NAME, false, &output);
  int code = RUNNER_FAILED;
  if (waited == DosboxProcess::SIGNALLED) {
    say(plan.program + " was ended by a signal to the runner");
    code = 128 + ending_signal();
  } else if (waited == DosboxProcess::TIMED_OUT) {
    say(plan.program + " did not end within the time limit of " + std::to_string(tools.seconds) +
        " s (VENTIS_DOSRUN_TIMEOUT) and was ended; it may be waiting for a key");
  }
  write_program_output(output, waited != DosboxProcess::ENDED);
  // What the program made gets our names, and the stamps it asked for,
  // also when it was ended: it is in the drives all the same.
  std::string changes;
  read_host_file(layout.box + "/" + CHANGES_NAME, false, &changes);
  apply_changes(replay_changes(changes));
  if (waited != DosboxProcess::ENDED) return code;
  std::string result_bytes, log;
  read_host_file(layout.box + "/" + RESULT_NAME, false, &result_bytes);
  if (tools.sandbox == SANDBOX_BWRAP) read_host_file(layout.log, false, &log);
  return launch_exit_code(parse_launch_result(result_bytes), plan, current, status, sandbox_failure(log));
}

}  // namespace koldar::dosrun
