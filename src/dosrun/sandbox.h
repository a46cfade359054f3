// The sandbox DOSBox runs in: bubblewrap (Debian's bubblewrap, `bwrap`).
//
// Its file system holds only
//   - every drive root, read and write, bound at its own host path, so a
//     link inside a drive, or between drives, that names a drive by its
//     host path (absolute or relative) still leads where it leads outside;
//   - the runner's private directory (its own drive, DOSBox's home and
//     configuration), read and write;
//   - read-only, what DOSBox needs to start: /usr with the links (or
//     directories) /bin, /sbin, /lib... into it, the dynamic linker's
//     cache and the time zone, and the program's own directory when it
//     lies on no drive.
// Nothing else exists inside, so a link that points anywhere else resolves
// to nothing, and the root itself is read-only: no write lands beside the
// binds, where it would vanish unseen. Every namespace is new (user,
// mount, PID, IPC, network, UTS, cgroup), no capability is left (root
// keeps none either), the sandbox is a session of its own (no terminal to
// reach) and dies with the runner. DOSBox is the sandbox's first process,
// so the runner can ask it to end (SIGTERM, which lets it flush what the
// program wrote) by the process id bwrap reports on its status descriptor.
#ifndef KOLDAR_DOSRUN_SANDBOX_H_
#define KOLDAR_DOSRUN_SANDBOX_H_

#include <string>
#include <string_view>
#include <vector>

namespace koldar::dosrun {

enum SandboxMode : int {
  SANDBOX_BWRAP = 0,  // the default
  SANDBOX_NONE = 1,   // VENTIS_DOSRUN_SANDBOX=none: unconfined, by the user's explicit choice
};
// VENTIS_DOSRUN_SANDBOX: unset or empty is bwrap, "none" is none; false
// with *why on anything else.
bool parse_sandbox_mode(const char* text, SandboxMode* mode, std::string* why);

// An entry of the host's root that leads into /usr: a link (/lib ->
// usr/lib) is made as the same link inside, a directory is bound read-only.
struct SystemEntry {
  std::string path;         // "/lib"
  std::string link_target;  // "usr/lib", empty for a directory
};
// Those of /bin, /sbin, /lib, /lib32, /lib64 and /libx32 the host has.
std::vector<SystemEntry> host_system_entries();

struct SandboxPlan {
  std::string bwrap;                     // bwrap's host path
  std::vector<std::string> drive_roots;  // absolute, canonical
  std::vector<std::string> read_only;    // further directories or files DOSBox needs
  std::string private_dir;
  std::string working_dir;               // DOSBox starts there
  int status_fd = -1;                    // where bwrap reports DOSBox's process id
};

// The whole command line: bwrap, its options, then command (DOSBox's own
// words, its path first).
std::vector<std::string> sandbox_command(const SandboxPlan& plan, const std::vector<SystemEntry>& system,
                                         const std::vector<std::string>& command);

// The process id bwrap reported in its status text ({"child-pid": N, ...}),
// or -1 while it has not.
int reported_child_pid(std::string_view status);

// The line bwrap wrote when it could not make the sandbox ("bwrap: ..."),
// found in DOSBox's log; empty when there is none.
std::string sandbox_failure(std::string_view log);

}  // namespace koldar::dosrun

#endif  // KOLDAR_DOSRUN_SANDBOX_H_
