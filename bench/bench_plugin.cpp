/*
 * Builds one shared plugin in a fresh scratch directory, after writing the files it reads there,
 * and lets benchmarks send it requests the way a host does, through one static buffer of the
 * documented size. Floor does the same Python work on the C API. Its constructor takes Python's
 * lock, looks up echo, Box, box and the name size in bench_tools, compiles the code string and the
 * script once, then gives the lock back. After that, every call method needs the lock, either held
 * by the caller through HoldLock or taken by passing takeLock. IdleThread only parks a thread
 * until its destructor ends it.
 */
#include "bench_plugin.h"

#include <Python.h>
#include <unistd.h>

#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "python/py_ref.h"
#include "python/python_compat.h"

namespace {

// mkdtemp replaces the trailing XXXXXX in place, so after Open this array holds the real path; it
// must stay a writable array, not a string literal.
char directory[] = "/tmp/qorv-bench-XXXXXX";

const char kModule[] =
    "def echo(a):\n    return a\n"
    "class Box(object):\n"
    "    def __init__(self, *items): self.items = list(items)\n"
    "    def size(self): return str(len(self.items))\n"
    "box = Box('a')\n";

// 330 lines: 64 functions of five lines, and a class.
std::string ScriptOf330Lines() {
  std::string text = "# What an event script of a host defines each time it runs.\n";
  // Each pass adds one five-line function, handler_0 with default count 0 up to handler_63 with
  // 63: 64 times 5 is 320 lines, plus the heading comment and the nine class lines, 330.
  for (int i = 0; i < 64; ++i) {
    const std::string n = std::to_string(i);
    text += "def handler_" + n + "(event, count=" + n + "):\n"
            "    total = count\n"
            "    for item in event:\n"
            "        total += len(item)\n"
            "    return total\n";
  }
  text += "class Dispatcher(object):\n"
          "    def __init__(self):\n"
          "        self.handlers = [handler_0, handler_1, handler_2]\n"
          "    def run(self, event):\n"
          "        return [h(event) for h in self.handlers]\n"
          "    def size(self):\n"
          "        return len(self.handlers)\n"
          "    def __repr__(self):\n"
          "        return 'Dispatcher(%d)' % self.size()\n";
  return text;
}

void WriteFile(const char* name, const std::string& content) {
  std::FILE* file = std::fopen(name, "w");
  if (file == nullptr) std::abort();
  std::fputs(content.c_str(), file);
  std::fclose(file);
}

std::vector<char>& Buffer() {
  // Static so that Send, SendBuffer and HostBuffer all share the one host buffer for the whole
  // process.
  static std::vector<char> buffer(kQorvParameterBufferSize);
  return buffer;
}

const char* SendTo(PythonPlugin& plugin, const char* function, const std::string& parameters) {
  // Copies the terminating NUL too, since the plugin gets a NUL-terminated text.
  std::memcpy(Buffer().data(), parameters.c_str(), parameters.size() + 1);
  return plugin.HandleRequest("", function, Buffer().data());
}

void RemoveDirectory() {
  // Runs at exit; each file is removed first because rmdir only removes an empty directory.
  for (const char* name : {"bench_tools.py", "bench_script.py", kBenchScriptName, "qorv_python.ini", "qorv_python.txt"}) {
    std::remove((std::string(directory) + "/" + name).c_str());
  }
  rmdir(directory);
}

void OpenRun(PythonPlugin& plugin) {
  // Used at first open and at every reopen, so each run starts with byte code writing turned off;
  // a failed open or an answer other than TRUE stops the process.
  if (!plugin.Open(directory)) std::abort();
  // No byte code next to the module, which goes with the directory.
  if (std::strcmp(SendTo(plugin, "PyRunSimpleString", "sys.dont_write_bytecode = True"), "TRUE") != 0) {
    std::abort();
  }
}

PythonPlugin* Open() {
  // The current directory becomes the scratch one, so the relative file names below, scriptdir=.
  // and pythonpath=. all resolve inside it.
  if (mkdtemp(directory) == nullptr || chdir(directory) != 0) std::abort();
  // Registered only after mkdtemp succeeds, so the removal never works on the unfilled template.
  std::atexit(RemoveDirectory);
  WriteFile("bench_tools.py", kModule);
  WriteFile("bench_script.py", "script_runs = globals().get('script_runs', 0) + 1\n");
  WriteFile(kBenchScriptName, BenchScriptText());
  WriteFile("qorv_python.ini", std::string("[QORV_PYTHON]\nprefix=") + directory +
                                   "\nscriptdir=.\npythonpath=.\n");
  auto* plugin = new PythonPlugin(&ThePythonBridge());
  OpenRun(*plugin);
  return plugin;
}

}  // namespace

