// --debug and --debug-wait: the plugin takes its settings from its settings
// file alone, so qorv-host hands it a copy of the file it would read, with
// debug= (and debugwait=yes) set in section [QORV_PYTHON]. The copy goes
// when qorv-host ends.
#ifndef QORV_HOST_DEBUG_SETTINGS_H
#define QORV_HOST_DEBUG_SETTINGS_H

#include <string>

#include "settings_copy.h"

class DebugSettings {
 public:
  // Writes the copy and points QORV_PYTHON_SETTINGS at it. False with the
  // reason when the settings file cannot be read or would be refused by the
  // plugin (another user could have written it), or the copy cannot be made.
  bool Write(const std::string& address, bool wait, std::string* reason);

 private:
  SettingsCopy copy_;
};

// The text of a settings file with `lines` set last in its section
// [QORV_PYTHON] (made at the end when there is none): a later key wins, and
// a repeated header would empty the section.
std::string WithSectionLines(const std::string& text, const std::string& lines);

#endif  // QORV_HOST_DEBUG_SETTINGS_H
