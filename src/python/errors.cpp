#include "python/errors.h"

#include <Python.h>

#include <cstdio>
#include <cstring>
#include <utility>

#include "python/python_compat.h"

namespace {

// Marks a stretch in which a failure that is already copied to the log is
// being written to sys.stderr.
class Reporting {
 public:
  explicit Reporting(int& depth) : depth_(depth) { ++depth_; }
  ~Reporting() { --depth_; }
  Reporting(const Reporting&) = delete;
  Reporting& operator=(const Reporting&) = delete;

 private:
  int& depth_;
};

// The exception's class name without Python 2's module ("exceptions.ValueError").
std::string ExceptionName(PyObject* type) {
  const char* name = PyExceptionClass_Check(type) ? PyExceptionClass_Name(type) : "an exception";
  if (const char* dot = std::strrchr(name, '.')) name = dot + 1;
  return name;
}

// The traceback as the interpreter prints it, for the copy in the log.
std::string FormatError(PyObject* type, PyObject* value, PyObject* traceback) {
  PyRef module = PyRef::Steal(PyImport_ImportModule("traceback"));
  PyRef lines;
  if (module) {
    lines = PyRef::Steal(PyObject_CallMethod(module.get(), const_cast<char*>("format_exception"),
                                             const_cast<char*>("OOO"), type,
                                             value != nullptr ? value : Py_None,
                                             traceback != nullptr ? traceback : Py_None));
  }
  std::string text;
  std::string line;
  const Py_ssize_t count = lines && PyList_Check(lines.get()) ? PyList_GET_SIZE(lines.get()) : 0;
  for (Py_ssize_t i = 0; i < count; ++i) {
    if (qorv::py::ResultText(PyList_GET_ITEM(lines.get(), i), &line)) text += line;
  }
  PyErr_Clear();
  // The last line starts with the class's name, which the interpreter may
  // print with its module.
  const std::string shownModule = qorv::py::ModuleShownBeforeClass(type);
  const std::size_t last = text.size() < 2 ? 0 : text.rfind('\n', text.size() - 2) + 1;
  const std::string name = ExceptionName(type);
  if (!shownModule.empty() && text.compare(last, name.size(), name) == 0) text.insert(last, shownModule + ".");
  return text;
}

// Not PyErr_Print: it ends the process on SystemExit. Takes over the three
// references; whatever printing itself raises (a closed stderr) is cleared.
void Display(PyRef type, PyRef value, PyRef traceback) {
  PyErr_Display(type.get(), value ? value.get() : Py_None, traceback.get());
  PyErr_Clear();
}

struct FetchedError {
  PyRef type;
  PyRef value;
  PyRef traceback;
};

FetchedError FetchNormalized() {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  // What is printed and what is copied show the same traceback.
  PyRef shown = PyRef::Steal(qorv::py::ShownTraceback(value, traceback));
  Py_XDECREF(traceback);
  return {PyRef::Steal(type), PyRef::Steal(value), std::move(shown)};
}

// qorv_python's stderr copy, _log(text). Its self is a capsule that names
// the reporter; the capsule's context is set once it must copy nowhere.
PyObject* LogStderrText(PyObject* self, PyObject* text) {
  if (PyCapsule_GetContext(self) == nullptr) {
    const auto* reporter = static_cast<const ErrorReporter*>(PyCapsule_GetPointer(self, nullptr));
    PyRef owner;
    Py_ssize_t length = 0;
    const char* chars = qorv::py::ResultChars(text, &owner, &length);
    if (reporter != nullptr && chars != nullptr) reporter->CopyStderrText(chars, static_cast<std::size_t>(length));
  }
  PyErr_Clear();  // text that cannot be encoded is left out of the log, not the stream
  Py_INCREF(Py_None);
  return Py_None;
}

// Python keeps a pointer to this in every function object made from it.
PyMethodDef stderrCopyMethod = {"_log", &LogStderrText, METH_O,
                                "Copies text written to sys.stderr into the plugin's log."};

}  // namespace

ErrorReporter::~ErrorReporter() {
  for (PyRef* held : {&stopClass_, &sysNamespace_, &stdoutName_, &stderrName_, &writeName_, &flushName_}) {
    static_cast<void>(held->release());
  }
}

void ErrorReporter::Start(LogCopy copy, void* context, PyBorrowed stopClass) {
  copy_ = copy;
  copyContext_ = context;
  stopClass_ = PyRef::Borrow(stopClass);
  stopExpected_ = false;
  stopSeen_ = false;
  // The namespace that sys.stdout and sys.stderr live in (PySys_GetObject's).
  PyBorrowed sys(PyImport_AddModule("sys"));
  sysNamespace_ = sys ? PyRef::Borrow(PyBorrowed(PyModule_GetDict(sys.get()))) : PyRef();
  stdoutName_ = PyRef::Steal(qorv::py::InternedText("stdout"));
  stderrName_ = PyRef::Steal(qorv::py::InternedText("stderr"));
  writeName_ = PyRef::Steal(qorv::py::InternedText("write"));
  flushName_ = PyRef::Steal(qorv::py::InternedText("flush"));
  PyErr_Clear();
}

