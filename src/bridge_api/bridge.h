// What a bridge library gives the plugin. The plugin holds no Python: each
// supported Python version has a bridge library of its own, compiled against
// that version's headers, which holds the runtime, the run and the request
// handlers. The plugin loads the one bridge of the Python it chose and hands
// every request to it with one call.
//
// The plugin and its bridges are built together, by one compiler from one
// source tree: the interface is C++, passing standard library types and
// classes whose layout any header may change. Each build names itself by an
// identity made from its headers and its compiler (bridge_identity.h, in the
// build tree); a bridge exports it as data, and the plugin reads it before it
// calls any function of the library, so that a bridge left by another install
// is refused rather than called.
#ifndef QORV_BRIDGE_BRIDGE_H
#define QORV_BRIDGE_BRIDGE_H

#include <cstddef>
#include <memory>
#include <string>

#include "config/plugin_settings.h"
#include "bridge_api/call_context.h"

// What a bridge library exports: its build's identity, a text
// (extern "C" const char QorvBridgeIdentity[]), and the function that gives
// its one bridge (extern "C" Bridge* QorvBridgeOfBuild()), to be called only
// by a plugin of the same identity.
#define QORV_BRIDGE_IDENTITY_SYMBOL "QorvBridgeIdentity"
#define QORV_BRIDGE_ENTRY "QorvBridgeOfBuild"

// One run, from Open to Close.
class BridgeRun {
 public:
  virtual ~BridgeRun() = default;

  // Ends the run (see Session::End). Hold no lock.
  virtual void End() = 0;
  // Asks the request being served to stop, as PyInterrupt does, for a Close
  // that wants its turn; returns at once, without waiting for Python's lock.
  // Whether a request was being served.
  virtual bool StopForClose() = 0;
  // Serves one request, in its turn; `thread` is the calling host thread's.
  virtual const char* Serve(HostThread& thread, const char* functionName, char* parameters) = 0;
  // Serves a request that is served at once, beside the one in its turn.
  virtual const char* ServeAtOnce(HostThread& thread, const char* functionName,
                                  char* parameters) = 0;
};

// Where a run's log lines go (the plugin's log file), from any thread.
struct RunLog {
  void (*write)(void* context, const char* text, std::size_t length) = nullptr;
  void* context = nullptr;
};

class Bridge {
 public:
  // The Python version the bridge was built for: "3.11".
  virtual const char* PythonVersion() const = 0;
  // The interpreter program of the Python installation the bridge loaded, or
  // "" when it has none.
  virtual std::string PythonProgram() const = 0;

  // Starts a run with `settings`. Null with the reason when it cannot
  // start. Hold no lock.
  virtual std::unique_ptr<BridgeRun> StartRun(PluginSettings settings, RunLog log,
                                              std::string* reason) = 0;

  // Gives Python's lock back when the calling thread holds it, for a thread
  // that must wait for something the holder of the lock may need; returns
  // what TakeLockBack needs to take it again (null: it was not held).
  virtual void* GiveLockBack() = 0;
  virtual void TakeLockBack(void* state) = 0;

 protected:
  ~Bridge() = default;  // a bridge lives as long as its library
};

// Python's lock given back through `bridge` (may be null: no Python yet) for
// as long as the object lives.
class PythonLockGivenBack {
 public:
  explicit PythonLockGivenBack(Bridge* bridge)
      : bridge_(bridge), state_(bridge != nullptr ? bridge->GiveLockBack() : nullptr) {}
  ~PythonLockGivenBack() {
    if (bridge_ != nullptr) bridge_->TakeLockBack(state_);
  }
  PythonLockGivenBack(const PythonLockGivenBack&) = delete;
  PythonLockGivenBack& operator=(const PythonLockGivenBack&) = delete;

 private:
  Bridge* bridge_;
  void* state_;
};

#endif  // QORV_BRIDGE_BRIDGE_H
