// The Python a run uses, chosen at Open among those the build serves: by the
// setting python= (a version or a program), by the Python that made the venv=
// environment, or the build's default. Each case in a process of its own, as
// a Python library cannot be unloaded.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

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
                          ", and Python " + served[1].version + " is loaded in this process already"));
    // The one loaded serves on.
    EXPECT_THAT(OpenedPython(dir, ""), StartsWith(served[1].version + "."));
  });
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
