#include "python/runtime.h"

#include <Python.h>

#include <atomic>
#include <cstring>
#include <filesystem>

#include "config/virtual_env.h"
#include "python/errors.h"
#include "python/python_compat.h"
#include "python/python_library.h"
#include "python/python_line.h"
#include "python/signal_record.h"

#define QORV_TEXT(x) #x
#define QORV_VERSION_TEXT(major, minor) QORV_TEXT(major) "." QORV_TEXT(minor)
#define PY_MAJOR_MINOR_TEXT QORV_VERSION_TEXT(PY_MAJOR_VERSION, PY_MINOR_VERSION)

namespace {

// Namespace-scope objects here have no destructors: the plugin object, whose
// destructor ends a run, may outlive them at the library's unload.
constexpr const char kVersion[] = PY_MAJOR_MINOR_TEXT;

// Extension modules from shared libraries that give back what they took
// across a shut-down and a new start on Python 3.10 and 3.11: measured over
// 100 cycles each, memory stayed within what a bare cycle leaves. Others
// (_decimal, _ctypes, _asyncio, _sqlite3, _socket, _ssl, numpy, ...) lose
// memory with every cycle, or crash.
constexpr const char* kRestartSafeExtensions[] = {
    "_bisect", "_bz2",  "_contextvars", "_csv",          "_datetime",      "_hashlib",         "_heapq",
    "_json",   "_lzma", "_multiprocessing", "_pickle",   "_posixshmem",    "_posixsubprocess", "_queue",
    "_random", "_sha256", "_struct",    "_uuid",         "array",          "binascii",         "math",
    "mmap",    "resource", "select",    "termios",       "unicodedata",    "zlib",
};

// The interpreter's record (see InterpreterRecord) of the runs open in it.
constexpr const char kOpenRuns[] = "qorv_python.open_runs";
// Set there while debugpy's server listens (see the support module), which
// it does for the interpreter's life.
constexpr const char kDebugAddress[] = "qorv_python.debug_address";
// True there when a copy of the plugin started the interpreter.
constexpr const char kStartedByPlugin[] = "qorv_python.started";

// Set when the interpreter that this library's runtime knows is finalised,
// by this runtime or by another copy of the plugin's.
std::atomic<bool> interpreterEnded{false};

void NoteInterpreterEnded() { interpreterEnded.store(true); }

// The runs open in the interpreter, as the record counts them.
long OpenRuns(PyObject* record) {
  PyObject* count = record != nullptr ? PyDict_GetItemString(record, kOpenRuns) : nullptr;
  return count != nullptr ? PyLong_AsLong(count) : 0;
}

void SetOpenRuns(PyObject* record, long runs) {
  PyRef count = PyRef::Steal(PyLong_FromLong(runs));
  if (!count || PyDict_SetItemString(record, kOpenRuns, count.get()) != 0) PyErr_Clear();
}

bool RestartsCleanly(const std::string& module) {
  for (const char* safe : kRestartSafeExtensions) {
    if (module == safe) return true;
  }
  return false;
}

bool EndsWith(const std::string& text, const char* suffix) {
  const std::size_t length = std::strlen(suffix);
  return text.size() >= length && text.compare(text.size() - length, length, suffix) == 0;
}

// The items of `dict` as an owned list of (key, value) pairs: code that
// looks at them may run Python, which may change the dictionary.
PyRef ItemsOf(PyObject* dict) { return PyRef::Steal(PyDict_Items(dict)); }

// The entries of the main module that a fresh one starts with: __name__,
// __builtins__, __doc__ and the like, not a script's __file__.
PyRef MainTemplate() {
  PyBorrowed main(PyImport_AddModule("__main__"));
  PyRef fresh = PyRef::Steal(PyDict_New());
  PyRef items = main ? ItemsOf(PyModule_GetDict(main.get())) : PyRef();
  if (!fresh || !items) return PyRef();
  std::string name;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
    PyObject* item = PyList_GET_ITEM(items.get(), i);
    PyObject* key = PyTuple_GET_ITEM(item, 0);
    if (!qorv::py::ResultText(key, &name) || name.size() < 4 || name.compare(0, 2, "__") != 0 ||
        !EndsWith(name, "__") || name == "__file__" || name == "__cached__") {
      continue;
    }
    if (PyDict_SetItem(fresh.get(), key, PyTuple_GET_ITEM(item, 1)) != 0) return PyRef();
  }
  return fresh;
}

}  // namespace

