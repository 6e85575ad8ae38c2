// The host's signal dispositions stay the host's: nothing implicit changes
// them, Python code's own signal.signal calls last until Close, and Close
// gives every one back. While a run is open, a write to a closed pipe or past
// the file-size limit fails in Python code instead of ending a host that left
// SIGPIPE or SIGXFSZ at its default.
#include <Python.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>
#include <tuple>

#include "lifecycle/opened_plugin.h"

namespace {

void HostHandler(int) {}

const int kSignals[] = {SIGINT, SIGPIPE, SIGTERM, SIGCHLD};

struct HostDisposition {
  const char* name;
  void (*handler)(int);
};

const HostDisposition kDispositions[] = {
    {"default", SIG_DFL},
    {"ignore", SIG_IGN},
    {"handler", HostHandler},
};

void (*HandlerOf(int signal))(int) {
  struct sigaction action;
  sigaction(signal, nullptr, &action);
  return action.sa_handler;
}

class SignalsTest : public ::testing::TestWithParam<HostDisposition> {};

TEST_P(SignalsTest, StayTheHostsUnlessPythonCodeSetsThemUntilClose) {
  const HostDisposition host = GetParam();
  RunInChildProcess([host] {
    for (int number : kSignals) std::signal(number, host.handler);
    PluginRun run;
    ASSERT_TRUE(run.Open());
    // Importing these installs Python's SIGINT handler where the host has the
    // default; asyncio does not exist on Python 2.
    run.Run("import subprocess, signal, multiprocessing\n"
            "try:\n    import asyncio\nexcept ImportError:\n    pass");
    for (int signal : kSignals) {
      // SIGPIPE's default has a stand-in while the run is open (see BrokenPipe).
      if (signal == SIGPIPE && host.handler == SIG_DFL) continue;
      EXPECT_EQ(HandlerOf(signal), host.handler) << strsignal(signal);
    }

    // Explicit settings stay, also across later imports.
    run.Run("signal.signal(signal.SIGPIPE, signal.SIG_DFL)\n"
            "signal.signal(signal.SIGTERM, lambda number, frame: None)");
    run.Run("import json, decimal");
    EXPECT_EQ(HandlerOf(SIGPIPE), SIG_DFL);
    EXPECT_NE(HandlerOf(SIGTERM), host.handler);
    EXPECT_NE(HandlerOf(SIGTERM), SIG_DFL);
    EXPECT_EQ(HandlerOf(SIGINT), host.handler);
    EXPECT_EQ(HandlerOf(SIGCHLD), host.handler);

    EXPECT_TRUE(run.plugin.Close());
    for (int signal : kSignals) EXPECT_EQ(HandlerOf(signal), host.handler) << strsignal(signal);

    // A new run starts from the host's dispositions again.
    ASSERT_TRUE(run.Open());
    run.Run("import signal\nsignal.signal(signal.SIGINT, lambda number, frame: None)");
    EXPECT_NE(HandlerOf(SIGINT), host.handler);
    EXPECT_TRUE(run.plugin.Close());
    for (int signal : kSignals) EXPECT_EQ(HandlerOf(signal), host.handler) << strsignal(signal);
  });
}

INSTANTIATE_TEST_SUITE_P(HostHas, SignalsTest, ::testing::ValuesIn(kDispositions),
                         [](const auto& info) { return std::string(info.param.name); });

// A handler that the host sets after Open is the host's: Close leaves it, and
// so do the requests in between.
TEST(Signals, HandlersTheHostSetsDuringARunStay) {
  RunInChildProcess([] {
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGUSR1, SIG_DFL);
    PluginRun run;
    ASSERT_TRUE(run.Open());
    std::signal(SIGTERM, HostHandler);
    run.Run("x = 1");
    run.Run("import signal\nsignal.signal(signal.SIGUSR1, lambda number, frame: None)");
    std::signal(SIGUSR2, HostHandler);  // after the signal module came
    EXPECT_TRUE(run.plugin.Close());
    EXPECT_EQ(HandlerOf(SIGTERM), HostHandler);
    EXPECT_EQ(HandlerOf(SIGUSR2), HostHandler);
    EXPECT_EQ(HandlerOf(SIGUSR1), SIG_DFL);  // Python's, given back
  });
}

