// The host's signal dispositions stay the host's.
//
// A run records each disposition as the host had it at Open, and while it
// is open:
// - SIGPIPE, where the host left it at the default, is caught by a handler
//   that does nothing. Python code expects a write to a closed pipe or
//   socket to fail with BrokenPipeError (Python, started on its own, ignores
//   SIGPIPE); with the default disposition that write would end the host.
//   A host's own handler, or its ignore, stays as it is. SIGXFSZ gets the
//   same: a write past the file-size limit fails with EFBIG (OSError, or
//   IOError on Python 2) instead of ending the host.
// - Python's signal module is loaded: setting it up is when Python puts its
//   own SIGINT handler where the host has the default, so that Ctrl-C would
//   raise KeyboardInterrupt inside Python instead of ending the host. That is
//   undone at once, in Python's own record of the handler too
//   (signal.getsignal(signal.SIGINT) answers SIG_DFL), and a later import of
//   the module, however it happens and on whichever thread, finds it set up.
// Handlers that Python code sets with signal.signal stay until Close, which
// gives back exactly the dispositions that Python changed during the run: a
// handler that the host set meanwhile stays. Then the stand-ins go.
#ifndef QORV_PYTHON_SIGNAL_RECORD_H
#define QORV_PYTHON_SIGNAL_RECORD_H

#include <vector>

#if !defined(_WIN32)
#include <signal.h>
#endif

#include "python/py_ref.h"

// Every signal's disposition at one moment.
class SignalDispositions {
 public:
  void Read();
  // Puts back every disposition that differs now from the one read.
  void RestoreChanged() const;
  // Whether `signal`'s disposition now differs from the one read; *now
  // receives the present one's handler (null when it cannot be read).
  bool Differs(int signal, void** now) const;
  // Puts back the disposition read for `signal`.
  void Restore(int signal) const;
  // Whether the disposition read for `signal` is the default (0), ignore
  // (1) or anything else (-1).
  int Simple(int signal) const;

 private:
#if !defined(_WIN32)
  std::vector<struct sigaction> actions_;
  std::vector<bool> read_;
#endif
};

class SignalRecord {
 public:
  SignalRecord() = default;
  // References still held are dropped without touching Python (Undo first).
  ~SignalRecord();
  SignalRecord(const SignalRecord&) = delete;
  SignalRecord& operator=(const SignalRecord&) = delete;

  // Holding no lock, at Open before Python starts or is carried on: the
  // host's dispositions, and the stand-ins put in place.
  void Start();
  // With the lock held, once Python runs: the signal module loaded, SIGINT
  // as the host has it, and Python's record of every handler as the run
  // starts, against which Close tells Python's changes.
  void Attach();
  // With the lock held, at Close: each disposition that Python changed
  // during the run is given back as the host had it at Open.
  void Undo();
  // Holding no lock, at the very end of the run (after Python is shut down,
  // where it is): the stand-ins go where they still stand.
  void Finish();

 private:
  // Python's record of `signal`'s handler, or null.
  PyRef PythonHandler(int signal) const;
  // Gives `signal` back as the host had it, through Python's signal.signal
  // where the host had the default or ignore, so that Python's record
  // agrees; else, or when Python refuses (signal.signal works only on the
  // thread that started Python), straight to the system.
  void GiveBack(int signal);

  SignalDispositions host_;
  std::vector<int> standIns_;  // the signals that have a stand-in
  // The signal module's functions and constants, while a run is attached.
  PyRef getsignal_;
  PyRef setsignal_;
  PyRef defaultHandler_;
  PyRef ignoreHandler_;
  std::vector<PyRef> pythonHandlersAtStart_;
};

#endif  // QORV_PYTHON_SIGNAL_RECORD_H