void ErrorReporter::Stop() {
  copy_ = nullptr;
  copyContext_ = nullptr;
  capture_ = nullptr;
  for (PyRef* held : {&stopClass_, &sysNamespace_, &stdoutName_, &stderrName_, &writeName_, &flushName_}) {
    held->Reset();
  }
}

PyRef ErrorReporter::Stream(const PyRef& name) const {
  if (!sysNamespace_ || !name) return PyRef();
  PyRef stream = PyRef::Borrow(PyBorrowed(PyDict_GetItem(sysNamespace_.get(), name.get())));
  return stream && stream.get() != Py_None ? std::move(stream) : PyRef();
}

void ErrorReporter::FlushStreams() {
  for (const PyRef* name : {&stdoutName_, &stderrName_}) {
    // Held: flushing may run code that replaces the stream.
    PyRef stream = Stream(*name);
    if (!stream) continue;
    PyRef result = PyRef::Steal(qorv::py::CallMethodNoArgs(stream.get(), flushName_.get()));
    if (!result) PyErr_Clear();
  }
}

bool ErrorReporter::WriteToPythonStderr(const std::string& text) {
  PendingError pending;  // a pending error stays pending, and does not stop the write
  // Held: writing may run code that replaces sys.stderr.
  PyRef stream = Stream(stderrName_);
  if (!stream) return false;
  PyRef line = PyRef::Steal(qorv::py::TextFromBytes(text.c_str()));
  PyRef written = line ? PyRef::Steal(PyObject_CallMethodObjArgs(stream.get(), writeName_.get(), line.get(), nullptr))
                       : PyRef();
  if (!written) {
    PyErr_Clear();
    return false;
  }
  // Python 3.8 buffers a stderr that is no terminal: the line goes out now.
  PyRef flushed = PyRef::Steal(qorv::py::CallMethodNoArgs(stream.get(), flushName_.get()));
  if (!flushed) PyErr_Clear();
  return true;
}

PyRef ErrorReporter::NewStderrCopy() {
  PyRef self = PyRef::Steal(PyCapsule_New(this, nullptr, nullptr));
  if (!self) return PyRef();
  return PyRef::Steal(PyCFunction_NewEx(&stderrCopyMethod, self.get(), nullptr));
}

void ErrorReporter::Detach(PyBorrowed stderrCopy) {
  if (!stderrCopy || !PyCFunction_Check(stderrCopy.get())) return;
  PyObject* self = PyCFunction_GET_SELF(stderrCopy.get());
  if (self != nullptr && PyCapsule_SetContext(self, self) != 0) PyErr_Clear();
}

void ErrorReporter::CopyStderrText(const char* text, std::size_t length) const {
  if (reporting_ == 0) Copy(text, length);
}

void ErrorReporter::Copy(const char* text, std::size_t length) const {
  if (copy_ != nullptr) copy_(copyContext_, text, length);
}

void ErrorReporter::CopyFailure(const std::string& text) {
  Copy(text.data(), text.size());
  if (capture_ == nullptr) return;
  try {
    capture_->append(text);
  } catch (...) {
    // Without memory PyLastError has less to say; the failure is printed all the same.
  }
}

bool ErrorReporter::TakeStopSeen() { return std::exchange(stopSeen_, false); }

void ErrorReporter::ReportPythonError() {
  if (!PyErr_Occurred()) return;
  FetchedError error = FetchNormalized();
  if (!error.type) return;
  if (stopExpected_ && stopClass_ && PyErr_GivenExceptionMatches(error.type.get(), stopClass_.get())) {
    stopSeen_ = true;
    return;
  }
  if (copy_ != nullptr || capture_ != nullptr) {
    CopyFailure(FormatError(error.type.get(), error.value.get(), error.traceback.get()));
  }
  ++printedErrors_;
  lastPrintedType_ = ExceptionName(error.type.get());
  const Reporting reporting(reporting_);
  Display(std::move(error.type), std::move(error.value), std::move(error.traceback));
}

void ErrorReporter::PrintFailure(const std::string& line) {
  const std::string text = "qorv_python: " + line + "\n";
  CopyFailure(text);
  const Reporting reporting(reporting_);
  if (!WriteToPythonStderr(text)) {
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
  }
}

void ErrorReporter::PrintLines(const PyRef& lines) {
  if (!lines || !PyList_Check(lines.get())) {
    ReportPythonError();
    return;
  }
  std::string line;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(lines.get()); ++i) {
    if (qorv::py::ResultText(PyList_GET_ITEM(lines.get(), i), &line)) PrintFailure(line);
  }
  PyErr_Clear();
}

void PrintPythonError() {
  if (!PyErr_Occurred()) return;
  FetchedError error = FetchNormalized();
  if (error.type) Display(std::move(error.type), std::move(error.value), std::move(error.traceback));
}