// A signal handler that Python code sets explicitly in the request that
// first imports the signal module is still given back at Close.
TEST(Signals, HandlersSetWhereTheModuleIsFirstImportedAreGivenBack) {
  RunInChildProcess([] {
    std::signal(SIGPIPE, SIG_IGN);
    PluginRun run;
    ASSERT_TRUE(run.Open());
    run.Run("import signal\nsignal.signal(signal.SIGPIPE, signal.SIG_DFL)");
    EXPECT_EQ(HandlerOf(SIGPIPE), SIG_DFL);
    EXPECT_TRUE(run.plugin.Close());
    EXPECT_EQ(HandlerOf(SIGPIPE), SIG_IGN);
  });
}

// Python's KeyboardInterrupt handler never takes SIGINT from a host that has
// the default, however the signal module arrives: Ctrl-C (here the signal
// sent by Python code) ends the host as its default does.
struct InterruptCase {
  const char* name;
  const char* code;
  const char* setup = "";  // run in a request of its own first
};

const InterruptCase kInterruptCases[] = {
    {"Import", "import signal"},
    // Test helpers put sys.modules back as it was: its length tells nothing.
    {"ImportUndoneInSysModules",
     "saved = dict(sys.modules)\nimport signal\nsys.modules.clear()\nsys.modules.update(saved)"},
    {"ImportThatRemovesAsManyModules",
     "before = set(sys.modules)\n"
     "import signal\n"
     "for name in sorted(set(sys.modules) - before):\n"
     "    del sys.modules[fillers.pop()]",
     "import types\n"
     "fillers = ['filler%d' % i for i in range(40)]\n"
     "for name in fillers:\n"
     "    sys.modules[name] = types.ModuleType(name)"},
    // After the request that started it has ended.
    {"ImportOnAPythonThreadLater",
     "import threading, time\n"
     "def later():\n"
     "    time.sleep(0.1)\n"
     "    import signal\n"
     "late_import = threading.Thread(target=later)\n"
     "late_import.start()"},
    // asyncio.run sets and resets SIGINT on Python 3.11 and later when it
    // finds Python's own handler there.
    {"AsyncioTwice",
     "import signal, sys\n"
     "if sys.version_info >= (3, 7):\n"
     "    exec('import asyncio\\nasync def nothing(): pass\\n'\n"
     "         'asyncio.run(nothing())\\nasyncio.run(nothing())')"},
};

class InterruptHandlerTest : public ::testing::TestWithParam<InterruptCase> {};

TEST_P(InterruptHandlerTest, NeverTakesTheHostsDefault) {
  const InterruptCase c = GetParam();
  const int status = ChildProcessStatus([c] {
    std::signal(SIGINT, SIG_DFL);
    PluginRun run;
    ASSERT_TRUE(run.Open());
    run.Run(c.setup);
    for (int request = 0; request < 2; ++request) {
      run.Run(c.code);
      if (request == 0) usleep(400 * 1000);  // the host idles while Python's threads run
      EXPECT_EQ(HandlerOf(SIGINT), SIG_DFL) << "request " << request;
    }
    // Python's record agrees, so that nothing puts its handler back unasked.
    run.Run("import signal\nassert signal.getsignal(signal.SIGINT) == signal.SIG_DFL");
    if (::testing::Test::HasFailure()) return;  // the child's status says so
    run.Run("import os, time\nos.kill(os.getpid(), signal.SIGINT)\ntime.sleep(2)");
    ADD_FAILURE() << "SIGINT did not end the process";
  });
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "wait status " << status;
}

