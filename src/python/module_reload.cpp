#include "python/module_reload.h"

#include <Python.h>

#include <string>

#include "python/errors.h"
#include "python/python_compat.h"
#include "python/runtime.h"

ModuleReload::ModuleReload(const Runtime& runtime, ErrorReporter& reporter)
    : runtime_(runtime), reporter_(reporter), kept_(runtime.StartingModuleNames()) {
  if (!kept_) reporter_.ReportPythonError();
  WatchOwnModules();
}

ModuleReload::~ModuleReload() { static_cast<void>(kept_.release()); }

void ModuleReload::Release() { kept_.Reset(); }

void ModuleReload::AfterRequest() {
  const Py_ssize_t modules = PyDict_Size(PyImport_GetModuleDict());
  if (modules != modulesSeen_) WatchOwnModules();
}

void ModuleReload::WatchOwnModules() {
  modulesSeen_ = PyDict_Size(PyImport_GetModuleDict());
  if (!kept_) return;
  PyRef files = runtime_.support().Call("_own_module_files", kept_.borrowed());
  if (!files || !PyList_Check(files.get())) {
    reporter_.ReportPythonError();
    return;
  }
  std::string path;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(files.get()); ++i) {
    if (qorv::py::ResultText(PyList_GET_ITEM(files.get(), i), &path)) watch_.Add(path);
  }
  PyErr_Clear();
}

void ModuleReload::ReloadChanged() {
  PyRef changed = PyRef::Steal(PyList_New(0));
  for (const std::string& path : watch_.TakeChanged()) {
    PyRef text = PyRef::Steal(qorv::py::TextFromBytes(path.c_str()));
    if (!changed || !text || PyList_Append(changed.get(), text.get()) != 0) break;
  }
  reporter_.PrintLines(changed && kept_ ? runtime_.support().CallWith("_reload_modules_of_files", kept_.borrowed(),
                                                                      changed.borrowed())
                                        : PyRef());
  // A module's new code may import modules it did not before.
  modulesSeen_ = -1;
}
