/*
 * Records what a run changes in the interpreter and takes it back. Start attaches the signal
 * handling, notes which foreign thread states already exist, puts the run's path entries at the
 * front of sys.path and, if asked, swaps sys.stderr for a _LogTee that also writes to a log.
 * QuietBreakpoints swaps sys.breakpointhook the same way. WaitForThreads lets threads started
 * during the run finish. Undo then restores each change that is still in place and leaves alone
 * anything that Python code has replaced since.
 */
#include "python/run_record.h"

#include <Python.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "python/errors.h"
#include "python/python_compat.h"
#include "python/support_module.h"
#include "python/thread_states.h"

namespace {

// WaitForThreads gives up after 2000 ms, checking again every 5 ms.
constexpr std::chrono::milliseconds kThreadWait(2000);
constexpr std::chrono::milliseconds kThreadPoll(5);

// sys.path, held: comparing its entries may run Python code.
PyRef SysPath() {
  PyRef path = PyRef::Borrow(PyBorrowed(qorv::py::SysObject("path")));
  // Null unless sys.path is a list, so callers may use the unchecked PyList macros on it.
  return path && PyList_Check(path.get()) ? std::move(path) : PyRef();
}

// Removes the entry of `path` that is `entry` itself; false when there is none.
bool RemoveIdentical(PyObject* path, PyObject* entry) {
  // Matching by identity runs no Python code, so the list cannot change during the scan.
  for (Py_ssize_t i = PyList_GET_SIZE(path) - 1; i >= 0; --i) {
    if (PyList_GET_ITEM(path, i) != entry) continue;
    if (PySequence_DelItem(path, i) != 0) PyErr_Clear();
    return true;
  }
  return false;
}

// Removes the first entry of `path` that equals `entry`.
void RemoveEqual(PyObject* path, PyObject* entry) {
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(path); ++i) {
    // The item is held because the comparison may run an __eq__ that edits sys.path; the index and
    // identity are checked again before deleting, so an item that was moved meanwhile stays.
    PyRef item = PyRef::Borrow(PyBorrowed(PyList_GET_ITEM(path, i)));
    const int equal = PyObject_RichCompareBool(item.get(), entry, Py_EQ);
    if (equal < 0) PyErr_Clear();
    if (equal <= 0) continue;
    if (i < PyList_GET_SIZE(path) && PyList_GET_ITEM(path, i) == item.get() && PySequence_DelItem(path, i) != 0) {
      PyErr_Clear();
    }
    return;
  }
}

}  // namespace

// References are given up through release(), as in the other destructors here, so destruction
// touches no Python state; Undo lets go of them with the lock held.
RunRecord::~RunRecord() {
  static_cast<void>(stderrCopy_.release());
  static_cast<void>(stderrBefore_.release());
  static_cast<void>(logFunction_.release());
  static_cast<void>(hookSet_.release());
  static_cast<void>(hookBefore_.release());
  for (PyRef& entry : pathEntries_) static_cast<void>(entry.release());
}

void RunRecord::Start(const ThreadStates& threads, const SupportModule& support, ErrorReporter& reporter,
                      const std::vector<std::string>& pythonPath, bool copyStderr) {
  signals_.Attach();
  threadsAtStart_ = threads.ForeignStates();
  stderrCopy_.Reset();
  stderrBefore_.Reset();
  logFunction_.Reset();
  PyRef path = SysPath();
  // Inserting at 0 in reverse keeps the given order: for {"a", "b"}, "b" goes in first, then "a",
  // so sys.path begins a, b. A failed entry is reported and skipped, and only inserted entries are
  // recorded for Undo.
  for (auto entry = pythonPath.rbegin(); path && entry != pythonPath.rend(); ++entry) {
    PyRef text = PyRef::Steal(qorv::py::TextFromBytes(entry->c_str()));
    if (!text || PyList_Insert(path.get(), 0, text.get()) != 0) {
      reporter.ReportPythonError();
      continue;
    }
    pathEntries_.push_back(std::move(text));
  }
  if (!copyStderr) return;
  PyRef stream = PyRef::Borrow(PyBorrowed(qorv::py::SysObject("stderr")));
  PyRef tee = support.Get("_LogTee");
  // With no stderr, a None stderr or no _LogTee, copying is skipped silently.
  if (!stream || stream.get() == Py_None || !tee) {
    PyErr_Clear();
    return;
  }
  PyRef log = reporter.NewStderrCopy();
  PyRef copy = log ? PyRef::Steal(PyObject_CallFunctionObjArgs(tee.get(), stream.get(), log.get(), nullptr))
                   : PyRef();
  if (!copy || !qorv::py::SetSysObject("stderr", copy.get())) {
    reporter.ReportPythonError();
    return;
  }
  // These fields are set only once sys.stderr holds the tee, so Undo restores only what Start
  // changed.
  stderrBefore_ = std::move(stream);
  stderrCopy_ = std::move(copy);
  logFunction_ = std::move(log);
}