const char kBenchCodeString[] = "runs = globals().get('runs', 0) + 1\nlabel = 'run %d' % runs\n";

const std::string& BenchScriptText() {
  static const std::string text = ScriptOf330Lines();
  return text;
}

PythonPlugin& BenchPlugin() {
  // Made once, on the first call from any function below, all of which come through here, so the
  // directory and its files exist before any request.
  static PythonPlugin* plugin = Open();
  return *plugin;
}

void ReopenBenchPlugin() {
  // Closes and reopens the same object, so references callers already hold from BenchPlugin stay
  // valid.
  BenchPlugin().Close();
  OpenRun(BenchPlugin());
}

const char* BenchDirectory() {
  // Called for its side effect: directory holds the real path only once the plugin has been made.
  BenchPlugin();
  return directory;
}

const char* Send(const char* function, const std::string& parameters) {
  return SendTo(BenchPlugin(), function, parameters);
}

char* HostBuffer() { return Buffer().data(); }

const char* SendBuffer(const char* function) {
  return BenchPlugin().HandleRequest("", function, Buffer().data());
}

void VaryingText::Next() {
  std::memcpy(buffer_, head_.data(), head_.size());
  char* const digits = buffer_ + head_.size();
  // The digits go right after the head; 24 bytes exceeds the 20 digits of the largest 64-bit
  // unsigned long. With head 'PYOBJ=echo ' (11 bytes) and the counter reaching 7, the text is
  // 'PYOBJ=echo 7' and length_ is 12.
  const auto written = std::to_chars(digits, digits + 24, ++counter_);
  *written.ptr = '\0';
  length_ = static_cast<std::size_t>(written.ptr - buffer_);
}

struct Floor::State {
  PyGILState_STATE lock;
  PyRef mainGlobals;
  PyRef codeString;
  PyRef script;
  PyRef echo;
  PyRef boxClass;
  PyRef box;
  PyRef sizeName;
  PyThreadState* saved = nullptr;
};

Floor::Floor() : state_(new State) {
  // Opening the plugin starts the interpreter and moves into the directory holding bench_tools,
  // which the import below relies on.
  BenchPlugin();
  state_->lock = PyGILState_Ensure();
  PyRef module = PyRef::Steal(PyImport_ImportModule("bench_tools"));
  if (!module) std::abort();
  state_->echo = PyRef::Steal(PyObject_GetAttrString(module.get(), "echo"));
  state_->boxClass = PyRef::Steal(PyObject_GetAttrString(module.get(), "Box"));
  state_->box = PyRef::Steal(PyObject_GetAttrString(module.get(), "box"));
  state_->sizeName = PyRef::Steal(qorv::py::TextFromBytes("size"));
  if (!state_->echo || !state_->boxClass || !state_->box || !state_->sizeName) std::abort();
  PyBorrowed main(PyImport_AddModule("__main__"));
  // The code string and the script both run in these globals, so their runs counters grow across
  // calls.
  state_->mainGlobals = PyRef::Borrow(PyBorrowed(PyModule_GetDict(main.get())));
  const std::string scriptPath = std::string(directory) + "/" + kBenchScriptName;
  state_->codeString = PyRef::Steal(qorv::py::CompileSource(kBenchCodeString));
  // Compiled under the script's full path as its file name, so tracebacks name the file the plugin
  // runs.
  state_->script = PyRef::Steal(Py_CompileString(BenchScriptText().c_str(), scriptPath.c_str(), Py_file_input));
  if (!state_->codeString || !state_->script) std::abort();
  // Gives the lock back and saves this thread's state, which HoldLock later restores.
  state_->saved = PyEval_SaveThread();
}

