// The ends of a host process as hosts have them: main returns (exit) with a
// run open, with or without a request running on another thread, and Close
// while a request runs. Each case is a host of its own, in a child process.
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "qorv/plugin_base.h"
#include "support/child_process.h"
#include "support/requests.h"
#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The plugin at `path` loaded as a host loads it, and opened in `dir` with
// log=errors; never unloaded: the process's exit unloads it.
PluginBase* OpenedPlugin(const TempDir& dir, const std::string& path = QORV_PLUGIN_PATH) {
  dir.Write("qorv_python.ini", "[QORV_PYTHON]\nlog=errors\n");
  setenv("QORV_PYTHON_SETTINGS", dir.File("qorv_python.ini").c_str(), 1);
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return nullptr;
  auto get = reinterpret_cast<PluginBase* (*)()>(dlsym(library, "GetClassObject"));
  PluginBase* plugin = get != nullptr ? get() : nullptr;
  return plugin != nullptr && plugin->Open(dir.path().c_str()) ? plugin : nullptr;
}

// Whether the process's Python is initialised.
bool PythonRuns() {
  auto initialized = reinterpret_cast<int (*)()>(dlsym(RTLD_DEFAULT, "Py_IsInitialized"));
  return initialized != nullptr && initialized() != 0;
}

