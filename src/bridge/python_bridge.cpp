#include "bridge/python_bridge.h"

#include <Python.h>

#include "bridge/session.h"
#include "python/python_library.h"
#include "python/runtime.h"

namespace {

#define QORV_STRINGIFY(x) #x
#define QORV_VERSION_TEXT(major, minor) QORV_STRINGIFY(major) "." QORV_STRINGIFY(minor)

class PythonBridge final : public Bridge {
 public:
  const char* PythonVersion() const override { return QORV_VERSION_TEXT(PY_MAJOR_VERSION, PY_MINOR_VERSION); }

  std::string PythonProgram() const override { return InterpreterProgram(); }

  std::unique_ptr<BridgeRun> StartRun(PluginSettings settings, RunLog log, std::string* reason) override {
    auto session = std::make_unique<Session>(runtime_, std::move(settings), log);
    if (!session->Start(reason)) return nullptr;
    return session;
  }

  void* GiveLockBack() override {
    return ThreadStates::CallerHoldsTheLock() ? PyEval_SaveThread() : nullptr;
  }

  void TakeLockBack(void* state) override {
    if (state != nullptr) PyEval_RestoreThread(static_cast<PyThreadState*>(state));
  }

 private:
  Runtime runtime_;
};

}  // namespace

// Never destroyed. A process that exits with a run open destroys the static
// objects of the libraries in the reverse order of their loading: this one's
// before the plugin's, whose destructor then ends the run through the bridge.
Bridge& ThePythonBridge() {
  static PythonBridge* const bridge = new PythonBridge;
  return *bridge;
}
