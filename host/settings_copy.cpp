/*
 * Makes a private temporary directory on the first Write, writes the settings there as
 * qorv_python.ini and exports its path. Later Writes overwrite the same file. Registering with
 * Interrupts lets a terminating signal remove the copy as well.
 */
#include "settings_copy.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "interrupts.h"

namespace {

constexpr char kFileVariable[] = "QORV_PYTHON_SETTINGS";
constexpr char kFileName[] = "qorv_python.ini";

}  // namespace

SettingsCopy::~SettingsCopy() {
  if (directory_.empty()) return;
  unlink((directory_ + "/" + kFileName).c_str());
  // The file is removed first because rmdir deletes only an empty directory.
  rmdir(directory_.c_str());
}

bool SettingsCopy::Write(const std::string& text, std::string* reason) {
  if (directory_.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp fills in the XXXXXX in place, hence the writable
    // pattern.data().
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/qorv-host-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      *reason = "cannot make a directory for a copy of the settings: " + std::string(std::strerror(errno));
      return false;
    }
    directory_ = pattern;
    Interrupts::RemoveOnInterrupt(directory_, kFileName);
  }
  const std::string file = directory_ + "/" + kFileName;
  std::FILE* output = std::fopen(file.c_str(), "w");
  const bool written = output != nullptr && std::fwrite(text.data(), 1, text.size(), output) == text.size();
  // A failed fclose also counts as a failed write, since buffered data may be lost there.
  if (output != nullptr && std::fclose(output) != 0) output = nullptr;
  if (!written || output == nullptr) {
    *reason = "cannot write the copy of the settings '" + file + "': " + std::strerror(errno);
    return false;
  }
  // Overwrite set to 1 replaces any earlier value of the variable.
  setenv(kFileVariable, file.c_str(), 1);
  return true;
}
