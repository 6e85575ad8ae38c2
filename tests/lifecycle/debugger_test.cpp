// debug=: an editor attaches to the run through debugpy's server, and a
// breakpoint stops a request whichever host thread sent it, in the user's
// code and in the standard library. The editor is tests/fixtures/debug/
// dap_client.py, run by Debian's python3. breakpoint() without a debugger
// neither blocks nor reads the host's standard input.
#include <Python.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "lifecycle/opened_plugin.h"

namespace {

using ::testing::HasSubstr;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

constexpr const char kClient[] = QORV_FIXTURES "/debug/dap_client.py";

// Whether the embedded Python can import debugpy; the reason to skip when not.
std::string WhyNoDebugpy() {
  if (PY_MAJOR_VERSION < 3) return "debugpy does not run on Python 2";
  const std::string command = QORV_PYTHON_PROGRAM " -c 'import debugpy' 2>/dev/null";
  if (std::system(command.c_str()) != 0) {
    return "debugpy cannot be imported by " QORV_PYTHON_PROGRAM " (Debian: apt-get install python3-debugpy)";
  }
  return "";
}

// What a command prints on its standard output.
std::string OutputOf(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    pclose(pipe);
  }
  return out;
}

// A TCP port on the loopback that nothing listens on just now.
int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ADD_FAILURE() << "no free port";
  }
  close(fd);
  return ntohs(address.sin_port);
}

