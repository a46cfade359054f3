// The sandbox's command line and what bwrap reports, without bwrap.
#include "dosrun/sandbox.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace koldar::dosrun {
namespace {

std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
  return text;
}

TEST(DosrunSandbox, HoldsTheDrivesThePrivateDirectoryAndWhatDosboxNeeds) {
  const std::vector<SystemEntry> merged = {{"/bin", "usr/bin"}, {"/lib", "usr/lib"}, {"/lib64", "usr/lib64"}};
  const std::vector<SystemEntry> split = {{"/bin", ""}, {"/lib", ""}};
  const std::string head =
      "/usr/bin/bwrap --unshare-all --cap-drop ALL --die-with-parent --new-session --as-pid-1 --json-status-fd 3";
  const std::string system_merged =
      " --ro-bind /usr /usr --symlink usr/bin /bin --symlink usr/lib /lib --symlink usr/lib64 /lib64"
      " --ro-bind-try /etc/ld.so.cache /etc/ld.so.cache --ro-bind-try /etc/localtime /etc/localtime";
  const std::string tail = " --bind /tmp/ventis-dosrun.x /tmp/ventis-dosrun.x --remount-ro / --chdir /tmp/ventis-dosrun.x/home --"
                           " /usr/bin/dosbox -conf c";
  struct Row {
    const char* what;
    std::vector<std::string> drives;
    std::vector<std::string> read_only;
    const std::vector<SystemEntry>* system;
    std::string command;
  };
  const std::vector<Row> rows = {
      {"two drives, each at its own host path",
       {"/srv/d", "/srv/c"},
       {"/usr/bin/dosbox"},
       &merged,
       head + system_merged + " --bind /srv/c /srv/c --bind /srv/d /srv/d" + tail},
      // Bound whole, the outer drive first, so the inner one is the same
      // directory inside.
      {"a drive inside another",
       {"/srv/c/sub", "/srv/c", "/srv/c"},
       {},
       &merged,
       head + system_merged + " --bind /srv/c /srv/c --bind /srv/c/sub /srv/c/sub" + tail},
      {"directories for /bin and /lib",
       {"/srv/c"},
       {},
       &split,
       head +
           " --ro-bind /usr /usr --ro-bind /bin /bin --ro-bind /lib /lib --ro-bind-try /etc/ld.so.cache "
           "/etc/ld.so.cache --ro-bind-try /etc/localtime /etc/localtime --bind /srv/c /srv/c" +
           tail},
      // The program's directory off the drives is there read-only; on a
      // drive it is part of the drive; DOSBox outside /usr is there too.
      {"what DOSBox needs beside the drives",
       {"/srv/c"},
       {"/opt/dosbox/bin/dosbox", "/home/u/dos", "/srv/c/long name"},
       &merged,
       head + system_merged +
           " --ro-bind /opt/dosbox/bin/dosbox /opt/dosbox/bin/dosbox --ro-bind /home/u/dos /home/u/dos"
           " --bind /srv/c /srv/c" +
           tail},
      // A drive that is the whole host leaves nothing to hide.
      {"the host's root as a drive",
       {"/", "/srv/d"},
       {"/home/u/dos"},
       &merged,
       head + " --bind / / --bind /srv/d /srv/d --bind /tmp/ventis-dosrun.x /tmp/ventis-dosrun.x --chdir "
              "/tmp/ventis-dosrun.x/home -- /usr/bin/dosbox -conf c"},
  };
  for (const Row& row : rows) {
    SandboxPlan plan;
    plan.bwrap = "/usr/bin/bwrap";
    plan.drive_roots = row.drives;
    plan.read_only = row.read_only;
    plan.private_dir = "/tmp/ventis-dosrun.x";
    plan.working_dir = "/tmp/ventis-dosrun.x/home";
    plan.status_fd = 3;
    EXPECT_EQ(joined(sandbox_command(plan, *row.system, {"/usr/bin/dosbox", "-conf", "c"})), row.command) << row.what;
  }
}

TEST(DosrunSandbox, ModeIsBwrapUnlessTurnedOff) {
  struct Row {
    const char* text;
    bool ok;
    SandboxMode mode;
  };
  const Row rows[] = {{nullptr, true, SANDBOX_BWRAP}, {"", true, SANDBOX_BWRAP}, {"none", true, SANDBOX_NONE},
                      {"None", false, SANDBOX_BWRAP}, {"bwrap", false, SANDBOX_BWRAP}, {"0", false, SANDBOX_BWRAP}};
  for (const Row& row : rows) {
    SandboxMode mode = SANDBOX_NONE;
    std::string why;
    const char* shown = row.text != nullptr ? row.text : "(unset)";
    EXPECT_EQ(parse_sandbox_mode(row.text, &mode, &why), row.ok) << shown;
    EXPECT_EQ(mode, row.mode) << shown;
    if (!row.ok) {
      EXPECT_EQ(why, std::string("VENTIS_DOSRUN_SANDBOX: \"") + row.text +
                         "\" is not \"none\" (unset, MS-DOS programs run inside the bwrap sandbox)");
    }
  }
}

TEST(DosrunSandbox, WhatBwrapReports) {
  struct Row {
    std::string status;
    int pid;
  };
  const Row rows[] = {
      {"{ \"child-pid\": 4242, \"ipc-namespace\": 4026532177 }\n", 4242},
      {"{\"child-pid\":17}\n{ \"exit-code\": 0 }\n", 17},
      {"{ \"child-pid\": 42", -1},  // not whole yet
      {"", -1},
      {"{ \"exit-code\": 1 }\n", -1},
      {"{ \"child-pid\": 99999999999 }", -1},
  };
  for (const Row& row : rows) EXPECT_EQ(reported_child_pid(row.status), row.pid) << row.status;

  EXPECT_EQ(sandbox_failure("MIXER:No Sound Mode Selected.\nbwrap: Can't find source path /x: No such file\n"),
            "bwrap: Can't find source path /x: No such file");
  EXPECT_EQ(sandbox_failure("bwrap: setting up uid map: Permission denied"), "bwrap: setting up uid map: Permission denied");
  EXPECT_EQ(sandbox_failure("DOSBox version 0.74-3\nSHELL: bwrap: x\n"), "");
}

}  // namespace
}  // namespace koldar::dosrun
