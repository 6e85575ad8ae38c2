// The virtual environment a user works in (`source ENV/bin/activate` sets
// VIRTUAL_ENV): when the settings the plugin would read name no `venv`,
// qorv-host gives the plugin a copy of them with `venv=ENV` added, which goes
// when qorv-host ends. The plugin itself follows its settings alone; this is
// qorv-host's own convenience.
#ifndef QORV_HOST_ENVIRONMENT_SETTINGS_H
#define QORV_HOST_ENVIRONMENT_SETTINGS_H

#include <string>

#include "settings_copy.h"

class EnvironmentSettings {
 public:
  // Looks at VIRTUAL_ENV and at the settings file of the current directory
  // (or QORV_PYTHON_SETTINGS). Does nothing when no environment is active,
  // the settings name one, or the settings file named cannot be read.
  EnvironmentSettings();

  // The environment added, or "" when the settings are used as they are.
  const std::string& environment() const { return environment_; }
  // Writes the copy (again, for each Open) and names it in
  // QORV_PYTHON_SETTINGS for the plugin's Open. False, with the reason in
  // `error()`, when the copy cannot be written.
  bool Write();
  const std::string& error() const { return error_; }

 private:
  std::string environment_;
  std::string text_;  // the copy's contents
  SettingsCopy copy_;
  std::string error_;
};

// `settings` (a settings file's text) names a `venv` in the section that
// counts: the last [QORV_PYTHON] header's, a repeated header emptying it.
bool NamesEnvironment(const std::string& settings);
// `settings` with `venv=environment` in that section: after its last line
// when it is the file's last section (no line moves), after its header when
// another section follows, or in a section of its own at the end.
std::string WithEnvironment(const std::string& settings, const std::string& environment);

#endif  // QORV_HOST_ENVIRONMENT_SETTINGS_H
