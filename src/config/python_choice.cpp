/*
 * Turns the "python" and "venv" settings, the Pythons the install serves and any Python already in
 * the process into the version and program a run uses, or into a one-line reason for refusing.
 * MajorMinorOf and VersionOfProgramName read version text, and VersionOfPythonSetting combines
 * them. ChoosePython first checks the settings against each other. It then lets a Python already
 * in the process decide, and only then falls back to the version asked for or the install's
 * default. Each accepted choice ends in EnvironmentFits, so a venv that does not fit the chosen
 * version and program still refuses it.
 */
#include "config/python_choice.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "config/virtual_env.h"

namespace fs = std::filesystem;

namespace {

// False for an empty range, so ".12" or a text with no digits before its first dot gives no
// version.
bool IsDigits(const std::string& text, std::size_t from, std::size_t to) {
  if (from >= to) return false;
  for (std::size_t i = from; i < to; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

// "3.12" from "3.12" or "3.12.1" (and "3.12.1rc1"); "" otherwise.
std::string MajorMinorOf(const std::string& text) {
  // The part before the first dot must be all digits and the part after it must start with a
  // digit: "3.12.1" scans to end=4, where the '.' stops it, and gives "3.12"; "3.12rc1" stops at
  // the letter and also gives "3.12".
  const std::size_t dot = text.find('.');
  if (dot == std::string::npos || !IsDigits(text, 0, dot)) return "";
  std::size_t end = dot + 1;
  while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
  // No digit after the dot, as in "3." or "3.x".
  if (end == dot + 1) return "";
  // Any other byte after the minor digits, as in "3.12-1", means the text is no version.
  if (end < text.size() && text[end] != '.' && !std::isalpha(static_cast<unsigned char>(text[end]))) return "";
  return text.substr(0, end);
}

// "3.12" from a program's file name "python3.12" (or "python3.12.exe").
std::string VersionOfProgramName(std::string name) {
  // The ".exe" suffix is dropped only when something comes before it.
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".exe") == 0) name.resize(name.size() - 4);
  if (name.compare(0, 6, "python") != 0) return "";
  const std::string version = name.substr(6);
  // Only an exact "X.Y" after "python" counts: "python3.12" gives "3.12", while "python3" gives ""
  // (MajorMinorOf finds no dot) and "python3.12.1" gives "" (MajorMinorOf returns "3.12", which
  // differs).
  return MajorMinorOf(version) == version ? version : "";
}

// An exact string match, so "3.12.0" does not match a served "3.12".
bool Serves(const PythonsAtHand& pythons, const std::string& version) {
  return std::find(pythons.served.begin(), pythons.served.end(), version) != pythons.served.end();
}

// Whether the "venv" environment, if any, fits `choice`; else the reason.
// What the settings alone say against it is said before a Python is loaded
// that the process could not be rid of. Its "home" is checked against the
// program python= names, where that really lies; against the install's own
// program the run checks it.
bool EnvironmentFits(const PluginSettings& settings, const PythonChoice& choice, std::string* reason) {
  if (settings.venv.empty()) return true;
  std::error_code error;
  // Links are followed so that the real program's directory is compared with the environment's
  // "home". If they cannot be followed, the name as given is passed. An empty program passes "",
  // and FindVirtualEnvironment then skips the home check.
  const fs::path real = choice.program.empty() ? fs::path() : fs::canonical(choice.program, error);
  VirtualEnvironment environment;
  return FindVirtualEnvironment(settings.venv, choice.version, error ? choice.program : real.string(),
                                &environment, reason);
}

}  // namespace

std::string PythonList(const std::vector<std::string>& versions) {
  // Commas between items and "and" before the last: {"2.7","3.11","3.13"} gives "Python 2.7, 3.11
  // and 3.13"; one item gives "Python 3.12".
  if (versions.empty()) return "no Python";
  std::string list = "Python " + versions[0];
  for (std::size_t i = 1; i < versions.size(); ++i) {
    list += (i + 1 == versions.size() ? " and " : ", ") + versions[i];
  }
  return list;
}

