#include "testing/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace koldar::testing {

ProgramResult run_on_terminal(const std::string& keys, const std::function<int()>& body,
                              const TerminalOptions& options) {
  ProgramResult result;
  int master = -1, slave = -1;
  winsize size{};
  size.ws_col = static_cast<unsigned short>(options.columns);
  size.ws_row = options.columns != 0 ? 24 : 0;
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) return result;
  termios settings;
  tcgetattr(slave, &settings);
  settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  if (options.raw_input) {
    settings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    settings.c_iflag &= ~static_cast<tcflag_t>(ICRNL);
  }
  tcsetattr(slave, TCSANOW, &settings);
  if (!keys.empty()) (void)!write(master, keys.data(), keys.size());
  pid_t pid = fork();
  if (pid == 0) {
    close(master);
    if (options.new_session) setsid();
    dup2(slave, 0);
    dup2(slave, 1);
    if (options.error_on_terminal) {
      dup2(slave, 2);
    } else {
      const int null = open("/dev/null", O_WRONLY);
      if (null < 0 || dup2(null, 2) < 0) _exit(126);
    }
    close(slave);
    _exit(body());
  }
  close(slave);
  for (;;) {
    pollfd pfd{master, POLLIN, 0};
    if (poll(&pfd, 1, options.quiet_ms) <= 0) break;
    char buffer[4096];
    const ssize_t got = read(master, buffer, sizeof buffer);
    if (got <= 0) break;
    result.out.append(buffer, static_cast<std::size_t>(got));
  }
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

ProgramResult run_program_on_terminal(const std::string& program, const std::vector<std::string>& args,
                                      const std::vector<std::string>& env, const std::string& keys,
                                      const std::string& host_cwd, const TerminalOptions& options) {
  return run_on_terminal(
      keys,
      [&] {
        for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
        if (!host_cwd.empty() && chdir(host_cwd.c_str()) != 0) return 126;
        std::vector<std::string> words = args;
        words.insert(words.begin(), program);
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        return 127;
      },
      options);
}

std::string without_status_line(std::string_view output) {
  std::string kept;
  for (std::size_t i = 0; i < output.size();) {
    if (output[i] != '\r') {
      kept.push_back(output[i++]);
      continue;
    }
    const std::size_t end = output.find("\x1B[K", i);
    if (end == std::string_view::npos) {
      kept.append(output.substr(i));
      break;
    }
    i = end + 3;
  }
  return kept;
}

}  // namespace koldar::testing
