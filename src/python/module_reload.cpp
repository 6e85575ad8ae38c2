#include "python/module_reload.h"

#include <Python.h>

#include <cstdint>
#include <string>

#include "python/errors.h"
#include "python/python_compat.h"
#include "python/runtime.h"

ModuleReload::ModuleReload(const Runtime& runtime, ErrorReporter& reporter)
    : runtime_(runtime), reporter_(reporter), kept_(runtime.StartingModuleNames()), lookedAt_(FileWatch::Now()) {
  if (!kept_) reporter_.ReportPythonError();
  WatchOwnModules();
}

ModuleReload::~ModuleReload() { static_cast<void>(kept_.release()); }

void ModuleReload::Release() { kept_.Reset(); }

void ModuleReload::AfterRequest() {
  const Py_ssize_t modules = PyDict_Size(PyImport_GetModuleDict());
  if (modules != modulesSeen_) WatchOwnModules();
}

// The modules new since the last look were imported after it: their files
// are told against what they were then, not what they are now, so that an
// edit saved while the importing request still ran is not taken for the
// state that was read.
void ModuleReload::WatchOwnModules() {
  const std::int64_t readSince = lookedAt_;
  lookedAt_ = FileWatch::Now();
  modulesSeen_ = PyDict_Size(PyImport_GetModuleDict());
  if (!kept_) return;
  PyRef files = runtime_.support().Call("_own_module_files", kept_.borrowed());
  if (!files || !PyList_Check(files.get())) {
    reporter_.ReportPythonError();
    return;
  }
  std::string path;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(files.get()); ++i) {
    if (qorv::py::ResultText(PyList_GET_ITEM(files.get(), i), &path)) watch_.Add(path, readSince);
  }
  PyErr_Clear();
}

void ModuleReload::ForgetChanged() {
  PyRef changed = PyRef::Steal(PyList_New(0));
  for (const std::string& path : watch_.TakeChanged()) {
    PyRef text = PyRef::Steal(qorv::py::TextFromBytes(path.c_str()));
    if (!changed || !text || PyList_Append(changed.get(), text.get()) != 0) break;
  }
  PyRef forgotten = changed && kept_ ? runtime_.support().CallWith("_forget_modules_of_files", kept_.borrowed(),
                                                                    changed.borrowed())
                                     : PyRef();
  if (!forgotten) reporter_.ReportPythonError();
  // sys.modules shrank: the next look finds the new imports' files.
  modulesSeen_ = -1;
}
