// The plugin's own module inside the interpreter, "qorv_python": the
// exceptions that stop a request, the stand-in for sys.stderr that copies
// into the plugin's log file, and the policy that reads best in Python
// (letting go of and reloading the user's modules). It is Python code only,
// src/python/qorv_support.py compiled in as text: nothing in it calls into
// the plugin but what a run hands it for as long as the run lasts. Python code may import
// it to catch qorv_python.RequestStopped.
#ifndef QORV_PYTHON_SUPPORT_MODULE_H
#define QORV_PYTHON_SUPPORT_MODULE_H

#include "python/py_ref.h"

class SupportModule {
 public:
  SupportModule() = default;
  SupportModule(const SupportModule&) = delete;
  SupportModule& operator=(const SupportModule&) = delete;
  // Anything still held is dropped without touching Python (Release it first).
  ~SupportModule();

  // With the lock held, once per interpreter: makes the module and puts it in
  // sys.modules. False with the Python error set when it cannot.
  bool Create();
  // With the lock held, before the interpreter goes.
  void Release();
  // After the interpreter went without Release: drops the module unreleased.
  void Abandon();
  explicit operator bool() const { return static_cast<bool>(module_); }

  // A function or class of the module, or null (Python code may have taken
  // it out).
  PyRef Get(const char* name) const;
  // Calls a function of the module, with one argument or none: its result,
  // or null (with the error set when the call raised).
  PyRef Call(const char* name, PyBorrowed argument = PyBorrowed()) const;
  // The same with two arguments.
  PyRef CallWith(const char* name, PyBorrowed first, PyBorrowed second) const;

 private:
  PyRef module_;
};

#endif  // QORV_PYTHON_SUPPORT_MODULE_H
