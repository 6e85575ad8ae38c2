// The debugger a run with debug= has: debugpy's server in the embedded
// Python, listening for an editor (any Debug Adapter Protocol client) to
// attach, and each host thread that sends a request made one that debugpy
// traces, so that a breakpoint stops a request whichever thread sent it. A
// run without debug= has none, and pays nothing for it.
//
// debugpy listens once per process: the server lives as long as the
// interpreter does, and a later run with the same address carries on with it.
#ifndef QORV_PYTHON_DEBUGGER_H
#define QORV_PYTHON_DEBUGGER_H

#include <string>

#include "python/py_ref.h"

class ErrorReporter;
class SupportModule;

class Debugger {
 public:
  Debugger() = default;
  // References still held are dropped without touching Python (Release first).
  ~Debugger();
  Debugger(const Debugger&) = delete;
  Debugger& operator=(const Debugger&) = delete;

  // With the lock held, at Open: debugpy's server listens at host:port (or
  // listens there already); with `waitSeconds` > 0, returns once an editor
  // has attached (the lock is given back while it waits). Lines worth
  // knowing go to `reporter`. False with one line of reason: debugpy cannot
  // be imported by this Python, the address cannot be listened at, or no
  // editor came in time.
  bool Start(const SupportModule& support, const std::string& host, int port, double waitSeconds,
             ErrorReporter& reporter, std::string* reason);

  // With the lock held, on a host thread before its request runs: the
  // thread's Python state is made one that debugpy traces, the first time
  // that state serves a request.
  void TraceThisThread(ErrorReporter& reporter);

  // With the lock held, from any thread: whether an editor is attached.
  bool ClientAttached() const;

  // With the lock held, at Close. The server goes on listening.
  void Release();

 private:
  PyRef debugThisThread_;
  PyRef isClientConnected_;
  PyRef tracedKey_;  // the key a traced state's dictionary holds
};

#endif  // QORV_PYTHON_DEBUGGER_H
