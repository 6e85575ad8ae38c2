/*
 * Sets up the one plugin and interpreter that all Python tests share, as a gtest global
 * environment registered during static initialization. SetUp copies the fixtures into a temporary
 * directory, writes the settings file, enters that directory, opens the plugin and puts modules/
 * first on sys.path. The free functions below reach the plugin through `shared`, so they work only
 * between SetUp and TearDown.
 */
#include <Python.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "python/python_env.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

struct Shared {
  TempDir root;
  // Declared after `root`, so the plugin is destroyed before its directory is removed.
  PythonPlugin plugin{&ThePythonBridge()};
};
Shared* shared = nullptr;

class PythonEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    shared = new Shared;
    const std::string& root = shared->root.path();
    fs::copy(QORV_FIXTURES "/python", root, fs::copy_options::recursive);
    shared->root.Write("qorv_python.ini",
                       "[QORV_PYTHON]\nprefix=" + root + "\nscriptdir=scripts1,scripts2,scripts3\n");
    // A directory named like a script, so the search must skip it.
    fs::create_directory(root + "/scripts1/dir.py");  // a directory where a script is looked for
    // The trailing space checks that file names are not trimmed.
    shared->root.Write("scripts1/spaced.py ", "spaced = True\n");
    if (chdir(root.c_str()) != 0) FAIL() << "cannot enter " << root;
    ASSERT_TRUE(shared->plugin.Open(root.c_str()));
    ASSERT_EQ(Ask("PyRunSimpleString", "sys.path.insert(0, '" + root + "/modules')"), "TRUE");
  }
  void TearDown() override {
    shared->plugin.Close();
    if (chdir("/") != 0) FAIL();
    delete shared;
    shared = nullptr;
  }
};

// gtest takes ownership of the environment and runs SetUp before any test.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new PythonEnvironment);

}  // namespace

PythonPlugin& Plugin() { return shared->plugin; }
const std::string& Root() { return shared->root.path(); }

bool PythonErrorPending() {
  // Python's error indicator is per thread, so the lock is taken for this thread before reading
  // it.
  const PyGILState_STATE state = PyGILState_Ensure();
  const bool pending = PyErr_Occurred() != nullptr;
  PyGILState_Release(state);
  return pending;
}

Answer Send(const std::string& function, const std::string& parameters) {
  return ::Send(Plugin(), function, parameters);
}

std::string Ask(const std::string& function, const std::string& parameters) {
  return ::Ask(Plugin(), function, parameters);
}
