// Which Python a run uses. The install has a bridge for each Python it
// serves; Open picks one of them by, in order: the setting "python" (a
// version, or an interpreter program), the Python that made the "venv"
// environment, and the install's default. A Python already in the process
// (started by the host, or by an earlier run: its library cannot be
// unloaded) decides by itself.
#ifndef QORV_CONFIG_PYTHON_CHOICE_H
#define QORV_CONFIG_PYTHON_CHOICE_H

#include <string>
#include <vector>

#include "config/plugin_settings.h"

struct PythonChoice {
  std::string version;  // "3.11"
  std::string program;  // the program "python" named, absolute; "" when it named a version or none
};

// What the install has and the process holds.
struct PythonsAtHand {
  std::vector<std::string> served;  // the versions with a bridge, oldest first
  std::string defaultVersion;       // the install's default, one of `served`
  std::string inProcess;            // the version of a Python library in the process, or ""
  bool loadedByPlugin = false;      // an earlier Open loaded it; else the host or another plugin did
};

// Chooses the Python for `settings`. False with the reason, in one line
// that names the Pythons the install serves where that helps. Everything the
// settings alone contradict (python= against the venv= environment, an
// environment that is none, an environment's program named as python=) is
// refused here, before any Python is loaded.
bool ChoosePython(const PluginSettings& settings, const PythonsAtHand& pythons, PythonChoice* choice,
                  std::string* reason);

// The version a value of "python" names: "3.12" for "3.12", "3.12.1",
// "python3.12" or "/usr/bin/python3.12" (a program's links followed to its
// real name); "" when it names none.
std::string VersionOfPythonSetting(const std::string& value);

// "Python 2.7, 3.11 and 3.13".
std::string PythonList(const std::vector<std::string>& versions);

#endif  // QORV_CONFIG_PYTHON_CHOICE_H