// Sends `code` from a thread of its own, which the host never waits for.
void RunOnAnotherThread(PluginBase* plugin, const std::string& code) {
  std::thread([plugin, code] { Ask(*plugin, "PyRunSimpleString", code); }).detach();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

struct ExitCase {
  const char* name;
  const char* running;  // code a host thread runs as main returns, or null
};

class ExitTest : public ::testing::TestWithParam<ExitCase> {};

// The unload at exit runs Close through the bridge, whose own static
// objects are destroyed first; a request still running is asked to stop,
// and one that does not is left to the process's end, which comes in
// bounded time all the same.
TEST_P(ExitTest, MainReturnsWithTheRunOpen) {
  const ExitCase c = GetParam();
  TempDir dir;
  const Clock::time_point start = Clock::now();
  const int status = ChildProcessStatus(
      [&] {
        PluginBase* plugin = OpenedPlugin(dir);
        ASSERT_NE(plugin, nullptr);
        ASSERT_EQ(Ask(*plugin, "PyRunSimpleString", "x = 1"), "TRUE");
        if (c.running != nullptr) RunOnAnotherThread(plugin, c.running);
        std::exit(0);
      },
      60);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << (WIFSIGNALED(status) ? std::string("signal ") + strsignal(WTERMSIG(status))
                              : "exit status " + std::to_string(WEXITSTATUS(status)));
  EXPECT_LT(SecondsSince(start), 20);
  const std::string log = ReadFile(dir.File("qorv_python.txt"));
  if (c.running != nullptr) {
    EXPECT_NE(log.find("stop"), std::string::npos) << log;
  }
}

const ExitCase kExits[] = {
    {"NothingRunning", nullptr},
    {"RequestRunning", "while True: pass"},
    {"RequestIgnoringTheStop", "import time\ntime.sleep(600)"},
};

INSTANTIATE_TEST_SUITE_P(ProcessLife, ExitTest, ::testing::ValuesIn(kExits),
                         [](const auto& info) { return std::string(info.param.name); });

// Close asks the request being served to stop, as PyInterrupt does, and
// waits for it; the request answers FALSE, and the log says why.
TEST(ProcessLife, CloseStopsTheRunningRequest) {
  RunInChildProcess([] {
    TempDir dir;
    PluginBase* plugin = OpenedPlugin(dir);
    ASSERT_NE(plugin, nullptr);
    std::string answer;
    std::thread request([&] { answer = Ask(*plugin, "PyRunSimpleString", "while True: pass"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const Clock::time_point start = Clock::now();
    EXPECT_TRUE(plugin->Close());
    EXPECT_LT(SecondsSince(start), 3);
    request.join();
    EXPECT_EQ(answer, "FALSE");
    EXPECT_NE(ReadFile(dir.File("qorv_python.txt")).find("PyRunSimpleString: stopped (by Close)"),
              std::string::npos);
    ASSERT_TRUE(plugin->Open(dir.path().c_str()));
    EXPECT_EQ(Ask(*plugin, "PyRunSimpleString", "x = 2"), "TRUE");
    EXPECT_TRUE(plugin->Close());
  });
}

// A request that never looks for the stop: Close returns after a bounded
// wait with the reason in the log; no request is served until the run,
// which that request's thread ends when it returns, is over; then Open
// starts a new one.
TEST(ProcessLife, CloseGivesUpOnARequestThatIgnoresTheStop) {
  RunInChildProcess([] {
    TempDir dir;
    PluginBase* plugin = OpenedPlugin(dir);
    ASSERT_NE(plugin, nullptr);
    std::string answer;
    std::thread request([&] { answer = Ask(*plugin, "PyRunSimpleString", "import time\ntime.sleep(8)"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const Clock::time_point start = Clock::now();
    EXPECT_TRUE(plugin->Close());
    EXPECT_LT(SecondsSince(start), 7.5);
    EXPECT_NE(ReadFile(dir.File("qorv_python.txt")).find("after it was asked to stop"), std::string::npos);
    EXPECT_EQ(Ask(*plugin, "PyRunSimpleString", "x = 2"), "NONE");
    ASSERT_TRUE(plugin->Open(dir.path().c_str()));  // waits for the request's end
    request.join();
    EXPECT_EQ(answer, "FALSE");
    EXPECT_EQ(Ask(*plugin, "PyRunSimpleString", "x = 2"), "TRUE");
    EXPECT_TRUE(plugin->Close());
  });
}

// An install in `dir`: the build's plugin copied under `name`, beside the
// build's bridge, or beside a copy of it (a second install has a bridge of
// its own).
std::string InstallIn(const TempDir& dir, const std::string& name, bool bridgeCopied) {
  namespace fs = std::filesystem;
  const fs::path plugin = QORV_PLUGIN_PATH;
  const std::string bridge = "qorv_python-" QORV_PYTHON_MAJOR_MINOR ".so";
  fs::copy_file(plugin, dir.File(name), fs::copy_options::overwrite_existing);
  if (!fs::exists(dir.File(bridge))) {
    if (bridgeCopied) {
      fs::copy_file(plugin.parent_path() / bridge, dir.File(bridge));
    } else {
      fs::create_symlink(plugin.parent_path() / bridge, dir.File(bridge));
    }
  }
  return dir.File(name);
}

struct TwoCopies {
  const char* name;
  bool twoInstalls;  // each copy with a bridge of its own, else one install's plugin under two names
};

class TwoCopiesTest : public ::testing::TestWithParam<TwoCopies> {};

// Copies share the one Python of the process, and its main namespace; each
// keeps its own registry, settings and log. Only the last Close lets go of
// what runs share, or shuts Python down, whichever copy closes last.
TEST_P(TwoCopiesTest, EachServesUntilItsOwnClose) {
  const TwoCopies c = GetParam();
  RunInChildProcess([c] {
    TempDir installA, installB, logA, logB;
    const std::string a = InstallIn(installA, "qorv_python.so", c.twoInstalls);
    const std::string b = InstallIn(c.twoInstalls ? installB : installA, "qorv_python_copy.so", c.twoInstalls);
    PluginBase* first = OpenedPlugin(logA, a);
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(Ask(*first, "PyRunSimpleString", "import json\nshared = 1"), "TRUE");
    PluginBase* second = OpenedPlugin(logB, b);
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(Ask(*second, "PyCreateObject", "PYMOD=os.path PYOBJ=join SETID=held a b"), "held");
    EXPECT_EQ(Ask(*first, "PyCallObjectMethod", "PYOBJ=held PYOMD=upper"), "NONE");  // not this copy's
    ASSERT_TRUE(first->Close());
    ASSERT_TRUE(PythonRuns());
    EXPECT_EQ(Ask(*second, "PyCallObjectMethod", "PYOBJ=held PYOMD=upper"), "A/B");
    EXPECT_EQ(Ask(*second, "PyRunSimpleString", "assert shared == 1\nimport json"), "TRUE");
    EXPECT_EQ(Ask(*first, "PyRunSimpleString", "shared = 2"), "NONE");
    // The other way round: the copy that did not start Python closes first.
    ASSERT_TRUE(first->Open(logA.path().c_str()));
    ASSERT_TRUE(second->Close());
    EXPECT_EQ(Ask(*first, "PyRunSimpleString", "import json\nshared = 3"), "TRUE");
    ASSERT_TRUE(first->Close());
    // Python is shut down or kept by the last Close as by a single copy's,
    // and either copy opens again after it.
    ASSERT_TRUE(second->Open(logB.path().c_str()));
    EXPECT_EQ(Ask(*second, "PyCallObjectMethod", "PYOBJ=held PYOMD=upper"), "NONE");
    EXPECT_EQ(Ask(*second, "PyRunSimpleString", "import json\nassert 'shared' not in globals()"), "TRUE");
    ASSERT_TRUE(second->Close());
  });
}

const TwoCopies kTwoCopies[] = {
    {"OneInstallUnderTwoNames", false},
    {"TwoInstalls", true},
};

INSTANTIATE_TEST_SUITE_P(ProcessLife, TwoCopiesTest, ::testing::ValuesIn(kTwoCopies),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
