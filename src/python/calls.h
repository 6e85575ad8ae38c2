// Calling Python with string arguments: a module's function by the names
// of both, or an attribute of an object that the registry holds.
#ifndef QORV_PYTHON_CALLS_H
#define QORV_PYTHON_CALLS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "python/errors.h"
#include "python/name_cache.h"
#include "python/py_ref.h"
#include "python/python_line.h"
#include "requests/cold_path.h"

// A name that a request gives: NUL-terminated, with its length at hand.
struct CallName {
  const char* text = nullptr;
  std::size_t length = 0;
};

class PythonCalls {
 public:
  // Failures are printed through `reporter`.
  explicit PythonCalls(ErrorReporter& reporter) : reporter_(reporter) {}
  PythonCalls(const PythonCalls&) = delete;
  PythonCalls& operator=(const PythonCalls&) = delete;
  // What is still held is dropped without touching Python (Clear it first).
  ~PythonCalls();

  // Imports `module` (from sys.modules when it is loaded) and calls its
  // attribute `name` with the params as Python strings. Null when any step
  // fails, with the Python error printed and cleared.
  PyRef CallFunction(CallName module, CallName name, char** params, std::int32_t paramCount);
  // Calls the callable attribute `name` of `object` (lent for the call).
  PyRef CallAttribute(PyBorrowed object, CallName name, char** params, std::int32_t paramCount);

  // Releases every name and function held; the lock must be held.
  void Clear();

 private:
  // The callable that `module`.`name` stands for now, as an import and
  // getattr would find it; null with the error set.
  PyRef FindFunction(CallName module, CallName name);
  // The lookups of a function that no kept one stands for; the function is
  // kept when it was found in a plain module's namespace.
  QORV_COLD_PATH
  PyRef FindAnew(CallName module, CallName name);
  PyRef Reported(PyRef result);

  ErrorReporter& reporter_;
  NameCache names_;
  // Module functions that calls found, each for as long as sys.modules and
  // the module's namespace map their names to the same objects (told by
  // guards, without the lookups) and the module's type stays the plain one.
  struct KnownFunction {
    std::string module;
    std::string name;
    PyRef moduleObject;
    PyRef function;
    qorv::py::EntryGuard inModules;
    qorv::py::EntryGuard inNamespace;
  };
  KnownFunction* Known(CallName module, CallName name);
  static void Release(KnownFunction& known);
  std::vector<KnownFunction> known_;
  std::size_t nextKnown_ = 0;
};

// The answer text of a call's result, in place: the bytes of a str or bytes
// (Python 2: str or unicode) up to the first NUL, and their count in
// *length. *owner holds them when the result itself does not. Null when the
// result has no text; `why` then says why, unless the result is None (a
// procedure's normal answer) or a Python error was printed (by `reporter`).
const char* ResultText(const PyRef& result, PyRef* owner, std::size_t* length, std::string* why,
                       ErrorReporter& reporter);

#endif  // QORV_PYTHON_CALLS_H
