// Helpers of the ARC and PAK tests: host tools run without a shell, files
// read whole, and archives assembled byte by byte.
#ifndef KOLDAR_EXPAND_ARC_TEST_UTIL_H_
#define KOLDAR_EXPAND_ARC_TEST_UTIL_H_

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

extern char** environ;

namespace koldar::arc_test {

struct HostRun {
  int exit_code = -1;
  std::string out;
};

// Runs a host program found along PATH, in cwd, with standard input from
// /dev/null, and collects its standard output (standard error is dropped).
inline HostRun run_host(const std::vector<std::string>& args, const std::string& cwd = "") {
  HostRun result;
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  if (rc != 0) {
    close(pipe_fds[0]);
    return result;
  }
  char buffer[65536];
  for (;;) {
    ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    result.out.append(buffer, static_cast<std::size_t>(n));
  }
  close(pipe_fds[0]);
  int status = 0;
  if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  return result;
}

inline void put16(std::string& s, unsigned v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
inline void put32(std::string& s, std::uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}

// One member: header (29 bytes, 25 for method 1) and packed data.
inline std::string arc_member(int method, const std::string& name, const std::string& packed, std::uint32_t size,
                              std::uint16_t crc, std::uint16_t date = 0x5A21, std::uint16_t time = 0x6000) {
  std::string s;
  s += '\x1A';
  s += static_cast<char>(method);
  std::string field = name.substr(0, 13);
  field.resize(13, '\0');
  s += field;
  put32(s, static_cast<std::uint32_t>(packed.size()));
  put16(s, date);
  put16(s, time);
  put16(s, crc);
  if (method != 1) put32(s, size);
  return s + packed;
}

// A PAK record: FE type file# length data.
inline std::string pak_record(int type, unsigned file, const std::string& data) {
  std::string s = "\xFE";
  s += static_cast<char>(type);
  put16(s, file);
  put32(s, static_cast<std::uint32_t>(data.size()));
  return s + data;
}

}  // namespace koldar::arc_test

#endif  // KOLDAR_EXPAND_ARC_TEST_UTIL_H_
