/*
 * Finds the bridge libraries beside the plugin's own library, tells which Python a process already
 * holds, and loads a bridge, with Windows and POSIX versions of the same functions.
 * InstalledBridgeVersions lists the file names in the plugin's directory, keeps those that carry a
 * version, and orders them by number. LoadBridge opens the directory plus prefix, version and
 * suffix, and calls the library's entry only when its exported identity matches this build's.
 * BridgeLoaded and PythonVersionInProcess only look at what is loaded and never load anything
 * themselves.
 */
#include "plugin/bridge_library.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "bridge_identity.h"
#include "config/python_choice.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <link.h>
#endif

namespace {

#if defined(_WIN32)
constexpr const char kBridgeSuffix[] = ".dll";
constexpr char kSeparator = '\\';
#else
constexpr const char kBridgeSuffix[] = ".so";
constexpr char kSeparator = '/';
#endif
constexpr const char kBridgePrefix[] = "qorv_python-";

using BridgeEntry = Bridge* (*)();

// The version a bridge's file name carries, or "".
std::string VersionOfBridgeFile(const std::string& name) {
  // The "<=" demands at least one character between prefix and suffix, so "qorv_python-.so" is not
  // a bridge's name.
  const std::size_t prefix = std::strlen(kBridgePrefix);
  const std::size_t suffix = std::strlen(kBridgeSuffix);
  if (name.size() <= prefix + suffix || name.compare(0, prefix, kBridgePrefix) != 0 ||
      name.compare(name.size() - suffix, suffix, kBridgeSuffix) != 0) {
    return "";
  }
  const std::string version = name.substr(prefix, name.size() - prefix - suffix);
  // The middle part counts only when VersionOfPythonSetting gives it back unchanged; any name it
  // would alter or reject is skipped.
  return VersionOfPythonSetting(version) == version ? version : "";
}

// Splits at the dots and reads each part with atoi: "3.10" gives {3, 10} and "3.9" gives {3, 9},
// so as vectors 3.9 sorts first, unlike the strings; a part without leading digits counts as 0.
std::vector<int> Numbers(const std::string& version) {
  std::vector<int> numbers;
  for (std::size_t at = 0; at < version.size();) {
    numbers.push_back(std::atoi(version.c_str() + at));
    const std::size_t dot = version.find('.', at);
    // After the last part, `at` jumps to the end, which stops the loop.
    at = dot == std::string::npos ? version.size() : dot + 1;
  }
  return numbers;
}

std::string BridgeFileName(const std::string& version) {
  return kBridgePrefix + version + kBridgeSuffix;
}

// The bridge of the library at `path`, whose exports are `identity` and
// `entry` (null: not exported), when the library belongs to this build. A
// library of another build is not called at all: its classes may be laid out
// otherwise, and one of an older install exports neither symbol.
Bridge* BridgeOfThisBuild(const std::string& path, const char* identity, BridgeEntry entry,
                          std::string* reason) {
  if (identity == nullptr || entry == nullptr || std::strcmp(identity, QORV_BRIDGE_IDENTITY) != 0) {
    *reason = "'" + path + "' belongs to another build of the plugin (reinstall the plugin and its bridges together)";
    return nullptr;
  }
  return entry();
}

// The directory of the plugin's library, with its separator at the end.
std::string PluginDirectory();
std::vector<std::string> FileNamesIn(const std::string& directory);

}  // namespace

// The vectors compare lexicographically, so "3" ({3}) comes before "3.0" ({3, 0}).
bool OlderVersion(const std::string& a, const std::string& b) { return Numbers(a) < Numbers(b); }

std::vector<std::string> InstalledBridgeVersions() {
  std::vector<std::string> versions;
  for (const std::string& name : FileNamesIn(PluginDirectory())) {
    const std::string version = VersionOfBridgeFile(name);
    if (!version.empty()) versions.push_back(version);
  }
  std::sort(versions.begin(), versions.end(), OlderVersion);
  // Sorting puts equal strings next to each other, which std::unique needs to drop the repeats.
  versions.erase(std::unique(versions.begin(), versions.end()), versions.end());
  return versions;
}

#if defined(_WIN32)

namespace {

std::string PluginDirectory() {
  HMODULE module = nullptr;
  // Looks up the module that holds this function's own code, which is the plugin's library, not
  // the host's program; the unchanged reference count leaves nothing to free.
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                              GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCSTR>(&InstalledBridgeVersions), &module)) {
    return "";
  }
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(module, path, MAX_PATH);
  // A length of MAX_PATH means the path was cut off, so the directory counts as unknown.
  if (length == 0 || length == MAX_PATH) return "";
  const std::string file(path, length);
  return file.substr(0, file.rfind(kSeparator) + 1);
}

std::vector<std::string> FileNamesIn(const std::string& directory) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA found;
  // The pattern narrows the search to bridge-like names; VersionOfBridgeFile still checks each
  // one.
  const HANDLE search = FindFirstFileA((directory + kBridgePrefix + "*" + kBridgeSuffix).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    names.push_back(found.cFileName);
  } while (FindNextFileA(search, &found));
  FindClose(search);
  return names;
}

}  // namespace

