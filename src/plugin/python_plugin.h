// The plugin object: the boundary to the host. Open chooses the Python, loads
// its bridge and starts a run there, Close ends it, and HandleRequest hands
// each request to the run in its turn, or refuses it when no run is open.
// Any host thread may call at any time: requests are served one after
// another (PyInterrupt and PyLastError, served at once, are the exception), and Open and Close
// wait for the request being served. Nothing here touches Python.
#ifndef QORV_PLUGIN_PYTHON_PLUGIN_H
#define QORV_PLUGIN_PYTHON_PLUGIN_H

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "bridge_api/bridge.h"
#include "bridge_api/call_context.h"
#include "bridge_api/thread_slot.h"
#include "plugin/turn.h"
#include "qorv/plugin_base.h"

class PythonPlugin : public PluginBase {
 public:
  // `linked`: the bridge of a Python linked into the program (the tests',
  // the benchmarks'), which is then the one Python served; without it the
  // bridges beside the plugin's library serve.
  explicit PythonPlugin(Bridge* linked = nullptr) : linked_(linked) {}
  ~PythonPlugin() override;

  bool Open(const char* directory) override;
  const char* HandleRequest(const char* hostArgument, const char* functionName,
                            char* parameters) override;
  bool Close() override;

 private:
  // One request, Open or Close at a time. A caller that holds Python's lock
  // (a Python thread calling through ctypes) gives it up while it waits.
  void TakeTurn();
  // Close, from the host or from the unload (`unloading`).
  bool Close(bool unloading);
  // Takes the turn for Close: a request being served is asked to stop, and
  // has a few seconds to do so. False when it did not.
  bool TakeTurnForClose();
  // The run that is open ends, on the thread that has the turn.
  void EndRun();
  // On the thread of the request that a Close gave up waiting for, once the
  // request returned.
  void EndRunLeftByClose(HostThread* thread);
  // The bridge of the Python `settings` choose, loaded; null with the reason.
  Bridge* ChooseBridge(const PluginSettings& settings, std::string* reason);
  // A line on the process's standard error, and in the log file when the
  // settings ask for errors: for what happens outside a running session.
  // Returns the line as written.
  std::string ReportOutsideRun(const std::string& line, LogDetail log);
  // Reports why Open fails and keeps it for PyLastError; false.
  bool FailOpen(const std::string& reason, LogDetail log);
  // A request served at once while no run is open; the caller holds runGuard_.
  const char* AnswerOutsideRun(HostThread& thread, const char* functionName, char* parameters);
  // Appends text to the log file from any thread, whole lines at a time.
  static void AppendToLog(void* plugin, const char* text, std::size_t length);
  void FlushLog();

  Bridge* const linked_;
  // The bridge loaded, once for the process's Python; read without the turn
  // to give Python's lock back while a caller waits.
  std::atomic<Bridge*> bridge_{nullptr};
  ThreadSlot<HostThread> hostThreads_;
  Turn turn_;
  // Guards run_ for requests served at once; the turn guards it for the
  // rest. Both are held to replace it.
  std::shared_mutex runGuard_;
  std::unique_ptr<BridgeRun> run_;
  std::string openFailure_;  // why the last Open failed, as reported; "" after a good one
  // Whether a Close waits for the request being served to stop, or gave up
  // waiting: no request is served meanwhile, and once Close gave up the
  // thread that serves the request ends the run when the request returns.
  enum Closing : int { kNotClosing, kWaiting, kLeftToRequest };
  std::atomic<int> closing_{kNotClosing};
  LogDetail runLog_ = LogDetail::None;  // what the open run's settings log
  BridgeRun* abandonedRun_ = nullptr;   // left to a request that never returned, at the unload
  std::mutex logMutex_;
  std::string pendingLog_;  // the start of a line not yet ended
};

#endif  // QORV_PLUGIN_PYTHON_PLUGIN_H
