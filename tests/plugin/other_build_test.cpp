// A copy of the plugin installed in a directory of its own, with a stand-in
// (plugin/other_build_bridge.cpp) lying where the default Python's bridge
// lies, as an install of another build leaves one: the plugin reads the
// library's identity before it calls anything in it. Each case in a process
// of its own: the stand-in stays loaded, and a called one ends the process.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>

#include "qorv/plugin_base.h"
#include "support/child_process.h"
#include "support/loaded_plugin.h"
#include "support/requests.h"
#include "support/temp_dir.h"

namespace {

using ::testing::HasSubstr;

// The plugin's copy in `dir`, with `bridge` beside it as the default
// Python's; settings that log errors.
std::string Install(const TempDir& dir, const char* bridge) {
  const std::string plugin = dir.File("qorv_python.so");
  WriteFile(plugin, ReadFile(QORV_PLUGIN_PATH));
  WriteFile(dir.File("qorv_python-" QORV_PYTHON_MAJOR_MINOR ".so"), ReadFile(bridge));
  setenv("QORV_PYTHON_SETTINGS", dir.Write("qorv_python.ini", "[QORV_PYTHON]\nlog=errors\n").c_str(), 1);
  return plugin;
}

struct RefusedBridge {
  const char* name;
  const char* path;
};

void PrintTo(const RefusedBridge& c, std::ostream* out) { *out << c.name; }

class RefusedBridgeTest : public ::testing::TestWithParam<RefusedBridge> {};

TEST_P(RefusedBridgeTest, OpenFailsWithTheReasonAndRequestsAnswerNone) {
  const RefusedBridge c = GetParam();
  RunInChildProcess([c] {
    const TempDir dir;
    const std::string plugin = Install(dir, c.path);
    // What the plugin writes to the process's standard error goes aside.
    const int aside = open(dir.File("stderr").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_EQ(dup2(aside, 2), 2);
    close(aside);
    LoadedPlugin loaded(plugin.c_str());
    ASSERT_TRUE(loaded.loaded());
    PluginBase& base = *loaded.Get();
    EXPECT_FALSE(base.Open(dir.path().c_str()));
    EXPECT_EQ(Ask(base, "PyRunSimpleString", "x = 1"), "NONE");
    EXPECT_TRUE(base.Close());
    const std::string reason = "qorv_python: '" + dir.File("qorv_python-" QORV_PYTHON_MAJOR_MINOR ".so") +
                               "' belongs to another build of the plugin (reinstall the plugin and its "
                               "bridges together)\n";
    EXPECT_THAT(ReadFile(dir.File("stderr")), HasSubstr(reason));
    EXPECT_THAT(ReadFile(dir.File("qorv_python.txt")), HasSubstr(reason));
  });
}

const RefusedBridge kRefusedBridges[] = {
    {"OfAnOlderInstall", QORV_OLD_INSTALL_BRIDGE},
    {"OfAnotherBuild", QORV_OTHER_BUILD_BRIDGE},
};

INSTANTIATE_TEST_SUITE_P(OtherBuild, RefusedBridgeTest, ::testing::ValuesIn(kRefusedBridges),
                         [](const auto& info) { return std::string(info.param.name); });

// The stand-ins export the names the plugin looks for: one with this build's
// identity is called, and ends the process.
TEST(OtherBuild, ABridgeWithThisBuildsIdentityIsCalled) {
  const int status = ChildProcessStatus([] {
    const TempDir dir;
    const std::string plugin = Install(dir, QORV_THIS_BUILD_BRIDGE);
    LoadedPlugin loaded(plugin.c_str());
    ASSERT_TRUE(loaded.loaded());
    loaded.Get()->Open(dir.path().c_str());
  });
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << "wait status " << status;
}

}  // namespace
