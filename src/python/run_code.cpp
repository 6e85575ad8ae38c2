#include "python/run_code.h"

#include <Python.h>

#include <string_view>

#include "python/errors.h"
#include "python/python_compat.h"
#include "python/python_line.h"

namespace {

constexpr const char kCodeStringName[] = "<string>";

// The code of `source` named `fileName`: kept from an earlier run of the
// same text, or compiled now (and kept); null with the error set when it
// does not compile.
template <typename Compile>
PyRef CodeOf(std::string_view source, std::string_view fileName, CodeCache& cache, Compile compile) {
  if (PyRef code = cache.Find(source, fileName)) return code;
  PyRef code = PyRef::Steal(compile());
  if (code) cache.Keep(source, fileName, PyRef::Borrow(code.borrowed()));
  return code;
}

PyRef Evaluated(const PyRef& code, const PyRef& globals) {
  return code ? PyRef::Steal(qorv::py::EvalCode(code.get(), globals.get())) : PyRef();
}

}  // namespace

CodeRunner::~CodeRunner() { static_cast<void>(mainName_.release()); }

void CodeRunner::Clear() {
  cache_.Clear();
  mainName_.Reset();
}

// As PyImport_AddModule("__main__") finds it, without making a Python string
// of the name each time.
PyRef CodeRunner::MainNamespace() {
  if (!mainName_) mainName_ = PyRef::Steal(qorv::py::InternedText("__main__"));
  PyBorrowed main(mainName_ ? qorv::py::DictItem(PyImport_GetModuleDict(), mainName_.get()) : nullptr);
  if (!main || !PyModule_Check(main.get())) main = PyBorrowed(PyImport_AddModule("__main__"));
  return main ? PyRef::Borrow(PyBorrowed(PyModule_GetDict(main.get()))) : PyRef();
}

// The run's result decides the answer. The error is printed without
// PyErr_Print, which would end the whole host process on SystemExit.
bool CodeRunner::FinishRun(PyRef result) {
  const bool succeeded = static_cast<bool>(result);
  result.Reset();
  if (!succeeded) reporter_.ReportPythonError();
  reporter_.FlushStreams();
  return succeeded;
}

bool CodeRunner::RunSource(const char* source) {
  PyRef globals = MainNamespace();
  if (!globals) return FinishRun(PyRef());
  const PyRef code =
      CodeOf(source, kCodeStringName, cache_, [source] { return qorv::py::CompileSource(source); });
  return FinishRun(Evaluated(code, globals));
}

bool CodeRunner::RunScript(const std::string& source, const char* path) {
  PyRef globals = MainNamespace();
  if (!globals) return FinishRun(PyRef());
  // As the interpreter does for a main script: __file__ names it while it
  // runs, unless the main module already has one.
  bool setFile = false;
  if (PyDict_GetItemString(globals.get(), "__file__") == nullptr) {
    PyRef name = PyRef::Steal(qorv::py::TextFromBytes(path));
    setFile = name && PyDict_SetItemString(globals.get(), "__file__", name.get()) == 0;
    PyErr_Clear();
  }
  PyRef code;
  if (source.find('\0') != std::string::npos) {
    PyErr_SetString(PyExc_SyntaxError, "source code cannot contain null bytes");
  } else {
    code = CodeOf(source, path, cache_, [&] { return qorv::py::CompileScript(source, path); });
  }
  PyRef result = Evaluated(code, globals);
  if (setFile) {
    PendingError pending;  // the run's error outlives the removal of __file__
    if (PyDict_DelItemString(globals.get(), "__file__") != 0) PyErr_Clear();
  }
  return FinishRun(std::move(result));
}
