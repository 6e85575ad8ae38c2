#include "python/support_module.h"

#include <Python.h>

#include "python/python_compat.h"
// kSupportSource: qorv_support.py, which runs in the module's namespace on
// Python 2.7 and every Python 3.
#include "qorv_support_py.h"

namespace {

constexpr const char kModuleName[] = "qorv_python";

}  // namespace

SupportModule::~SupportModule() { static_cast<void>(module_.release()); }

bool SupportModule::Create() {
  PyRef module = PyRef::Steal(PyModule_New(kModuleName));
  if (!module) return false;
  PyObject* globals = PyModule_GetDict(module.get());
  if (PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins()) != 0) return false;
  PyRef ran = PyRef::Steal(PyRun_String(kSupportSource, Py_file_input, globals, globals));
  if (!ran || PyDict_SetItemString(PyImport_GetModuleDict(), kModuleName, module.get()) != 0) {
    return false;
  }
  module_ = std::move(module);
  return true;
}

void SupportModule::Release() { module_.Reset(); }

void SupportModule::Abandon() { static_cast<void>(module_.release()); }

PyRef SupportModule::Get(const char* name) const {
  PyObject* found = module_ ? PyDict_GetItemString(PyModule_GetDict(module_.get()), name) : nullptr;
  return PyRef::Borrow(PyBorrowed(found));
}

PyRef SupportModule::Call(const char* name, PyBorrowed argument) const {
  PyRef function = Get(name);
  if (!function) return PyRef();
  return PyRef::Steal(argument ? PyObject_CallFunctionObjArgs(function.get(), argument.get(), nullptr)
                               : PyObject_CallObject(function.get(), nullptr));
}

PyRef SupportModule::CallWith(const char* name, PyBorrowed first, PyBorrowed second) const {
  PyRef function = Get(name);
  if (!function) return PyRef();
  return PyRef::Steal(PyObject_CallFunctionObjArgs(function.get(), first.get(), second.get(), nullptr));
}
