/*
 * Runs a test body in a forked child so that process-wide state dies with it. The child reports
 * through its exit status: 0 if it passed, 1 on a failed assertion, 2 on a leak found by
 * LeakSanitizer, or death by SIGALRM when it hangs. ChildProcessStatus returns the raw wait
 * status, or -1 after adding a failure, and RunInChildProcess turns that status into a test
 * failure.
 */
#include "support/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

// Present only in builds with LeakSanitizer.
extern "C" int __lsan_do_recoverable_leak_check() __attribute__((weak));

int ChildProcessStatus(const std::function<void()>& body, int timeoutSeconds) {
  // Flushed before forking so buffered output is not written twice, once by each process.
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) {
    ADD_FAILURE() << std::strerror(errno);
    return -1;
  }
  if (child == 0) {
    alarm(static_cast<unsigned>(timeoutSeconds));  // a hang ends as SIGALRM
    body();
    int status = ::testing::Test::HasFailure() ? 1 : 0;
    // The weak symbol is null unless LeakSanitizer is linked in, so the leak check is skipped in
    // other builds.
    if (status == 0 && __lsan_do_recoverable_leak_check != nullptr &&
        __lsan_do_recoverable_leak_check() != 0) {
      status = 2;
    }
    std::fflush(nullptr);
    _exit(status);  // no static destructors: they belong to the parent
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) {
    ADD_FAILURE() << "waitpid: " << std::strerror(errno);
    return -1;
  }
  return status;
}

void RunInChildProcess(const std::function<void()>& body, int timeoutSeconds) {
  const int status = ChildProcessStatus(body, timeoutSeconds);
  if (status == -1) return;
  if (WIFSIGNALED(status)) {
    ADD_FAILURE() << "the child process died of signal " << WTERMSIG(status) << " ("
                  << strsignal(WTERMSIG(status)) << ")";
  } else {
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child process failed (1: an assertion, 2: a leak)";
  }
}
