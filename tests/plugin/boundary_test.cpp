// The plugin as a host sees it: loaded with dlopen, reached only through
// GetClassObject and the virtual operations.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "qorv/plugin_base.h"
#include "support/child_process.h"
#include "support/loaded_plugin.h"
#include "support/requests.h"
#include "support/temp_dir.h"

namespace {

// Whether this process holds a file descriptor open on `path`.
bool HasOpenFile(const std::string& path) {
  DIR* fds = opendir("/proc/self/fd");
  bool found = false;
  while (dirent* entry = readdir(fds)) {
    char target[PATH_MAX] = {};
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    if (readlink(link.c_str(), target, sizeof target - 1) > 0 && path == target) found = true;
  }
  closedir(fds);
  return found;
}

// The symbols a library exports.
std::set<std::string> Exported(const std::string& library) {
  std::set<std::string> names;
  std::FILE* nm = popen(("nm -D --defined-only " + library).c_str(), "r");
  if (nm == nullptr) return names;
  char address[64], type[8], name[4096];
  while (std::fscanf(nm, "%63s %7s %4095s", address, type, name) == 3) names.insert(name);
  if (pclose(nm) != 0) names.insert("(nm failed)");
  return names;
}

// The bridge of the build's default Python, beside the plugin.
std::string BridgePath() {
  const std::string plugin = QORV_PLUGIN_PATH;
  return plugin.substr(0, plugin.rfind('/')) + "/qorv_python-" QORV_PYTHON_MAJOR_MINOR ".so";
}

// The host sees GetClassObject alone; the plugin sees a bridge's identity and
// its entry alone.
TEST(Boundary, EachLibraryExportsItsOwnSymbolsOnly) {
  EXPECT_EQ(Exported(QORV_PLUGIN_PATH), std::set<std::string>{"GetClassObject"});
  EXPECT_EQ(Exported(BridgePath()), (std::set<std::string>{"QorvBridgeIdentity", "QorvBridgeOfBuild"}));
}

TEST(Boundary, GetClassObjectAlwaysGivesTheSameObject) {
  LoadedPlugin plugin;
  ASSERT_TRUE(plugin.loaded()) << dlerror();
  PluginBase* first = plugin.Get();
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->Close());  // before any Open
  EXPECT_EQ(plugin.Get(), first);
}

TEST(Boundary, RequestsBeforeOpenAnswerNoneAndRunNothing) {
  LoadedPlugin plugin;
  ASSERT_TRUE(plugin.loaded()) << dlerror();
  TempDir dir;
  const std::string marker = dir.File("ran");
  std::vector<char> buffer(kQorvParameterBufferSize);
  const std::string code = "open('" + marker + "', 'w')";
  std::snprintf(buffer.data(), buffer.size(), "%s", code.c_str());
  const char* answer = plugin.Get()->HandleRequest("", "PyRunSimpleString", buffer.data());
  EXPECT_STREQ(answer, "NONE");
  EXPECT_STREQ(buffer.data(), "NONE");
  EXPECT_NE(answer, buffer.data());
  EXPECT_EQ(access(marker.c_str(), F_OK), -1);
}

// A host that sees Open fail can ask why, from any thread, until the next Open.
TEST(Boundary, PyLastErrorAnswersWhyOpenFailed) {
  RunInChildProcess([] {
    LoadedPlugin plugin;
    ASSERT_TRUE(plugin.loaded()) << dlerror();
    TempDir dir;
    const std::string missing = dir.File("missing");
    ASSERT_FALSE(plugin.Get()->Open(missing.c_str()));
    const std::string reason = "qorv_python: cannot create the log file '" + missing + "/qorv_python.txt'";
    EXPECT_THAT(Ask(*plugin.Get(), "PyLastError", ""), ::testing::StartsWith(reason));
    std::string onAnotherThread;
    std::thread([&] { onAnotherThread = Ask(*plugin.Get(), "PyLastError", ""); }).join();
    EXPECT_THAT(onAnotherThread, ::testing::StartsWith(reason));
    EXPECT_EQ(Ask(*plugin.Get(), "PyRunSimpleString", "x = 1"), "NONE");
    ASSERT_TRUE(plugin.Get()->Open(dir.path().c_str()));
    EXPECT_EQ(Ask(*plugin.Get(), "PyLastError", ""), "NONE");
    EXPECT_TRUE(plugin.Get()->Close());
  });
}