void RunRecord::QuietBreakpoints(const SupportModule& support, ErrorReporter& reporter) {
  PyRef before = PyRef::Borrow(PyBorrowed(qorv::py::SysObject("breakpointhook")));
  PyRef hook = support.Get("_breakpoint_without_debugger");
  if (!before || !hook) {  // Python 2.7 and 3.6 have no breakpoint()
    PyErr_Clear();
    return;
  }
  if (!qorv::py::SetSysObject("breakpointhook", hook.get())) {
    reporter.ReportPythonError();
    return;
  }
  hookBefore_ = std::move(before);
  hookSet_ = std::move(hook);
}

bool RunRecord::WaitForThreads(const ThreadStates& threads, const SupportModule& support,
                               bool everyThread) {
  // In this mode _threads_to_wait_for picks, from the idents of the new threads, the ones still
  // worth waiting for; if it is missing or its call fails, the wait counts as done.
  PyRef waitedFor = everyThread ? PyRef() : support.Get("_threads_to_wait_for");
  if (!everyThread && !waitedFor) PyErr_Clear();
  const auto deadline = std::chrono::steady_clock::now() + kThreadWait;
  for (;;) {
    std::vector<PyThreadState*> pending = threads.ForeignStates();
    if (!everyThread) {
      // Threads of earlier runs were waited for by their own Close.
      pending.erase(std::remove_if(pending.begin(), pending.end(),
                                   [&](PyThreadState* state) {
                                     return std::find(threadsAtStart_.begin(), threadsAtStart_.end(),
                                                      state) != threadsAtStart_.end();
                                   }),
                    pending.end());
      PyRef idents = PyRef::Steal(PyList_New(0));
      for (PyThreadState* state : pending) {
        PyRef ident = PyRef::Steal(PyLong_FromUnsignedLong(static_cast<unsigned long>(state->thread_id)));
        if (!idents || !ident || PyList_Append(idents.get(), ident.get()) != 0) break;
      }
      PyRef waited = waitedFor && idents
                         ? PyRef::Steal(PyObject_CallFunctionObjArgs(waitedFor.get(), idents.get(), nullptr))
                         : PyRef();
      if (!waited) {
        PyErr_Clear();
        return true;
      }
      // An empty result, or a size that cannot be read, also ends the wait as done.
      if (PyObject_Size(waited.get()) <= 0) {
        PyErr_Clear();
        return true;
      }
    } else if (pending.empty()) {
      return true;
    }
    // False when threads are still pending at the deadline.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // The lock is released while sleeping so the waited-for threads can run and end.
    Py_BEGIN_ALLOW_THREADS
    std::this_thread::sleep_for(kThreadPoll);
    Py_END_ALLOW_THREADS
  }
}

bool RunRecord::Undo() {
  signals_.Undo();
  // Each entry goes where it still stands itself. Python code may have
  // rebuilt sys.path from equal strings (site.removeduppaths() does): then
  // one equal entry goes instead, and an equal one that the code added
  // besides stays.
  if (PyRef path = SysPath()) {
    // Equality removals run only after every identity removal, so an equal string cannot take the
    // place of a recorded entry that still stands in the list itself.
    std::vector<PyObject*> rebuilt;
    for (const PyRef& entry : pathEntries_) {
      if (!RemoveIdentical(path.get(), entry.get())) rebuilt.push_back(entry.get());
    }
    for (PyObject* entry : rebuilt) RemoveEqual(path.get(), entry);
  }
  pathEntries_.clear();
  // Restored only while the tee is still sys.stderr; a stream that code put in later is kept.
  if (stderrCopy_ && qorv::py::SysObject("stderr") == stderrCopy_.get()) {
    if (!qorv::py::SetSysObject("stderr", stderrBefore_.get())) PyErr_Clear();
  }
  // A stand-in that lives on (in a logging handler, say) writes to the
  // stream alone.
  if (stderrCopy_ && PyObject_SetAttrString(stderrCopy_.get(), "_log", Py_None) != 0) PyErr_Clear();
  stderrCopy_.Reset();
  stderrBefore_.Reset();
  if (hookSet_ && qorv::py::SysObject("breakpointhook") == hookSet_.get()) {
    if (!qorv::py::SetSysObject("breakpointhook", hookBefore_.get())) PyErr_Clear();
  }
  hookSet_.Reset();
  hookBefore_.Reset();
  bool nothingLeft = true;
  if (logFunction_) {
    ErrorReporter::Detach(logFunction_.borrowed());
    // True only when the record holds the last reference to the log, with no tee or handler left
    // that can still reach it.
    nothingLeft = Py_REFCNT(logFunction_.get()) == 1;
    logFunction_.Reset();
  }
  threadsAtStart_.clear();
  return nothingLeft;
}