std::string VersionOfPythonSetting(const std::string& value) {
  // Without a slash or backslash the value is not looked up on disk: "3.12.1" yields "3.12"
  // through MajorMinorOf, and "python3.12" fails there (no digits before its dot), then yields
  // "3.12" through VersionOfProgramName.
  if (value.find_first_of("/\\") == std::string::npos) {
    const std::string version = MajorMinorOf(value);
    return version.empty() ? VersionOfProgramName(value) : version;
  }
  const fs::path program(value);
  std::string version = VersionOfProgramName(program.filename().string());
  if (!version.empty()) return version;
  // python3 or python, a link to the real program.
  std::error_code error;
  // Reached for names such as "python3"; a path that does not exist or cannot be resolved gives
  // "".
  const fs::path real = fs::canonical(program, error);
  return error ? std::string() : VersionOfProgramName(real.filename().string());
}

bool ChoosePython(const PluginSettings& settings, const PythonsAtHand& pythons, PythonChoice* choice,
                  std::string* reason) {
  const std::string served = "this install serves " + PythonList(pythons.served);
  std::string wanted;  // the version asked for, and by what
  std::string askedBy;
  if (!settings.python.empty()) {
    const bool isProgram = settings.python.find_first_of("/\\") != std::string::npos;
    std::error_code error;
    if (isProgram && !fs::exists(settings.python, error)) {
      *reason = "python=" + settings.python + ": there is no such program";
      return false;
    }
    // Run as it is, an environment's program is its base installation's
    // (mostly a link to it), without the environment.
    const std::string environment = isProgram ? VirtualEnvironmentOfProgram(settings.python) : "";
    if (!environment.empty()) {
      *reason = "python= names the program of the virtual environment " + environment + ": use venv=" + environment;
      return false;
    }
    // A version that no bridge serves passes here; it is refused further down, against `served` or
    // against the Python in the process.
    wanted = VersionOfPythonSetting(settings.python);
    if (wanted.empty()) {
      *reason = "python=" + settings.python + ": cannot tell which Python that is; name a version " +
                "(python=3.12) or a program named pythonX.Y; " + served;
      return false;
    }
    choice->program = isProgram ? settings.python : "";
    askedBy = "python=" + settings.python;
    // Checked only when the environment's pyvenv.cfg gives a version; a venv without one is left
    // for EnvironmentFits to report.
    const std::string made = settings.venv.empty() ? "" : VirtualEnvironmentVersion(settings.venv);
    if (!made.empty() && made != wanted) {
      *reason = askedBy + " asks for Python " + wanted + ", and the virtual environment '" + settings.venv +
                "' was made by Python " + made;
      return false;
    }
  } else if (!settings.venv.empty()) {
    // Without "python", the environment's own version is the one wanted; it is "" when pyvenv.cfg
    // is missing or holds no version, and the default then applies.
    wanted = VirtualEnvironmentVersion(settings.venv);
    askedBy = "the virtual environment '" + settings.venv + "'";
  }

  // A Python already loaded wins over every setting, because this process cannot change it.
  if (!pythons.inProcess.empty()) {
    if (!Serves(pythons, pythons.inProcess)) {
      *reason = "Python " + pythons.inProcess + " runs in this process, and " + served;
      return false;
    }
    if (!wanted.empty() && wanted != pythons.inProcess) {
      *reason = askedBy + " asks for Python " + wanted + ", and Python " + pythons.inProcess +
                " is loaded in this process already, by " +
                (pythons.loadedByPlugin ? "an earlier Open" : "the host or another plugin") +
                "; a Python library cannot be unloaded, so Python " + wanted + " needs a new process";
      return false;
    }
    choice->version = pythons.inProcess;
    return EnvironmentFits(settings, *choice, reason);
  }
  if (!wanted.empty() && !Serves(pythons, wanted)) {
    *reason = askedBy + " asks for Python " + wanted + ", and " + served;
    return false;
  }
  // Nothing named a version (no settings, or a venv of unknown version): the install's default is
  // taken.
  choice->version = wanted.empty() ? pythons.defaultVersion : wanted;
  return EnvironmentFits(settings, *choice, reason);
}