// The interpreter a run starts lives in this process: the case gets a process of its own.
TEST(Boundary, UnloadWithoutCloseClosesEverythingAndReloadStartsAfresh) {
  RunInChildProcess([] {
    TempDir dir;
    const std::string log = dir.File("qorv_python.txt");
    {
      LoadedPlugin plugin;
      ASSERT_TRUE(plugin.loaded()) << dlerror();
      ASSERT_TRUE(plugin.Get()->Open(dir.path().c_str()));
      EXPECT_TRUE(HasOpenFile(log));
      plugin.Unload();  // no Close from the host
      EXPECT_FALSE(PluginStillLoaded());
      EXPECT_FALSE(HasOpenFile(log));
    }
    LoadedPlugin again;
    ASSERT_TRUE(again.loaded()) << dlerror();
    PluginBase* plugin = again.Get();
    ASSERT_TRUE(plugin->Open(dir.path().c_str()));
    EXPECT_EQ(Ask(*plugin, "PyRunSimpleString", "import math; x = math.sqrt(4)"), "TRUE");
    EXPECT_TRUE(plugin->Close());
    EXPECT_FALSE(HasOpenFile(log));
    EXPECT_TRUE(plugin->Close());
  });
}

// Python lives on after Close (a kept interpreter, its threads running):
// nothing of the unloaded library may be left for them to call. Here a
// Python thread logs every few milliseconds through the stand-in for
// sys.stderr that log=errors puts in place, before and after Close and the
// unload, also where Python code holds the copying callable itself (which
// copies nothing from then on). The plugin is unloaded; the bridge, whose
// code Python can reach, stays loaded with its Python library.
struct OutlivingThread {
  const char* name;
  const char* keep;  // Python code run before the thread starts
};

class OutlivingThreadTest : public ::testing::TestWithParam<OutlivingThread> {};

TEST_P(OutlivingThreadTest, PythonReachesNoUnmappedCode) {
  const OutlivingThread c = GetParam();
  RunInChildProcess([c] {
    TempDir dir;
    dir.Write("qorv_python.ini", "[QORV_PYTHON]\nlog=errors\n");
    const ScopedChdir inDir(dir.path());
    // What the thread writes to the process's standard error goes aside.
    const int aside = open(dir.File("stderr").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_EQ(dup2(aside, 2), 2);
    close(aside);
    {
      LoadedPlugin plugin;
      ASSERT_TRUE(plugin.loaded()) << dlerror();
      ASSERT_TRUE(plugin.Get()->Open(dir.path().c_str()));
      ASSERT_EQ(Ask(*plugin.Get(), "PyRunSimpleString", c.keep), "TRUE");
      ASSERT_EQ(Ask(*plugin.Get(), "PyRunSimpleString",
                    "import logging, threading, time\n"
                    "logging.basicConfig(format='%(message)s')\n"
                    "def beat():\n"
                    "    while True:\n"
                    "        logging.warning('beat')\n"
                    "        kept('kept')\n"
                    "        time.sleep(0.01)\n"
                    "beating = threading.Thread(target=beat)\n"
                    "beating.daemon = True\n"
                    "beating.start()"),
                "TRUE");
      usleep(50 * 1000);
      EXPECT_TRUE(plugin.Get()->Close());
      plugin.Unload();
    }
    EXPECT_FALSE(PluginStillLoaded());
    EXPECT_TRUE(PluginStillLoaded(BridgePath().c_str()));
    usleep(300 * 1000);  // the thread goes on beating
    const std::string log = ReadFile(dir.File("qorv_python.txt"));
    EXPECT_NE(log.find("beat\n"), std::string::npos) << log;
  });
}

const OutlivingThread kOutlivingThreads[] = {
    {"NothingKept", "kept = lambda text: None"},
    {"CopyingCallableKept", "import sys\nkept = sys.stderr._log"},
};

INSTANTIATE_TEST_SUITE_P(Boundary, OutlivingThreadTest, ::testing::ValuesIn(kOutlivingThreads),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
