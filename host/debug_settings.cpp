/*
 * Builds the settings text for the debug copy: it reads the file the plugin would read, refuses it
 * when another user could have written it, and puts the debug lines last in the last [QORV_PYTHON]
 * section, or in a new section at the end.
 */
#include "debug_settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

constexpr const char kVariable[] = "QORV_PYTHON_SETTINGS";
constexpr const char kHeader[] = "[QORV_PYTHON]";

// The file the plugin would read: as it looks for one.
std::string SettingsFileInUse() {
  const char* chosen = std::getenv(kVariable);
  // An unset or empty variable falls back to qorv_python.ini, relative to the current directory.
  return chosen != nullptr && *chosen != '\0' ? chosen : "qorv_python.ini";
}

}  // namespace

std::string WithSectionLines(const std::string& text, const std::string& lines) {
  std::istringstream in(text);
  std::string line;
  std::size_t offset = 0;
  std::size_t sectionEnd = std::string::npos;  // where the last [QORV_PYTHON] section ends
  bool inSection = false;
  while (std::getline(in, line)) {
    // Offsets track text: one byte per newline consumed, none for a last line that has no newline.
    const std::size_t next = offset + line.size() + (in.eof() ? 0 : 1);
    if (!line.empty() && line[0] == '[') {
      if (inSection) sectionEnd = offset;
      // Any header opens a new section, and a later [QORV_PYTHON] clears sectionEnd, so the last
      // such section decides. For '[QORV_PYTHON]\na=1\n[x]\n', sectionEnd becomes 18 and the lines
      // go before '[x]'.
      inSection = line.compare(0, sizeof kHeader - 1, kHeader) == 0;
      if (inSection) sectionEnd = std::string::npos;
    }
    offset = next;
  }
  std::string body = text;
  if (!body.empty() && body.back() != '\n') body += '\n';
  if (inSection) return body + lines;
  if (sectionEnd != std::string::npos) return body.substr(0, sectionEnd) + lines + body.substr(sectionEnd);
  return body + kHeader + "\n" + lines;
}

bool DebugSettings::Write(const std::string& address, bool wait, std::string* reason) {
  const std::string file = SettingsFileInUse();
  std::string text;
  struct stat status;
  // A missing file leaves text empty, so the copy holds only a new section.
  if (stat(file.c_str(), &status) == 0) {
    // The plugin refuses such a file; the copy, which is ours, must not launder it.
    if ((status.st_mode & S_IWOTH) != 0 || (status.st_uid != geteuid() && status.st_uid != 0)) {
      *reason = "--debug: the settings file '" + file + "' could have been written by another user; fix its "
                "owner or mode first";
      return false;
    }
    std::ifstream in(file, std::ios::binary);
    std::ostringstream read;
    read << in.rdbuf();
    if (!in) {
      *reason = "--debug: cannot read the settings file '" + file + "'";
      return false;
    }
    text = read.str();
  }
  if (!copy_.Write(WithSectionLines(text, "debug=" + address + "\n" + (wait ? "debugwait=yes\n" : "")), reason)) {
    *reason = "--debug: " + *reason;
    return false;
  }
  return true;
}
