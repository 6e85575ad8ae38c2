// Code strings and script texts run in the interpreter's main module, along
// one path: take the code compiled from the same text before, or compile it
// now, run it, then report the error (if any) and answer.
#ifndef QORV_PYTHON_RUN_CODE_H
#define QORV_PYTHON_RUN_CODE_H

#include <string>

#include "python/code_cache.h"
#include "python/py_ref.h"

class ErrorReporter;

class CodeRunner {
 public:
  // Errors are printed through `reporter`.
  explicit CodeRunner(ErrorReporter& reporter) : reporter_(reporter) {}
  CodeRunner(const CodeRunner&) = delete;
  CodeRunner& operator=(const CodeRunner&) = delete;
  // What is still held is dropped without touching Python (Clear it first).
  ~CodeRunner();

  // Runs Python source in the main module. False when it raised (SystemExit
  // included, which never ends the process); the error is printed.
  bool RunSource(const char* source);
  // Runs the text of a script file; `path` names it in tracebacks and is
  // __file__ while it runs.
  bool RunScript(const std::string& source, const char* path);

  // With the lock held: lets go of the kept code.
  void Clear();

 private:
  // The namespace of __main__ as sys.modules holds it now (held: the code
  // run in it may put another module in its place), or null with an error set.
  PyRef MainNamespace();
  bool FinishRun(PyRef result);

  ErrorReporter& reporter_;
  CodeCache cache_;
  PyRef mainName_;  // "__main__", looked up on every run
};

#endif  // QORV_PYTHON_RUN_CODE_H
