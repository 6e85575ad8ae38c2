// A copy of the settings file that qorv-host hands the plugin in place of the
// user's (with debug= for --debug, with venv= for an active virtual
// environment): written in a temporary directory of its own and named in
// QORV_PYTHON_SETTINGS, which is where the plugin looks at every Open. It
// stays until the object goes, or until a signal that ends qorv-host removes
// it on the way out.
#ifndef QORV_HOST_SETTINGS_COPY_H
#define QORV_HOST_SETTINGS_COPY_H

#include <string>

class SettingsCopy {
 public:
  SettingsCopy() = default;
  ~SettingsCopy();
  SettingsCopy(const SettingsCopy&) = delete;
  SettingsCopy& operator=(const SettingsCopy&) = delete;

  // Writes `text` as the copy (over the one written before, if any) and
  // points QORV_PYTHON_SETTINGS at it. False, with the reason in *reason,
  // when the copy cannot be made.
  bool Write(const std::string& text, std::string* reason);

 private:
  std::string directory_;  // the copy's directory, once made
};

#endif  // QORV_HOST_SETTINGS_COPY_H