Runtime::~Runtime() {
  static_cast<void>(mainTemplate_.release());
}

bool Runtime::Running() const { return running_ && Py_IsInitialized() != 0; }

bool Runtime::Start(const std::string& venv, bool debuggable, std::string* reason) {
  if (running_ && interpreterEnded.load()) ForgetEndedInterpreter();
  if (Running()) return InEnvironment(venv, reason);
  if (!Py_IsInitialized()) {
    MakePythonSymbolsGlobal();
    qorv::py::StartOptions options;
    options.program = InterpreterProgram();
    options.frozenModules = !debuggable;
    if (!venv.empty()) {
      // Python takes the environment from its program's place, as the
      // environment's own python would.
      VirtualEnvironment environment;
      if (!FindVirtualEnvironment(venv, kVersion, options.program, &environment, reason)) return false;
      options.program = environment.program;
    }
    if (!qorv::py::StartInterpreter(options, reason)) {
      if (reason->empty()) *reason = "Python did not start";
      return false;
    }
    startedHere_ = true;
    threads_.AdoptStartingThread();
    const bool taken = TakeOver(reason);
    venv_ = venv;
    PyEval_SaveThread();
    running_ = taken;
    return taken;
  }
  // An interpreter that runs already: kept by an earlier run, or the host's.
  {
    Lock python(*this);
    if (!support_ && !TakeOver(reason)) return false;
  }
  running_ = true;
  return InEnvironment(venv, reason);
}

bool Runtime::InEnvironment(const std::string& venv, std::string* reason) const {
  std::error_code error;
  if (venv == venv_ || (!venv.empty() && !venv_.empty() && std::filesystem::equivalent(venv, venv_, error))) {
    return true;
  }
  const auto describe = [](const std::string& directory) {
    return directory.empty() ? std::string("no virtual environment")
                             : "the virtual environment '" + directory + "'";
  };
  *reason = "Python runs with " + describe(venv_) + " and lives on across Close here: a run cannot "
            "switch it to " + describe(venv) + " (restart the host for that)";
  return false;
}

void Runtime::ForgetEndedInterpreter() {
  const std::lock_guard<std::mutex> life(threads_.lifeMutex());
  support_.Abandon();
  static_cast<void>(mainTemplate_.release());
  startingModules_.clear();
  threads_.Forget();
  running_ = false;
  startedHere_ = false;
  venv_.clear();
}

bool Runtime::TakeOver(std::string* reason) {
  // Called back as the interpreter is finalised, whoever finalises it; this
  // library stays loaded for as long as Python may call it.
  interpreterEnded.store(false);
  Py_AtExit(&NoteInterpreterEnded);
  if (startedHere_) {
    PyObject* record = qorv::py::InterpreterRecord();
    if (record == nullptr || PyDict_SetItemString(record, kStartedByPlugin, Py_True) != 0) PyErr_Clear();
  }
  if (!support_.Create()) {
    *reason = "cannot make the module qorv_python";
    PrintPythonError();
    return false;
  }
  mainTemplate_ = MainTemplate();
  if (!mainTemplate_) PrintPythonError();
  // An interpreter that was running already may run in a virtual
  // environment: its prefix is then another than the base installation's.
  if (!startedHere_) {
    std::string prefix, base;
    PyObject* basePrefix = qorv::py::SysObject("base_prefix");
    if (basePrefix == nullptr) basePrefix = qorv::py::SysObject("real_prefix");
    PyObject* ownPrefix = qorv::py::SysObject("prefix");
    if (basePrefix != nullptr && ownPrefix != nullptr && qorv::py::ResultText(basePrefix, &base) &&
        qorv::py::ResultText(ownPrefix, &prefix) && prefix != base) {
      venv_ = prefix;
    }
    PyErr_Clear();
  }
  startingModules_.clear();
  PyObject* name = nullptr;
  PyObject* module = nullptr;
  std::string text;
  for (Py_ssize_t position = 0; PyDict_Next(PyImport_GetModuleDict(), &position, &name, &module);) {
    if (qorv::py::ResultText(name, &text)) startingModules_.insert(text);
  }
  return true;
}