// The client, started with a plan: it attaches, sets a breakpoint in the
// user's module and one in posixpath.join, and expects each to stop
// `rounds` times, in call order.
class EditorClient {
 public:
  EditorClient(const TempDir& dir, int port, int rounds) : ready_(dir.File("client_ready")) {
    std::remove(ready_.c_str());
    const std::string library =
        OutputOf(QORV_PYTHON_PROGRAM " -c 'import posixpath, sys; sys.stdout.write(posixpath.__file__)'");
    const std::string user = dir.File("modules/debugged.py");
    const std::string library_stop = R"({"path": ")" + library +
                                     R"(", "after": "def join(", "text": "path = a", "locals": {"a": "'/srv'", "sep": "'/'"}})";
    const std::string user_stop = R"({"path": ")" + user +
                                  R"(", "after": "def walk(", "text": "user's breakpoint", "locals": {"base": "'/srv'", "name": "'x/y'", "joined": "'/srv/x/y'"}})";
    std::string stops;
    for (int i = 0; i < rounds; ++i) stops += (i ? ", " : "") + library_stop + ", " + user_stop;
    const std::string plan = dir.Write("plan.json", "{\"port\": " + std::to_string(port) + ", \"ready\": \"" +
                                                        ready_ + "\", \"breakpoints\": [" + library_stop + ", " +
                                                        user_stop + "], \"stops\": [" + stops + "]}");
    pid_ = fork();
    if (pid_ == 0) {
      execl("/usr/bin/python3", "python3", kClient, plan.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  // Whether the client said it is configured within a minute.
  bool WaitUntilConfigured() const {
    for (int i = 0; i < 600; ++i) {
      if (access(ready_.c_str(), F_OK) == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  // The client's exit status: 0 when every stop was as planned.
  int Finish() {
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  std::string ready_;
  pid_t pid_ = -1;
};

void WriteDebugSettings(PluginRun& run, const std::string& keys) {
  run.dir.Write("qorv_python.ini", "[QORV_PYTHON]\nprefix=" + run.dir.path() + "\nscriptdir=scripts1\n" + keys);
}

// A request from a host thread of its own, as the opener is not: twice,
// stopping at both breakpoints each time; the answers are those of a run
// without a debugger.
void CallFromAnotherThread(PluginRun& run) {
  std::thread sender([&run] {
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(run.Ask("PyCallObject", "PYMOD=debugged PYOBJ=walk /srv x/y"), "|srv|x|y");
    }
  });
  sender.join();
}

// Attaching during the run, then, after Close and Open, attaching again at
// the same address: the interpreter, and with it the server, lives on.
TEST(Debugger, EditorStopsHostThreadsInUserCodeAndTheStandardLibrary) {
  const std::string skip = WhyNoDebugpy();
  if (!skip.empty()) GTEST_SKIP() << skip;
  RunInChildProcess([] {
    PluginRun run;
    const int port = FreePort();
    WriteDebugSettings(run, "debug=" + std::to_string(port) + "\n");
    for (int round = 0; round < 2; ++round) {
      ASSERT_TRUE(run.Open()) << "round " << round;
      EditorClient client(run.dir, port, 2);
      ASSERT_TRUE(client.WaitUntilConfigured());
      CallFromAnotherThread(run);
      EXPECT_EQ(client.Finish(), 0) << "round " << round;
      run.plugin.Close();
    }
  });
}

// debugwait=yes: Open returns once the editor has attached, and the very
// next request stops.
TEST(Debugger, OpenWaitsForTheEditor) {
  const std::string skip = WhyNoDebugpy();
  if (!skip.empty()) GTEST_SKIP() << skip;
  RunInChildProcess([] {
    PluginRun run;
    const int port = FreePort();
    WriteDebugSettings(run, "debug=127.0.0.1:" + std::to_string(port) + "\ndebugwait=yes\ntimeout=1\n");
    EditorClient client(run.dir, port, 2);
    ASSERT_TRUE(run.Open());
    // The time limit does not stop a request that waits at a breakpoint.
    CallFromAnotherThread(run);
    EXPECT_EQ(client.Finish(), 0);
  });
}

// Open fails with one line naming why: debugpy that this Python cannot
// import (a package of that name that fails to import is first on the path),
// a port that something else listens on, no editor within debugwait.
TEST(Debugger, OpenFailsWithTheReason) {
  const bool noDebugpy = !WhyNoDebugpy().empty();
  const int busy = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(busy, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(busy, 1), 0);
  ASSERT_EQ(getsockname(busy, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string busyPort = std::to_string(ntohs(address.sin_port));
  const std::string cannotImport =
      PY_MAJOR_VERSION < 3 ? "debug= needs debugpy, which does not run on Python 2.7"
                           : "debug= needs debugpy, which Python " QORV_PYTHON_MAJOR_MINOR " cannot import (ImportError: "
                             "blocked for the test): install it into that Python (python" QORV_PYTHON_MAJOR_MINOR
                             " -m pip install debugpy) or, for Debian's Python, apt-get install python3-debugpy";
  const struct {
    const char* name;
    std::string keys;
    std::string reason;
    bool needsDebugpy;
  } kCases[] = {
      {"blocked", "debug=5678\npythonpath=blocked\n", cannotImport, false},
      {"busy", "debug=" + busyPort + "\n", "debug=: debugpy cannot listen at 127.0.0.1:" + busyPort, true},
      {"no editor", "debug=" + std::to_string(FreePort()) + "\ndebugwait=0.5\n",
       "debug=: no debugger attached at 127.0.0.1:", true},
  };
  for (const auto& c : kCases) {
    if (c.needsDebugpy && noDebugpy) continue;
    RunInChildProcess([&c] {
      PluginRun run;
      run.dir.Write("blocked/debugpy/__init__.py", "raise ImportError('blocked for the test')\n");
      WriteDebugSettings(run, c.keys);
      CaptureStderr();
      EXPECT_FALSE(run.Open()) << c.name;
      const std::string said = GetCapturedStderr();
      EXPECT_THAT(said, HasSubstr("qorv_python: " + c.reason)) << c.name;
    });
  }
  close(busy);
}

// The debug adapter debugpy starts (a process of its own) ends with the
// host, whether the host closed the plugin or exited with the run open.
TEST(Debugger, NoAdapterOutlivesTheHost) {
  const std::string skip = WhyNoDebugpy();
  if (!skip.empty()) GTEST_SKIP() << skip;
  for (const bool closes : {true, false}) {
    const int port = FreePort();
    const std::string marker = "--port " + std::to_string(port);
    const auto adapters = [&marker] {
      return OutputOf("for p in /proc/[0-9]*; do tr '\\0' ' ' < $p/cmdline 2>/dev/null; echo; done | "
                      "grep -c -- 'adapte[r] --for-server.*" + marker + " ' || true");
    };
    const int status = ChildProcessStatus([&] {
      auto* run = new PluginRun;  // never deleted: an exit without Close leaves it open
      WriteDebugSettings(*run, "debug=" + std::to_string(port) + "\n");
      if (!run->Open() || adapters() != "1\n") _exit(3);
      if (closes) run->plugin.Close();
      std::exit(0);
    });
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "closes " << closes << ": " << status;
    std::string left = adapters();
    for (int i = 0; i < 100 && left != "0\n"; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      left = adapters();
    }
    EXPECT_EQ(left, "0\n") << "closes " << closes;
  }
}

// Without debug=, breakpoint() in a host whose standard input is a pipe
// says how to attach a debugger and goes on; the pipe's data is still
// there. Close puts Python's own hook back.
TEST(Debugger, BreakpointWithoutDebuggerLeavesStandardInputAlone) {
  if (PY_MAJOR_VERSION < 3) GTEST_SKIP() << "Python 2 has no breakpoint()";
  RunInChildProcess([] {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], "kept\n", 5), 5);
    close(fds[1]);
    ASSERT_EQ(dup2(fds[0], STDIN_FILENO), STDIN_FILENO);
    PluginRun run;
    ASSERT_TRUE(run.Open());
    const std::string said = run.CapturePythonStderr([&run] { run.Run("breakpoint()\nafter = 1"); });
    EXPECT_THAT(said, HasSubstr("qorv_python: breakpoint() at <string>:1 goes on: no debugger is attached; "
                                "set debug=HOST:PORT"));
    EXPECT_EQ(run.Ask("PyRunSimpleString", "assert after == 1"), "TRUE");
    run.plugin.Close();
    char buffer[16] = {};
    EXPECT_EQ(read(STDIN_FILENO, buffer, sizeof buffer), 5);
    EXPECT_STREQ(buffer, "kept\n");
    if (Py_IsInitialized()) {
      const PyGILState_STATE state = PyGILState_Ensure();
      EXPECT_EQ(PySys_GetObject(const_cast<char*>("breakpointhook")),
                PySys_GetObject(const_cast<char*>("__breakpointhook__")));
      PyGILState_Release(state);
    }
  });
}

}  // namespace
