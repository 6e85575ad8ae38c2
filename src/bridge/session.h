// One run of the plugin, from Open to Close: its settings, its held objects
// and their ids, its main namespace, the names and functions its calls
// found, and the record of what Python changed in the host meanwhile. Open
// makes it, Close ends it, and ending it undoes exactly what the run changed.
// The request handlers are its own: it is the dispatcher's handler type.
// The plugin sees it as the bridge's run.
#ifndef QORV_BRIDGE_SESSION_H
#define QORV_BRIDGE_SESSION_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "bridge_api/bridge.h"
#include "config/plugin_settings.h"
#include "bridge_api/call_context.h"
#include "config/script_files.h"
#include "python/calls.h"
#include "python/debugger.h"
#include "python/errors.h"
#include "python/module_reload.h"
#include "python/request_watch.h"
#include "python/run_code.h"
#include "python/run_record.h"
#include "python/runtime.h"
#include "requests/dispatcher.h"
#include "requests/cold_path.h"
#include "requests/object_registry.h"

class Session : public BridgeRun {
 public:
  using Row = RequestRow<Session>;

  Session(Runtime& runtime, PluginSettings settings, RunLog log);
  // Ends the run if End was not called.
  ~Session() override;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Starts the run: Python started (or carried on), the host's state
  // recorded, a fresh main namespace. False with the reason when the run
  // cannot start; the session is then to be destroyed. Hold no lock.
  bool Start(std::string* reason);
  // Ends the run: held objects released, exit handlers run, this run's
  // namespace and threads let go, the record undone; then Python is kept or
  // shut down. Hold no lock. Where Python can still reach code of the
  // bridge's (see RunRecord::Undo), the bridge stays loaded for the life of
  // the process.
  void End() override;

  // Answers "NONE" into the host's buffer.
  static const char* Refuse(char* parameters);

  bool StopForClose() override { return watch_.StopForClose(); }
  // Serves one request, in its turn. `thread` is the calling host thread's.
  const char* Serve(HostThread& thread, const char* functionName, char* parameters) override;
  // Serves a request that is served at once, beside the one in turn.
  const char* ServeAtOnce(HostThread& thread, const char* functionName, char* parameters) override;

  // The rows of the request table. Each answers, or returns null for "NONE".
  const char* HandleCallObject(const Request& request);
  const char* HandleRunString(const Request& request);
  const char* HandleRunFile(const Request& request);
  const char* HandleCreateObject(const Request& request);
  const char* HandleRemoveObject(const Request& request);
  const char* HandleCallObjectMethod(const Request& request);
  const char* HandleInterrupt(const Request& request);
  const char* HandleLastError(const Request& request);

  // What the dispatcher reports: a failure's reason, and each request served.
  QORV_COLD_PATH
  void RequestFailed(const Request& request, const std::string& why);
  void RequestServed(const Request& request, const char* answer);

 private:
  // The steps of End that let go of the run's own objects, and (by the last
  // run open in the interpreter) of what runs share.
  void ReleaseRunObjects();
  bool EndSharedState();
  // With the lock held, at Start with debug=: the debugger listens.
  bool StartDebugger(std::string* reason);
  // With the lock held, before a request that is not nested in another,
  // when the run has per-request work (reload=changed, debug=).
  void BeforeRequest();
  // One line naming what failed, on Python's sys.stderr, and in the log
  // file when the settings ask for errors. The lock must be held.
  QORV_COLD_PATH
  void ReportFailure(const std::string& line);
  // The answer of a call: its result's text, or null with the reason
  // reported. `printedBefore`: the reporter's printed errors before the call.
  const char* AnswerOf(const Request& request, PyRef result, unsigned long printedBefore);
  void SumUpFailedCall(const Request& request, unsigned long printedBefore);
  Runtime& runtime_;
  const PluginSettings settings_;
  const RunLog log_;
  bool started_ = false;
  // This run's number in the process, which tells a host thread's record of
  // its last request in this run from one of an earlier run.
  const std::uint64_t number_;
  ErrorReporter reporter_;
  ObjectRegistry registry_;
  PythonCalls calls_;
  CodeRunner code_;
  ScriptReader scripts_;  // the scripts read, to run again at the cost of a stat
  RunRecord record_;
  RequestWatch watch_;
  std::unique_ptr<ModuleReload> reload_;  // with reload=changed
  std::unique_ptr<Debugger> debugger_;    // with debug=
  bool perRequestWork_ = false;           // either of them
};

#endif  // QORV_BRIDGE_SESSION_H
