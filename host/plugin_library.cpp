/*
 * Loads the plugin library and gets its one object from the exported GetClassObject, keeping the
 * handle open until the PluginLibrary is destroyed. When either step fails, plugin_ stays null and
 * error_ says why. Helper functions pick a default plugin path beside the executable or under its
 * install directory, ask an open plugin for its Python version through an ordinary request, and
 * list the versioned bridge libraries found beside a plugin.
 */
#include "plugin_library.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

PluginLibrary::PluginLibrary(const std::string& path) {
  // RTLD_NOW resolves every symbol at load time, so a missing one fails here with dlerror() rather
  // than during a later request.
  library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library_ == nullptr) {
    error_ = std::string("cannot load plugin: ") + dlerror();
    return;
  }
  using GetClassObjectFunction = PluginBase* (*)();
  auto getClassObject = reinterpret_cast<GetClassObjectFunction>(dlsym(library_, "GetClassObject"));
  if (getClassObject == nullptr) {
    error_ = "plugin '" + path + "' has no GetClassObject";
    return;
  }
  // The object comes from the library's own code, so plugin() is not to be used once the
  // destructor has called dlclose.
  plugin_ = getClassObject();
}

PluginLibrary::~PluginLibrary() {
  if (library_ != nullptr) dlclose(library_);
}

std::string DefaultPluginPath() {
  char self[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return "qorv_python.so";
  const std::string path(self, static_cast<std::size_t>(length));
  // Keeps the trailing slash: "/opt/q/bin/qorv-host" gives "/opt/q/bin/". With no '/', npos + 1
  // wraps to 0 and the directory is empty.
  const std::string directory = path.substr(0, path.rfind('/') + 1);
  const std::string beside = directory + "qorv_python.so";
  const std::filesystem::path installed = std::filesystem::path(directory) /
                                          QORV_INSTALLED_PLUGIN_DIRECTORY / "qorv_python.so";
  std::error_code error;
  // The error_code overloads do not throw. When neither file exists, the build-tree path is
  // returned, so a load error names it.
  if (std::filesystem::exists(beside, error) || !std::filesystem::exists(installed, error)) {
    return beside;
  }
  return installed.lexically_normal().string();
}

std::string EmbeddedPythonVersion(PluginBase* plugin) {
  const char request[] = "PYMOD=platform PYOBJ=python_version";
  std::vector<char> parameters(kQorvParameterBufferSize);
  // sizeof counts the terminating null, so the parameters end there and the rest of the buffer
  // stays zero.
  std::memcpy(parameters.data(), request, sizeof request);
  const std::string answer = plugin->HandleRequest("", "PyCallObject", parameters.data());
  return answer == "NONE" ? "" : answer;
}

std::vector<std::string> ServedPythons(const std::string& pluginPath) {
  const std::string prefix = "qorv_python-";
  const std::string suffix = ".so";
  std::vector<std::string> versions;
  std::error_code error;
  const std::filesystem::path directory = std::filesystem::path(pluginPath).parent_path();
  // A plugin path without a directory is searched in ".". With the error_code overload, an
  // unreadable directory yields no entries instead of throwing.
  for (const auto& entry : std::filesystem::directory_iterator(directory.empty() ? "." : directory, error)) {
    const std::string name = entry.path().filename().string();
    // The length must be strictly greater, so "qorv_python-.so", which has no version, is skipped.
    if (name.size() > prefix.size() + suffix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      versions.push_back(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
    }
  }
  const auto numbers = [](const std::string& version) {
    const char* dot = std::strchr(version.c_str(), '.');
    // Compares versions as numbers: "3.9" gives (3,9) and "3.11" gives (3,11), so 3.9 sorts before
    // 3.11, unlike a string compare.
    return std::make_pair(std::atoi(version.c_str()), dot != nullptr ? std::atoi(dot + 1) : 0);
  };
  std::sort(versions.begin(), versions.end(),
            [&](const std::string& a, const std::string& b) { return numbers(a) < numbers(b); });
  return versions;
}