Floor::~Floor() {
  // The references in State must be dropped with the lock held, so the lock is retaken first and
  // the state from PyGILState_Ensure is released only after the delete.
  HoldLock();
  const PyGILState_STATE lock = state_->lock;
  delete state_;
  PyGILState_Release(lock);
}

void Floor::HoldLock() { PyEval_RestoreThread(state_->saved); }
void Floor::ReleaseLock() { state_->saved = PyEval_SaveThread(); }

namespace {

// The answer copied out as text, as a request's answer is.
void CopyAnswer(PyObject* result, std::string* answer) {
  if (result == nullptr) std::abort();
  qorv::py::ResultText(result, answer);
  Py_DECREF(result);
}

}  // namespace

void Floor::Call(const char* argument, std::size_t length, bool takeLock) {
  if (takeLock) HoldLock();
  PyRef args = PyRef::Steal(PyTuple_New(1));
  // PyTuple_SET_ITEM steals the new string's reference, so the tuple owns it and drops it along
  // with args.
  PyTuple_SET_ITEM(args.get(), 0, qorv::py::TextFromBytes(argument, length));
  CopyAnswer(PyObject_CallObject(state_->echo.get(), args.get()), &answer_);
  // Dropped before ReleaseLock, because releasing a reference needs the lock.
  args.Reset();
  if (takeLock) ReleaseLock();
}

void Floor::CallMethod(bool takeLock) {
  if (takeLock) HoldLock();
  // The bound method is looked up again on every call rather than kept.
  PyRef method = PyRef::Steal(PyObject_GetAttr(state_->box.get(), state_->sizeName.get()));
  CopyAnswer(PyObject_CallObject(method.get(), nullptr), &answer_);
  method.Reset();
  if (takeLock) ReleaseLock();
}

void Floor::CreateAndDrop(bool takeLock) {
  if (takeLock) HoldLock();
  // Calls Box() with no items and drops the object at once, so each call pays one creation and one
  // deallocation.
  PyRef box = PyRef::Steal(PyObject_CallObject(state_->boxClass.get(), nullptr));
  if (!box) std::abort();
  box.Reset();
  if (takeLock) ReleaseLock();
}

struct IdleThread::State {
  std::mutex mutex;
  std::condition_variable done;
  bool ending = false;
  std::thread thread;
};

IdleThread::IdleThread() : state_(new State) {
  // The lambda copies the State pointer, which stays valid because the destructor joins the thread
  // before deleting State.
  state_->thread = std::thread([state = state_] {
    std::unique_lock<std::mutex> lock(state->mutex);
    // The predicate covers spurious wakeups and a notify_one that comes before the wait starts.
    state->done.wait(lock, [state] { return state->ending; });
  });
}

IdleThread::~IdleThread() {
  {
    const std::lock_guard<std::mutex> lock(state_->mutex);
    state_->ending = true;
  }
  state_->done.notify_one();
  state_->thread.join();
  delete state_;
}

namespace {

void RunIn(PyObject* code, PyObject* globals) {
  // A null result is treated as failure and stops the process.
  PyObject* result = qorv::py::EvalCode(code, globals);
  if (result == nullptr) std::abort();
  Py_DECREF(result);
}

}  // namespace

void Floor::RunCodeString(bool takeLock) {
  if (takeLock) HoldLock();
  RunIn(state_->codeString.get(), state_->mainGlobals.get());
  if (takeLock) ReleaseLock();
}

void Floor::RunScript(bool takeLock) {
  if (takeLock) HoldLock();
  RunIn(state_->script.get(), state_->mainGlobals.get());
  if (takeLock) ReleaseLock();
}
