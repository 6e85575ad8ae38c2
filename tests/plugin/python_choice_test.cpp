// The Python a run uses, chosen at Open among those the build serves: by the
// setting python= (a version or a program), by the Python that made the venv=
// environment, or the build's default. Each case in a process of its own, as
// a Python library cannot be unloaded.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <link.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "qorv/plugin_base.h"
#include "support/child_process.h"
#include "support/loaded_plugin.h"
#include "support/requests.h"
#include "support/temp_dir.h"

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

struct Served {
  std::string version;
  std::string program;
};

// QORV_SERVED_PYTHONS: "3.11=/usr/bin/python3.11,2.7=...", the default first.
std::vector<Served> ServedPythons() {
  std::vector<Served> served;
  std::stringstream list(QORV_SERVED_PYTHONS);
  std::string item;
  while (std::getline(list, item, ',')) {
    const std::size_t equals = item.find('=');
    served.push_back({item.substr(0, equals), item.substr(equals + 1)});
  }
  return served;
}

// Opens the plugin with `settings` (the settings file's lines) and answers
// the version of the Python that runs, or "refused: " and the log file.
std::string OpenedPython(const TempDir& dir, const std::string& settings) {
  const std::string file = dir.Write("qorv_python.ini", "[QORV_PYTHON]\nlog=errors\n" + settings);
  setenv("QORV_PYTHON_SETTINGS", file.c_str(), 1);
  LoadedPlugin plugin;
  if (!plugin.loaded()) return "refused: not loaded";
  PluginBase& base = *plugin.Get();
  if (!base.Open(dir.path().c_str())) {
    base.Close();
    return "refused: " + ReadFile(dir.File("qorv_python.txt"));
  }
  std::string version = Ask(base, "PyCallObject", "PYMOD=platform PYOBJ=python_version");
  base.Close();
  return version;
}

// Whether a Python library or a bridge (qorv_python-X.Y.so) is loaded in
// this process: neither is ever unloaded.
bool APythonIsLoaded() {
  bool loaded = false;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* found) {
        const std::string name = info->dlpi_name != nullptr ? info->dlpi_name : "";
        const std::string file = name.substr(name.rfind('/') + 1);
        if (file.rfind("libpython", 0) == 0 || file.rfind("qorv_python-", 0) == 0) *static_cast<bool*>(found) = true;
        return 0;
      },
      &loaded);
  return loaded;
}

// A virtual environment made by `python`'s program, as a user makes one.
std::string MakeEnvironment(const TempDir& dir, const Served& python) {
  const std::string env = dir.File("env" + python.version);
  const std::string command =
      python.version == "2.7"
          ? "/usr/bin/python3 -m virtualenv -q --no-seed --no-periodic-update -p " + python.program + " " + env
          : python.program + " -m venv --without-pip " + env;
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0 ? env : "";
}

TEST(PythonChoice, EachServedPythonRunsWhenTheSettingsChooseIt) {
  const std::vector<Served> served = ServedPythons();
  for (const Served& python : served) {
    SCOPED_TRACE("Python " + python.version);
    const TempDir dir;
    const std::string env = MakeEnvironment(dir, python);
    ASSERT_FALSE(env.empty()) << "cannot make a virtual environment with " << python.program;
    const std::pair<const char*, std::string> settings[] = {
        {"by version", "python=" + python.version},
        {"by program", "python=" + python.program},
        {"by environment", "venv=" + env},
    };
    for (const auto& [how, line] : settings) {
      RunInChildProcess([&, how = how, line = line] {
        EXPECT_THAT(OpenedPython(dir, line + "\n"), StartsWith(python.version + ".")) << how;
      });
    }
  }
}

TEST(PythonChoice, WithoutASettingTheDefaultRuns) {
  RunInChildProcess([] {
    const TempDir dir;
    EXPECT_THAT(OpenedPython(dir, ""), StartsWith(ServedPythons()[0].version + "."));
  });
}

TEST(PythonChoice, ASecondPythonInOneProcessIsRefused) {
  const std::vector<Served> served = ServedPythons();
  if (served.size() < 2) GTEST_SKIP() << "the build serves one Python";
  RunInChildProcess([&] {
    const TempDir dir;
    ASSERT_THAT(OpenedPython(dir, "python=" + served[1].version + "\n"), StartsWith(served[1].version + "."));
    EXPECT_THAT(OpenedPython(dir, "python=" + served[0].version + "\n"),
                HasSubstr("python=" + served[0].version + " asks for Python " + served[0].version +
                          ", and Python " + served[1].version + " is loaded in this process already, by an "
                          "earlier Open; a Python library cannot be unloaded"));
    // The one loaded serves on.
    EXPECT_THAT(OpenedPython(dir, ""), StartsWith(served[1].version + "."));
  });
}

// The environment's own program is mostly a link to its base installation's:
// named as python=, it would run that installation without the environment.
TEST(PythonChoice, AnEnvironmentsProgramIsRefusedForVenv) {
  const Served python = ServedPythons()[0];
  const TempDir dir;
  const std::string env = MakeEnvironment(dir, python);
  ASSERT_FALSE(env.empty()) << "cannot make a virtual environment with " << python.program;
  RunInChildProcess([&] {
    EXPECT_THAT(OpenedPython(dir, "python=" + env + "/bin/python\n"),
                HasSubstr("qorv_python: python= names the program of the virtual environment " + env +
                          ": use venv=" + env + "\n"));
    EXPECT_FALSE(APythonIsLoaded());
  });
}

// A run the settings contradict fails before a Python is loaded, so that the
// next Open is free to choose: here the default.
TEST(PythonChoice, AFailedOpenLeavesThePythonToTheNext) {
  const std::vector<Served> served = ServedPythons();
  const TempDir dir;
  // One Python: an environment of a version the settings do not ask for.
  const std::string old = dir.Write("old/pyvenv.cfg", "home = /usr/bin\nversion = 2.6.9\n");
  std::vector<std::string> contradictions = {"python=" + served[0].version + "\nvenv=" + dir.File("old"),
                                             "venv=" + dir.File("notvenv")};
  if (served.size() > 1) {
    // Two: an environment of the default with python= the other one.
    const std::string env = MakeEnvironment(dir, served[0]);
    ASSERT_FALSE(env.empty()) << "cannot make a virtual environment with " << served[0].program;
    contradictions.push_back("python=" + served[1].version + "\nvenv=" + env);
  }
  for (const std::string& settings : contradictions) {
    RunInChildProcess([&] {
      EXPECT_THAT(OpenedPython(dir, settings + "\n"), StartsWith("refused: ")) << settings;
      EXPECT_FALSE(APythonIsLoaded()) << settings;
      EXPECT_THAT(OpenedPython(dir, ""), StartsWith(served[0].version + ".")) << settings;
    });
  }
}

TEST(PythonChoice, AnUnservedPythonIsRefusedWithTheServedOnes) {
  RunInChildProcess([] {
    const TempDir dir;
    const std::string refusal = OpenedPython(dir, "python=3.99\n");
    EXPECT_THAT(refusal, HasSubstr("python=3.99 asks for Python 3.99, and this install serves Python "));
    for (const Served& python : ServedPythons()) EXPECT_THAT(refusal, HasSubstr(python.version));
    EXPECT_THAT(OpenedPython(dir, "python=/usr/bin/no-such-python\n"), HasSubstr("there is no such program"));
  });
}

}  // namespace