// A Python DLL is named by its version without the dot: python311.dll.
std::string PythonVersionInProcess() {
  // Only versions with an installed bridge are tried, each as its DLL name among the modules
  // already loaded.
  for (const std::string& version : InstalledBridgeVersions()) {
    std::string name = "python";
    for (char c : version) {
      if (c != '.') name += c;
    }
    name += ".dll";
    if (GetModuleHandleA(name.c_str()) != nullptr) return version;
  }
  return "";
}

bool BridgeLoaded(const std::string& version) {
  return GetModuleHandleA((PluginDirectory() + BridgeFileName(version)).c_str()) != nullptr;
}

Bridge* LoadBridge(const std::string& version, std::string* reason) {
  const std::string path = PluginDirectory() + BridgeFileName(version);
  const HMODULE library = LoadLibraryA(path.c_str());
  if (library == nullptr) {
    *reason = "cannot load '" + path + "' (error " + std::to_string(GetLastError()) + ")";
    return nullptr;
  }
  const auto identity = reinterpret_cast<const char*>(
      reinterpret_cast<void*>(GetProcAddress(library, QORV_BRIDGE_IDENTITY_SYMBOL)));
  const auto entry =
      reinterpret_cast<BridgeEntry>(reinterpret_cast<void*>(GetProcAddress(library, QORV_BRIDGE_ENTRY)));
  return BridgeOfThisBuild(path, identity, entry, reason);
}

#else

namespace {

std::string PluginDirectory() {
  Dl_info info{};
  // dladdr on this function's own address names the object that contains it, the plugin's library.
  if (dladdr(reinterpret_cast<void*>(&InstalledBridgeVersions), &info) == 0 || info.dli_fname == nullptr) {
    return "";
  }
  const std::string file = info.dli_fname;
  const std::size_t slash = file.rfind(kSeparator);
  // A file name without a slash gives "./", the current directory.
  return slash == std::string::npos ? "./" : file.substr(0, slash + 1);
}

std::vector<std::string> FileNamesIn(const std::string& directory) {
  std::vector<std::string> names;
  std::error_code error;
  // With the error_code form, a directory that cannot be read yields no names rather than
  // throwing.
  for (const auto& entry : std::filesystem::directory_iterator(directory.empty() ? "." : directory, error)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

int AddObjectName(dl_phdr_info* info, std::size_t, void* names) {
  // The main program's entry has an empty name; keeping "" lets PythonVersionInProcess open it
  // with dlopen(nullptr).
  static_cast<std::vector<std::string>*>(names)->push_back(info->dlpi_name != nullptr ? info->dlpi_name : "");
  // Returning 0 lets the walk go on over every loaded object.
  return 0;
}

// The Python version an object answers through Py_GetVersion, searched in
// the object and what it depends on ("3.11.2 (main, ...)" as "3.11"), or "".
std::string PythonVersionOf(void* object) {
  using GetVersion = const char* (*)();
  const auto getVersion = reinterpret_cast<GetVersion>(dlsym(object, "Py_GetVersion"));
  if (getVersion == nullptr) return "";
  const char* text = getVersion();
  if (text == nullptr) return "";
  // Keeps the text before the first space, "3.11.2" from "3.11.2 (main, ...)", for
  // VersionOfPythonSetting to turn into "3.11".
  return VersionOfPythonSetting(std::string(text, std::strcspn(text, " ")));
}

}  // namespace

// The host's program (a Python interpreter that calls the plugin through
// ctypes), and every library loaded, global or not: two Python libraries in
// one process would share symbol names.
std::string PythonVersionInProcess() {
  std::vector<std::string> names;
  dl_iterate_phdr(&AddObjectName, &names);
  for (const std::string& name : names) {
    // RTLD_NOLOAD returns a handle only to an object already loaded and never loads one; the
    // dlclose below drops just the reference this dlopen added.
    void* object = name.empty() ? dlopen(nullptr, RTLD_LAZY) : dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (object == nullptr) continue;
    const std::string version = PythonVersionOf(object);
    dlclose(object);
    // The first object, in the order dl_iterate_phdr reported it, whose Py_GetVersion answers
    // decides.
    if (!version.empty()) return version;
  }
  return "";
}

bool BridgeLoaded(const std::string& version) {
  // Non-null only when the bridge is in the process already; the handle is closed at once to give
  // back its reference.
  void* library = dlopen((PluginDirectory() + BridgeFileName(version)).c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (library == nullptr) return false;
  dlclose(library);
  return true;
}

Bridge* LoadBridge(const std::string& version, std::string* reason) {
  const std::string path = PluginDirectory() + BridgeFileName(version);
  // RTLD_NOW resolves every symbol now, so a missing one fails here with dlerror's text rather
  // than in a later call.
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);  // never closed, on purpose
  if (library == nullptr) {
    // When dlerror has no text, the reason names the path instead.
    const char* error = dlerror();
    *reason = "cannot load the bridge of Python " + version + ": " + (error != nullptr ? error : path);
    return nullptr;
  }
  const auto identity = static_cast<const char*>(dlsym(library, QORV_BRIDGE_IDENTITY_SYMBOL));
  const auto entry = reinterpret_cast<BridgeEntry>(dlsym(library, QORV_BRIDGE_ENTRY));
  return BridgeOfThisBuild(path, identity, entry, reason);
}

#endif