INSTANTIATE_TEST_SUITE_P(SignalModule, InterruptHandlerTest, ::testing::ValuesIn(kInterruptCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A SIGINT handler of Python code's own choosing, Python's own included, is
// the run's until Close.
TEST(Signals, InterruptHandlersPythonCodeSetsLastUntilClose) {
  RunInChildProcess([] {
    std::signal(SIGINT, SIG_DFL);
    PluginRun run;
    ASSERT_TRUE(run.Open());
    for (const char* handler : {"lambda number, frame: None", "signal.default_int_handler"}) {
      run.Run(std::string("import signal\nsignal.signal(signal.SIGINT, ") + handler + ")");
      run.Run("import json");
      EXPECT_NE(HandlerOf(SIGINT), SIG_DFL) << handler;
    }
    EXPECT_TRUE(run.plugin.Close());
    EXPECT_EQ(HandlerOf(SIGINT), SIG_DFL);
  });
}

// A write that the kernel answers with a signal whose default ends the
// process, and the errno that Python code gets instead.
struct FailingWrite {
  const char* name;
  int signal;
  const char* error;     // errno's name
  const char* function;  // Python code defining failing_write(), which answers the errno
};

const FailingWrite kFailingWrites[] = {
    {"ClosedPipe", SIGPIPE, "EPIPE",
     "import subprocess\n"
     "def failing_write():\n"
     "    p = subprocess.Popen(['true'], stdin=subprocess.PIPE)\n"
     "    p.wait()\n"
     "    try:\n"
     "        p.stdin.write(b'x' * 100000)\n"
     "        p.stdin.flush()\n"
     "    except (IOError, OSError) as e:\n"
     "        return e.errno\n"
     "    finally:\n"
     "        try:\n"
     "            p.stdin.close()\n"
     "        except (IOError, OSError):\n"
     "            pass\n"},
    // As CPython's own tests of the resource module do.
    {"PastTheFileSizeLimit", SIGXFSZ, "EFBIG",
     "import os, resource, tempfile\n"
     "def failing_write():\n"
     "    soft, hard = resource.getrlimit(resource.RLIMIT_FSIZE)\n"
     "    resource.setrlimit(resource.RLIMIT_FSIZE, (1024, hard))\n"
     "    fd, path = tempfile.mkstemp()\n"
     "    os.close(fd)\n"
     "    try:\n"
     "        with open(path, 'wb') as f:\n"
     "            f.write(b'x' * 4096)\n"
     "    except (IOError, OSError) as e:\n"
     "        return e.errno\n"
     "    finally:\n"
     "        resource.setrlimit(resource.RLIMIT_FSIZE, (soft, hard))\n"
     "        os.remove(path)\n"},
};

class FailingWriteTest : public ::testing::TestWithParam<std::tuple<FailingWrite, HostDisposition>> {};

// Python code gets the error (OSError; IOError on Python 2) from the write,
// on the request's thread and on a Python thread, whatever the host's
// disposition; after Close the host has what it had.
TEST_P(FailingWriteTest, FailsInPythonCode) {
  const FailingWrite write = std::get<0>(GetParam());
  const HostDisposition host = std::get<1>(GetParam());
  RunInChildProcess([write, host] {
    std::signal(write.signal, host.handler);
    PluginRun run;
    ASSERT_TRUE(run.Open());
    run.Run(std::string(write.function) +
            "import errno, threading\n"
            "on_thread = []\n"
            "t = threading.Thread(target=lambda: on_thread.append(failing_write()))\n"
            "t.start()\n"
            "t.join()\n"
            "assert on_thread == [errno." + write.error + "], on_thread\n"
            "assert failing_write() == errno." + write.error);
    EXPECT_TRUE(run.plugin.Close());
    EXPECT_EQ(HandlerOf(write.signal), host.handler);
  });
}

INSTANTIATE_TEST_SUITE_P(HostHas, FailingWriteTest,
                         ::testing::Combine(::testing::ValuesIn(kFailingWrites), ::testing::ValuesIn(kDispositions)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

}  // namespace