PyRef Runtime::StartingModuleNames() const {
  PyRef names = PyRef::Steal(PyList_New(0));
  for (const std::string& name : startingModules_) {
    PyRef text = PyRef::Steal(qorv::py::TextFromBytes(name.c_str()));
    if (!names || !text || PyList_Append(names.get(), text.get()) != 0) return PyRef();
  }
  return PyRef::Steal(PyFrozenSet_New(names.get()));
}

void Runtime::RunBegins() {
  PyObject* record = qorv::py::InterpreterRecord();
  if (record == nullptr) {
    PyErr_Clear();
    return;
  }
  SetOpenRuns(record, OpenRuns(record) + 1);
}

bool Runtime::RunEnds() {
  PyObject* record = qorv::py::InterpreterRecord();
  if (record == nullptr) {
    PyErr_Clear();
    return true;
  }
  const long runs = OpenRuns(record) - 1;
  SetOpenRuns(record, runs > 0 ? runs : 0);
  return runs <= 0;
}

bool Runtime::MayShutDown() const {
  if (!qorv::py::kRestartIsSafe || !threads_.CallerIsHostThread()) return false;
  PyObject* record = qorv::py::InterpreterRecord();
  if (record == nullptr || PyDict_GetItemString(record, kStartedByPlugin) != Py_True ||
      PyDict_GetItemString(record, kDebugAddress) != nullptr) {
    PyErr_Clear();
    return false;
  }
  PyRef items = ItemsOf(PyImport_GetModuleDict());
  if (!items) {
    PyErr_Clear();
    return false;
  }
  std::string text;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
    PyObject* item = PyList_GET_ITEM(items.get(), i);
    PyObject* module = PyTuple_GET_ITEM(item, 1);
    if (!qorv::py::ResultText(PyTuple_GET_ITEM(item, 0), &text) || startingModules_.count(text) != 0) continue;
    if (!PyModule_Check(module) || RestartsCleanly(text)) continue;
    PyRef file = PyRef::Borrow(PyBorrowed(PyDict_GetItemString(PyModule_GetDict(module), "__file__")));
    if (file && qorv::py::ResultText(file.get(), &text) &&
        (EndsWith(text, ".so") || EndsWith(text, ".pyd"))) {
      return false;
    }
  }
  PyErr_Clear();
  return true;
}

void Runtime::ShutDown() {
  if (!Running()) return;
  // A host thread that ends meanwhile waits: its state goes with the others.
  const std::lock_guard<std::mutex> life(threads_.lifeMutex());
  // Not a Lock: finalisation deletes this thread's state with every other.
  threads_.Enter();
  support_.Release();
  mainTemplate_.Reset();
  startingModules_.clear();
  // As the interpreter program ends: what is buffered goes out first.
  if (PyObject* stderrStream = qorv::py::SysObject("stderr")) {
    PyRef closed = PyRef::Steal(qorv::py::CallMethodNoArgs(stderrStream, "close"));
  }
  PyErr_Clear();
  SignalDispositions before;
  before.Read();
  Py_Finalize();
  before.RestoreChanged();
  threads_.Forget();
  running_ = false;
  startedHere_ = false;
  venv_.clear();
}
