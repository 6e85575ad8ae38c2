// What Python has to say about a failure goes to Python's own sys.stderr,
// where tracebacks go, and nowhere near the host's answer.
#ifndef QORV_PYTHON_ERRORS_H
#define QORV_PYTHON_ERRORS_H

#include <cstddef>
#include <string>
#include <utility>

#include "python/py_ref.h"
#include "requests/cold_path.h"

// Where failure texts (tracebacks and reason lines) are copied besides, and
// what Python writes to sys.stderr while a run's log keeps it: the plugin's
// log file. Called with the lock held, from any thread.
using LogCopy = void (*)(void* context, const char* text, std::size_t length);

// One run's reporting of failures: what it prints, where it copies that,
// and whether the exception that stops a request is expected; and Python's
// output streams, which it flushes. The run's session owns it and hands it
// to whatever reports.
class ErrorReporter {
 public:
  ErrorReporter() = default;
  // What is still held is dropped without touching Python (Stop first).
  ~ErrorReporter();
  ErrorReporter(const ErrorReporter&) = delete;
  ErrorReporter& operator=(const ErrorReporter&) = delete;

  // With the lock held, when the run starts: `copy` (may be null) receives a
  // copy of every failure text, and `stopClass` is the class of the exception
  // that stops a request (qorv_python.RequestStopped).
  void Start(LogCopy copy, void* context, PyBorrowed stopClass);
  // With the lock held, when the run ends: nothing is copied any more.
  void Stop();

  // Flushes sys.stdout and sys.stderr so that what Python printed comes out
  // in order with the host's own output. Errors (a closed stream) are
  // ignored. The lock must be held.
  void FlushStreams();

  // A new Python callable, f(text), that copies text written to sys.stderr
  // into the log, leaving out what this reporter is writing there itself
  // (already in the log). Null with the error set when it cannot be made.
  PyRef NewStderrCopy();
  // Where the log copy of `stderrCopy` (made by NewStderrCopy) goes once it
  // must copy nowhere: a callable that outlives the run copies nothing.
  static void Detach(PyBorrowed stderrCopy);
  // What the stderr copy's callable does: `text` goes into the copy unless
  // it is a failure that this reporter is writing, which is there already.
  void CopyStderrText(const char* text, std::size_t length) const;

  // Where the failure texts printed from now on are also appended (null:
  // nowhere): the request being served keeps them for PyLastError. Returns
  // where they went before, for a nested request to put back.
  std::string* CaptureInto(std::string* failure) { return std::exchange(capture_, failure); }

  // Whether the request being served was asked to stop: only then is that
  // exception cleared without a word (Python code may raise it itself).
  void ExpectStop(bool expected) { stopExpected_ = expected; }
  // Whether ReportPythonError cleared the exception that stops a request
  // since the last call.
  bool TakeStopSeen();

  // Prints the pending Python error, if any, with its traceback on the
  // interpreter's stderr (and into the copy) and clears it, so that no
  // request inherits it. SystemExit is printed like any other error: it
  // never ends the process. The exception that stops a request, when a stop
  // was asked for, is cleared without a word: its reason is the caller's to
  // say (see TakeStopSeen).
  QORV_COLD_PATH
  void ReportPythonError();

  // How many errors ReportPythonError has printed, and the type of the last:
  // for the one line that sums up a request whose call raised.
  unsigned long printedErrors() const { return printedErrors_; }
  const std::string& lastPrintedType() const { return lastPrintedType_; }

  // Prints one line on Python's sys.stderr (the lock must be held), or on the
  // process's standard error when Python's is unusable; and into the copy.
  QORV_COLD_PATH
  void PrintFailure(const std::string& line);
  // PrintFailure for each text of `lines`, a list that Python code of ours
  // returned (what it could not do, one line each). Null or not a list: the
  // pending Python error is reported instead.
  void PrintLines(const PyRef& lines);

 private:
  void Copy(const char* text, std::size_t length) const;
  // Copies a failure text, and captures it for the request being served.
  void CopyFailure(const std::string& text);
  // sys.stdout or sys.stderr now, held; null when there is none.
  PyRef Stream(const PyRef& name) const;
  // Writes `text` to sys.stderr; false when there is no usable sys.stderr.
  bool WriteToPythonStderr(const std::string& text);

  LogCopy copy_ = nullptr;
  void* copyContext_ = nullptr;
  std::string* capture_ = nullptr;
  PyRef stopClass_;
  bool stopExpected_ = false;
  bool stopSeen_ = false;
  // Set while a failure that is already copied to the log is being written
  // to sys.stderr, whose own copy then leaves it out.
  int reporting_ = 0;
  unsigned long printedErrors_ = 0;
  std::string lastPrintedType_;
  // The names looked up on every run, made once: sys's namespace, and
  // "stdout", "stderr", "write" and "flush".
  PyRef sysNamespace_;
  PyRef stdoutName_;
  PyRef stderrName_;
  PyRef writeName_;
  PyRef flushName_;
};

// Prints and clears the pending Python error, if any, for code that serves
// no run (the interpreter's start): as ReportPythonError, with no copy.
void PrintPythonError();

#endif  // QORV_PYTHON_ERRORS_H
