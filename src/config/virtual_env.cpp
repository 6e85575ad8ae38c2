/*
 * Reads a virtual environment's pyvenv.cfg and checks the environment against a Python version and
 * program. ReadConfiguration turns the file into a map of trimmed keys and values, and VersionIn
 * takes the major.minor version from it. The public functions build on these. One gives the
 * version that made an environment. One tells whether a program lies in an environment's bin or
 * Scripts directory. FindVirtualEnvironment runs its checks in order and gives the first reason
 * that fails, or else the interpreter program it found.
 */
#include "config/virtual_env.h"

#include <filesystem>
#include <fstream>
#include <map>

namespace fs = std::filesystem;

namespace {

std::string Trimmed(const std::string& text) {
  // Only spaces, tabs and carriage returns are trimmed; a text of nothing else gives "".
  const std::size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// pyvenv.cfg: "key = value" lines.
std::map<std::string, std::string> ReadConfiguration(const fs::path& file) {
  std::map<std::string, std::string> values;
  // A file that cannot be opened gives an empty map.
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t equals = line.find('=');
    // Split at the first '=', so a value may hold more of them. A key repeated later overwrites
    // the earlier value, and lines without '=' are skipped.
    if (equals != std::string::npos) values[Trimmed(line.substr(0, equals))] = Trimmed(line.substr(equals + 1));
  }
  return values;
}

// "3.11.2" or "3.11.2.final.0" as "3.11".
std::string MajorMinor(const std::string& version) {
  // Cut before the second dot: "3.11.2.final.0" gives "3.11"; "3.11" and "3" have no second dot
  // and come back whole.
  const std::size_t first = version.find('.');
  if (first == std::string::npos) return version;
  const std::size_t second = version.find('.', first + 1);
  return version.substr(0, second);
}

bool SameDirectory(const fs::path& a, const fs::path& b) {
  std::error_code error;
  // False as well when either path is missing or cannot be compared, which the caller takes as a
  // mismatch.
  return fs::equivalent(a, b, error);
}

bool IsProgram(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);  // a link to the base program counts too
}

std::string VersionIn(const std::map<std::string, std::string>& values) {
  // "version" is preferred to "version_info", and an empty value is passed over.
  for (const char* key : {"version", "version_info"}) {
    const auto found = values.find(key);
    if (found != values.end() && !found->second.empty()) return MajorMinor(found->second);
  }
  return "";
}

}  // namespace

std::string VirtualEnvironmentVersion(const std::string& directory) {
  const fs::path configuration = fs::path(directory) / "pyvenv.cfg";
  std::error_code error;
  // "" when pyvenv.cfg is absent, so a directory that is no environment names no version.
  if (!fs::is_regular_file(configuration, error)) return "";
  return VersionIn(ReadConfiguration(configuration));
}

std::string VirtualEnvironmentOfProgram(const std::string& program) {
#if defined(_WIN32)
  constexpr const char kProgramDirectory[] = "Scripts";
#else
  constexpr const char kProgramDirectory[] = "bin";
#endif
  // Only the lexical path is looked at, and links are not followed: "/x/env/bin/python3" has the
  // parent "bin" and gives "/x/env" when that holds pyvenv.cfg; a bare "python" has no parent and
  // gives "".
  const fs::path directory = fs::path(program).lexically_normal().parent_path();
  if (directory.filename() != kProgramDirectory) return "";
  const fs::path root = directory.parent_path();
  std::error_code error;
  return fs::is_regular_file(root / "pyvenv.cfg", error) ? root.string() : "";
}

bool FindVirtualEnvironment(const std::string& directory, const std::string& version,
                            const std::string& installationProgram, VirtualEnvironment* found,
                            std::string* reason) {
  const fs::path root(directory);
  const fs::path configuration = root / "pyvenv.cfg";
  std::error_code error;
  // The checks run from the coarsest to the finest: existence, pyvenv.cfg, version, home, then
  // program.
  if (!fs::exists(root, error)) {
    *reason = "the virtual environment '" + directory + "' does not exist";
    return false;
  }
  if (!fs::is_regular_file(configuration, error)) {
    const std::string program = installationProgram.empty() ? "python" + version : installationProgram;
    *reason = "'" + directory + "' is no virtual environment: it has no pyvenv.cfg (make one with '" +
              (version.compare(0, 2, "2.") == 0 ? "virtualenv -p " + program + " DIR'"
                                                 : program + " -m venv DIR'") + ")";
    return false;
  }
  const std::map<std::string, std::string> values = ReadConfiguration(configuration);
  const auto value = [&](const char* key) {
    const auto found = values.find(key);
    return found != values.end() ? found->second : std::string();
  };
  const std::string made = VersionIn(values);
  // Major.minor must match exactly: an environment made by 3.11 is refused for 3.12, and so is one
  // whose version cannot be read.
  if (made != version) {
    *reason = "the virtual environment '" + directory + "' was made by Python " +
              (made.empty() ? std::string("of an unknown version") : made) +
              ", and the plugin runs Python " + version;
    return false;
  }
  const std::string home = value("home");
  // Skipped when pyvenv.cfg has no home or no program was given; otherwise the home must be the
  // same directory as the one that holds the program.
  if (!home.empty() && !installationProgram.empty() &&
      !SameDirectory(home, fs::path(installationProgram).parent_path())) {
    *reason = "the virtual environment '" + directory + "' was made by the Python in '" + home +
              "', and the plugin runs the one in '" +
              fs::path(installationProgram).parent_path().string() + "'";
    return false;
  }
#if defined(_WIN32)
  const fs::path candidates[] = {root / "Scripts" / "python.exe"};
#else
  const fs::path candidates[] = {root / "bin" / ("python" + version),
                                 root / "bin" / ("python" + version.substr(0, version.find('.'))),
                                 root / "bin" / "python"};
#endif
  // For version "3.12" the candidates are bin/python3.12, bin/python3, then bin/python. The first
  // that is a regular file, links followed, is taken, and *found is left unchanged on every
  // failure.
  for (const fs::path& candidate : candidates) {
    if (!IsProgram(candidate)) continue;
    found->directory = directory;
    found->program = candidate.string();
    return true;
  }
  *reason = "the virtual environment '" + directory + "' has no interpreter program (" +
            candidates[0].string() + ")";
  return false;
}
