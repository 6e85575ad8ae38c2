// Calling Python with string arguments: a module's function by the names
// of both, or an attribute of an object that the registry holds.
#ifndef QORV_PYTHON_CALLS_H
#define QORV_PYTHON_CALLS_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "python/errors.h"
#include "python/name_cache.h"
#include "python/py_ref.h"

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

  // Imports `module` (from sys.modules when it is loaded) and calls its
  // attribute `name` with the params as Python strings. Null when any step
  // fails, with the Python error printed and cleared.
  PyRef CallFunction(CallName module, CallName name, char** params, std::int32_t paramCount);
  // Calls the callable attribute `name` of `object` (lent for the call).
  PyRef CallAttribute(PyBorrowed object, CallName name, char** params, std::int32_t paramCount);

  // Releases every name held; the lock must be held.
  void Clear() { names_.Clear(); }

 private:
  // The callable that `module`.`name` stands for now, found as an import and
  // getattr would find it; null with the error set.
  PyRef FindFunction(CallName module, CallName name);
  PyRef Reported(PyRef result);

  ErrorReporter& reporter_;
  NameCache names_;
};

// The answer text of a call's result, in place: the bytes of a str or bytes
// (Python 2: str or unicode) up to the first NUL, and their count in
// *length. *owner holds them when the result itself does not. Null when the
// result has no text; `why` then says why, unless the result is None (a
// procedure's normal answer) or a Python error was printed (by `reporter`).
const char* ResultText(const PyRef& result, PyRef* owner, std::size_t* length, std::string* why,
                       ErrorReporter& reporter);

#endif  // QORV_PYTHON_CALLS_H
