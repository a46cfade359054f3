#include "platform/process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include <gtest/gtest.h>

namespace koldar {
namespace {

TEST(Process, InterruptTerminationAndHangUpOnlySetTheFlag) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    static InterruptFlag interrupted;
    interrupted.value = 0;
    install_interrupt_flag(&interrupted);
    std::raise(signal);
    EXPECT_TRUE(interrupted.set()) << signal;
    EXPECT_TRUE(interrupt_pending()) << signal;
    for (int installed : {SIGINT, SIGTERM, SIGHUP}) std::signal(installed, SIG_DFL);
  }
}

int exit_pipe = -1;
void write_mark() {
  if (::write(exit_pipe, "x", 1) != 1) std::_Exit(3);
}

TEST(Process, ExitHandlerRunsOnceAtExit) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ends[0]);
    exit_pipe = ends[1];
    install_exit_handler(write_mark);
    install_exit_handler(write_mark);  // installing again replaces, never doubles
    std::exit(7);
  }
  ::close(ends[1]);
  std::string marks;
  char c;
  while (::read(ends[0], &c, 1) == 1) marks += c;
  ::close(ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
  EXPECT_EQ(marks, "x");
}

}  // namespace
}  // namespace koldar
