// Python 3: started through PyConfig.
#include <Python.h>

#include <cstdint>
#include <utility>

#include "python/py_ref.h"
#include "python/python_compat.h"
#include "python/python_line.h"

namespace qorv::py {

namespace {

std::string StatusText(const PyStatus& status) {
  std::string text = status.func != nullptr ? std::string(status.func) + ": " : std::string();
  return text + (status.err_msg != nullptr ? status.err_msg : "failed");
}

}  // namespace

bool StartInterpreter(const StartOptions& options, std::string* reason) {
  PyPreConfig preconfig;
  PyPreConfig_InitPythonConfig(&preconfig);
  preconfig.configure_locale = 0;
  preconfig.parse_argv = 0;
  PyStatus status = Py_PreInitialize(&preconfig);
  if (PyStatus_Exception(status)) {
    *reason = StatusText(status);
    return false;
  }
  PyConfig config;
  PyConfig_InitPythonConfig(&config);
  config.install_signal_handlers = 0;
  config.configure_c_stdio = 0;
  config.parse_argv = 0;
#if PY_MINOR_VERSION >= 11
  if (!options.frozenModules) config.use_frozen_modules = 0;
#endif
  if (!options.program.empty()) {
    status = PyConfig_SetBytesString(&config, &config.program_name, options.program.c_str());
  }
  if (!PyStatus_Exception(status)) status = Py_InitializeFromConfig(&config);
  PyConfig_Clear(&config);
  if (PyStatus_Exception(status)) {
    *reason = StatusText(status);
    return false;
  }
  return true;
}

bool RunExitHandlers() {
  PyRef atexit = PyRef::Steal(PyImport_ImportModule("atexit"));
  return atexit && PyRef::Steal(CallMethodNoArgs(atexit.get(), "_run_exitfuncs"));
}

PyObject* CompileScript(const std::string& source, const char* path) {
  // The compiler reads a coding declaration and a byte-order mark as it does
  // in a file.
  return Py_CompileStringExFlags(source.c_str(), path, Py_file_input, nullptr, -1);
}

// A Python 3 module leaves its namespace as it is when it goes.
void DetachNamespace(PyObject*) {}

#if PY_MINOR_VERSION >= 12

namespace {

// The dictionaries that guards watch, each with the number of changes seen.
// Watched only while a guard needs it: the watcher (code of the plugin's,
// which Python calls) is gone once the last guard is released.
struct WatchedDict {
  PyObject* dict = nullptr;
  std::uint64_t changes = 0;
  int guards = 0;
};
// sys.modules and the namespaces of the functions a run keeps found (at
// most eight) fit; a guard that finds no room guards nothing.
constexpr int kMaxWatched = 16;
WatchedDict watched[kMaxWatched];
int watcher = -1;

int CountChange(PyDict_WatchEvent, PyObject* dict, PyObject*, PyObject*) {
  for (WatchedDict& record : watched) {
    if (record.dict == dict) ++record.changes;
  }
  return 0;
}

WatchedDict* Watch(PyObject* dict) {
  WatchedDict* free = nullptr;
  for (WatchedDict& record : watched) {
    if (record.dict == dict) return &record;
    if (record.dict == nullptr && free == nullptr) free = &record;
  }
  if (free == nullptr) return nullptr;
  if (watcher < 0) watcher = PyDict_AddWatcher(&CountChange);
  if (watcher < 0 || PyDict_Watch(watcher, dict) != 0) {
    PyErr_Clear();
    return nullptr;
  }
  *free = {dict, 0, 0};
  return free;
}

void Unwatch(WatchedDict* record) {
  if (--record->guards > 0) return;
  if (PyDict_Unwatch(watcher, record->dict) != 0) PyErr_Clear();
  *record = WatchedDict();
  for (const WatchedDict& other : watched) {
    if (other.dict != nullptr) return;
  }
  if (PyDict_ClearWatcher(watcher) != 0) PyErr_Clear();
  watcher = -1;
}

}  // namespace

bool EntryGuard::Set(PyObject* dict, PyObject* key, PyObject* value) {
  Release();
  auto* record = Watch(dict);
  if (record == nullptr) return false;
  ++record->guards;
  watched_ = record;
  dict_ = dict;
  value_ = value;
  stamp_ = record->changes;
  // Watched from now on: a change made by the lookup itself shows too.
  if (DictItem(dict, key) != value || record->changes != stamp_) {
    PyErr_Clear();
    Release();
    return false;
  }
  return true;
}

bool EntryGuard::Holds() const {
  return watched_ != nullptr && static_cast<const WatchedDict*>(watched_)->changes == stamp_;
}

void EntryGuard::Release() {
  if (watched_ != nullptr) Unwatch(static_cast<WatchedDict*>(watched_));
  watched_ = nullptr;
  dict_ = value_ = nullptr;
}

#else

// The version tag that CPython 3.8 to 3.11 change with every modification
// of a dictionary: while it stands, a lookup gives what it gave before.
static std::uint64_t VersionTag(PyObject* dict) { return reinterpret_cast<PyDictObject*>(dict)->ma_version_tag; }

bool EntryGuard::Set(PyObject* dict, PyObject* key, PyObject* value) {
  Release();
  const std::uint64_t before = VersionTag(dict);
  if (DictItem(dict, key) != value || VersionTag(dict) != before) {
    PyErr_Clear();
    return false;
  }
  dict_ = dict;
  value_ = value;
  stamp_ = before;
  return true;
}

bool EntryGuard::Holds() const { return dict_ != nullptr && VersionTag(dict_) == stamp_; }

void EntryGuard::Release() { dict_ = value_ = nullptr; }

#endif


}  // namespace qorv::py
