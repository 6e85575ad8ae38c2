// --debug and --debug-wait: the plugin takes its settings from its settings
// file alone, so qorv-host hands it a copy of the file it would read, with
// debug= (and debugwait=yes) set in section [QORV_PYTHON], and names the
// copy in QORV_PYTHON_SETTINGS. The copy goes when qorv-host ends.
#ifndef QORV_HOST_DEBUG_SETTINGS_H
#define QORV_HOST_DEBUG_SETTINGS_H

#include <string>

class DebugSettings {
 public:
  DebugSettings() = default;
  ~DebugSettings();
  DebugSettings(const DebugSettings&) = delete;
  DebugSettings& operator=(const DebugSettings&) = delete;

  // Writes the copy and points QORV_PYTHON_SETTINGS at it. False with the
  // reason when the settings file cannot be read or would be refused by the
  // plugin (another user could have written it), or the copy cannot be made.
  bool Write(const std::string& address, bool wait, std::string* reason);
  // The copy's temporary directory, which holds the file "qorv_python.ini"
  // alone; "" before Write.
  const std::string& directory() const { return directory_; }

 private:
  std::string directory_;  // the copy's temporary directory, or ""
};

// The text of a settings file with `lines` set last in its section
// [QORV_PYTHON] (made at the end when there is none): a later key wins, and
// a repeated header would empty the section.
std::string WithSectionLines(const std::string& text, const std::string& lines);

#endif  // QORV_HOST_DEBUG_SETTINGS_H
