/*
 * Decides whether to hand the plugin a copy of its settings with `venv=` added for the active
 * virtual environment. The constructor reads VIRTUAL_ENV and the settings text, from the file
 * QORV_PYTHON_SETTINGS names or else qorv_python.ini in the current directory. Only when that
 * text's counting [QORV_PYTHON] section has no `venv=` line does it keep the environment and the
 * rewritten text for Write to pass to `copy_`. FindSection reads the lines as the plugin does and
 * finds the last [QORV_PYTHON] header and the last header of any section, and WithEnvironment uses
 * those two to choose where the entry goes.
 */
#include "environment_settings.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

constexpr char kFileVariable[] = "QORV_PYTHON_SETTINGS";
constexpr char kSection[] = "QORV_PYTHON";

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    // A length of npos takes the rest of the text, so "a\nb" gives two lines, while "a\n" gives
    // only "a" and an empty text gives none.
    lines.push_back(text.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// As the plugin reads a line: '#' starts a comment, trailing spaces go.
std::string ReadAsPluginDoes(std::string line) {
  const std::size_t hash = line.find('#');
  if (hash != std::string::npos) line.erase(hash);
  const std::size_t end = line.find_last_not_of(" \t\r\n\v\f");
  // A line of only blanks or only a comment comes back as "", which FindSection skips.
  return end == std::string::npos ? "" : line.substr(0, end + 1);
}

// The section a header line starts, or false when it is no header.
bool HeaderOf(const std::string& line, std::string* section) {
  if (line.empty() || line[0] != '[') return false;
  const std::size_t close = line.rfind(']');
  if (close == 0 || close == std::string::npos) return false;
  *section = line.substr(1, close - 1);
  return true;
}

// What the settings hold of their [QORV_PYTHON] section, line numbers from 0.
struct SectionFound {
  int header = -1;      // the last [QORV_PYTHON] header, or -1
  int lastHeader = -1;  // the last header of any section
  bool environment = false;
};

SectionFound FindSection(const std::vector<std::string>& lines) {
  SectionFound found;
  bool inSection = false;
  for (int number = 0; number < static_cast<int>(lines.size()); ++number) {
    const std::string line = ReadAsPluginDoes(lines[number]);
    // Leading blanks are kept, so an indented line or one starting with ';' neither opens a
    // section nor counts as an entry.
    if (line.empty() || line[0] == ' ' || line[0] == '\t' || line[0] == ';') continue;
    std::string section;
    if (HeaderOf(line, &section)) {
      found.lastHeader = number;
      inSection = section == kSection;
      if (inSection) {
        found.header = number;
        found.environment = false;  // a repeated header empties its section
      }
      continue;
    }
    // Only an exact "venv=" prefix counts: "venv = x" does not, and neither does a `venv=` line
    // before the header.
    if (inSection && line.compare(0, 5, "venv=") == 0) found.environment = true;
  }
  return found;
}

}  // namespace

bool NamesEnvironment(const std::string& settings) { return FindSection(Lines(settings)).environment; }

std::string WithEnvironment(const std::string& settings, const std::string& environment) {
  const std::vector<std::string> lines = Lines(settings);
  const SectionFound found = FindSection(lines);
  const std::string entry = "venv=" + environment + "\n";
  std::string text = settings;
  // The appended entry or header must start a line of its own, not extend the file's last line.
  if (!text.empty() && text.back() != '\n') text += '\n';
  if (found.header < 0) return text + "[" + kSection + "]\n" + entry;
  // The section runs to the end of the file, so appending puts the entry inside it and leaves
  // every existing line where it was.
  if (found.header == found.lastHeader) return text + entry;
  std::string inserted;
  for (int number = 0; number < static_cast<int>(lines.size()); ++number) {
    // Each line is rejoined with "\n", so a file without a final newline gains one, and the entry
    // follows the last [QORV_PYTHON] header directly.
    inserted += lines[number] + "\n";
    if (number == found.header) inserted += entry;
  }
  return inserted;
}

EnvironmentSettings::EnvironmentSettings() {
  const char* active = std::getenv("VIRTUAL_ENV");
  // With no active environment `environment_` stays empty, so Write returns true without writing
  // any copy.
  if (active == nullptr || *active == '\0') return;
  const char* named = std::getenv(kFileVariable);
  const bool givenFile = named != nullptr && *named != '\0';
  const std::string file = givenFile ? named : "qorv_python.ini";
  std::ifstream input(file, std::ios::binary);
  std::string settings;
  if (input) {
    std::ostringstream read;
    read << input.rdbuf();
    settings = read.str();
  } else if (givenFile) {
    return;  // the plugin says why it cannot read it
  }
  if (NamesEnvironment(settings)) return;
  environment_ = active;
  text_ = WithEnvironment(settings, environment_);
}

bool EnvironmentSettings::Write() {
  if (environment_.empty()) return true;
  return copy_.Write(text_, &error_);
}
