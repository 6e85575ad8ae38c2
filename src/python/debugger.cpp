/*
 * Starts debugpy's server through the support module's _start_debug_server, prints the notes it
 * returns, and turns a failed outcome into one line of reason. On success it keeps debugpy's
 * debug_this_thread and is_client_connected and a dictionary key. TraceThisThread uses all three
 * and ClientAttached uses is_client_connected, so both come after a successful Start. Release
 * gives them back before the destructor runs.
 */
#include "python/debugger.h"

#include <Python.h>

#include "python/errors.h"
#include "python/python_compat.h"
#include "python/support_module.h"

namespace {

// Two levels of macro let PY_MAJOR_VERSION and PY_MINOR_VERSION expand to their numbers before #
// makes them text, so 3 and 11 become "3.11".
#define QORV_DEBUG_TEXT(x) #x
#define QORV_DEBUG_VERSION(major, minor) QORV_DEBUG_TEXT(major) "." QORV_DEBUG_TEXT(minor)
constexpr const char kVersion[] = QORV_DEBUG_VERSION(PY_MAJOR_VERSION, PY_MINOR_VERSION);

// The key of a thread state's dictionary that says debugpy traces it: a
// host thread that ends takes its state, and the key, with it, and gets a
// new state (untraced) if it is followed by another on the same slot.
constexpr const char kTracedKey[] = "qorv_python.debug_traced";

std::string CannotImport(const std::string& why) {
  return std::string("debug= needs debugpy, which Python ") + kVersion + " cannot import (" + why +
         "): install it into that Python (python" + kVersion +
         " -m pip install debugpy) or, for Debian's Python, apt-get install python3-debugpy";
}

// A text of a tuple's item, or "".
std::string ItemText(PyObject* tuple, Py_ssize_t index) {
  std::string text;
  PyObject* item = PyTuple_GET_ITEM(tuple, index);
  // None gives "", and a non-text item gives "" with its error cleared.
  if (item != Py_None && !qorv::py::ResultText(item, &text)) PyErr_Clear();
  return text;
}

}  // namespace

// release() drops each reference without a decref, so destruction never calls into Python.
Debugger::~Debugger() {
  static_cast<void>(debugThisThread_.release());
  static_cast<void>(isClientConnected_.release());
  static_cast<void>(tracedKey_.release());
}

bool Debugger::Start(const SupportModule& support, const std::string& host, int port, double waitSeconds,
                     ErrorReporter& reporter, std::string* reason) {
  // The version is fixed at compile time, so a Python 2 build refuses before calling anything.
  if (PY_MAJOR_VERSION < 3) {
    *reason = std::string("debug= needs debugpy, which does not run on Python ") + kVersion +
              "; choose a Python 3 (python=3.x) to debug";
    return false;
  }
  PyRef hostText = PyRef::Steal(qorv::py::TextFromBytes(host.c_str()));
  PyRef function = support.Get("_start_debug_server");
  PyObject* record = qorv::py::InterpreterRecord();
  PyRef outcome;
  // If any of the three is null, outcome stays null and the check below reports whatever error is
  // set.
  if (hostText && function && record != nullptr) {
    PyRef args = PyRef::Steal(Py_BuildValue("(OidO)", hostText.get(), port, waitSeconds, record));
    if (args) outcome = PyRef::Steal(PyObject_CallObject(function.get(), args.get()));
  }
  // The outcome must be (kind, why, notes). Anything else counts as a server that did not start.
  if (!outcome || !PyTuple_Check(outcome.get()) || PyTuple_GET_SIZE(outcome.get()) != 3) {
    reporter.ReportPythonError();
    *reason = "debug=: the debug server did not start (the traceback is above)";
    return false;
  }
  // Notes are printed even when kind reports a failure, so they come before the reason.
  PyObject* notes = PyTuple_GET_ITEM(outcome.get(), 2);
  for (Py_ssize_t i = 0; PyList_Check(notes) && i < PyList_GET_SIZE(notes); ++i) {
    std::string note;
    if (qorv::py::ResultText(PyList_GET_ITEM(notes, i), &note)) reporter.PrintFailure("debug=: " + note);
  }
  PyErr_Clear();
  const std::string kind = ItemText(outcome.get(), 0);
  // An empty kind means started. "import" gets the install hint, and any other kind gets its why.
  if (!kind.empty()) {
    const std::string why = ItemText(outcome.get(), 1);
    *reason = kind == "import" ? CannotImport(why) : "debug=: " + why;
    return false;
  }
  PyRef debugpy = PyRef::Steal(PyImport_ImportModule("debugpy"));
  if (debugpy) {
    debugThisThread_ = PyRef::Steal(PyObject_GetAttrString(debugpy.get(), "debug_this_thread"));
    isClientConnected_ = PyRef::Steal(PyObject_GetAttrString(debugpy.get(), "is_client_connected"));
  }
  tracedKey_ = PyRef::Steal(qorv::py::TextFromBytes(kTracedKey));
  if (!debugThisThread_ || !isClientConnected_ || !tracedKey_) {
    reporter.ReportPythonError();
    *reason = "debug=: debugpy lacks debug_this_thread or is_client_connected (the traceback is above)";
    return false;
  }
  return true;
}

void Debugger::TraceThisThread(ErrorReporter& reporter) {
  PyObject* states = PyThreadState_GetDict();  // this thread state's own, borrowed
  // A key already in the dictionary means this state is traced. A state without a dictionary is
  // skipped.
  if (states == nullptr || PyDict_GetItem(states, tracedKey_.get()) != nullptr) return;
  PyRef done = PyRef::Steal(PyObject_CallObject(debugThisThread_.get(), nullptr));
  // The key is set only after debug_this_thread succeeds, so a failed attempt is retried on the
  // next request.
  if (!done || PyDict_SetItem(states, tracedKey_.get(), Py_True) != 0) reporter.ReportPythonError();
}

bool Debugger::ClientAttached() const {
  if (!isClientConnected_) return false;
  PyRef attached = PyRef::Steal(PyObject_CallObject(isClientConnected_.get(), nullptr));
  // A failed call or truth test gives -1, which is cleared and read as not attached.
  const int truth = attached ? PyObject_IsTrue(attached.get()) : -1;
  if (truth < 0) PyErr_Clear();
  return truth > 0;
}

void Debugger::Release() {
  debugThisThread_.Reset();
  isClientConnected_.Reset();
  tracedKey_.Reset();
}
