#include "bridge/session.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "config/path_list.h"
#include "config/script_files.h"
#include "bridge_api/log_line.h"
#include "python/main_module.h"
#include "python/python_library.h"
#include "python/python_line.h"
#include "qorv/plugin_base.h"

namespace {

// Compared in this order; adding a request is one row.
constexpr RequestRow<Session> kRequests[] = {
    {"PyCallObject", true, false, &Session::HandleCallObject},
    {"PyRunSimpleString", false, false, &Session::HandleRunString},
    {"PyRunSimpleFile", false, false, &Session::HandleRunFile},
    {"PyCreateObject", true, false, &Session::HandleCreateObject},
    {"PyRemoveObject", false, false, &Session::HandleRemoveObject},
    {"PyCallObjectMethod", true, false, &Session::HandleCallObjectMethod},
    {kInterruptRequest, false, true, &Session::HandleInterrupt},
    {kLastErrorRequest, false, true, &Session::HandleLastError},
};

const Dispatcher<Session> kDispatcher(kRequests, kQorvParameterBufferSize);

// How deep Python code may nest requests (a request whose code calls the
// plugin again): each level takes stack of the host's thread.
constexpr int kMaxNesting = 32;

// How much of a function name, parameter text or answer a log line shows.
constexpr std::size_t kLoggedLength = 200;

// The tag that a call request lacks, or null when it has PYMOD and PYOBJ.
const char* MissingCallTag(const RequestArgs& args) {
  if (args.module == nullptr) return "PYMOD is missing";
  if (args.name == nullptr) return "PYOBJ is missing";
  return nullptr;
}

// The number of the run that starts next.
std::atomic<std::uint64_t> nextRunNumber{1};

}  // namespace

Session::Session(Runtime& runtime, PluginSettings settings, RunLog log)
    : runtime_(runtime),
      settings_(std::move(settings)),
      log_(log),
      number_(nextRunNumber.fetch_add(1)),
      registry_(&ReleaseReference),
      calls_(reporter_),
      code_(reporter_),
      watch_(runtime, reporter_) {}

Session::~Session() { End(); }

const char* Session::Refuse(char* parameters) { return kDispatcher.Refuse(parameters); }

bool Session::Start(std::string* reason) {
  // The host's signal dispositions are taken before Python may change any.
  record_.Prepare();
  std::string why;
  const bool debugging = settings_.debugPort != 0;
  if (!runtime_.Start(settings_.venv, debugging, &why)) {
    record_.Finish();
    *reason = "cannot start Python: " + why;
    return false;
  }
  const Runtime::Lock python(runtime_);
  started_ = true;
  runtime_.RunBegins();
  const bool logged = settings_.log != LogDetail::None;
  reporter_.Start(logged ? log_.write : nullptr, log_.context, runtime_.support().Get("RequestStopped").borrowed());
  record_.Start(runtime_.threads(), runtime_.support(), reporter_, settings_.pythonPath, logged);
  // debugpy puts its own hook in place as it is imported.
  if (!debugging) record_.QuietBreakpoints(runtime_.support(), reporter_);
  if (!PrepareMainModule(code_)) {
    *reason = "Python cannot import sys";
    return false;
  }
  if (debugging && !StartDebugger(reason)) return false;
  watch_.HoldWhileAttached(debugger_.get());
  watch_.SetTimeLimit(settings_.timeoutSeconds);
  if (settings_.reloadChanged) reload_ = std::make_unique<ModuleReload>(runtime_, reporter_);
  perRequestWork_ = reload_ || debugger_;
  registry_.ResetCounter();
  return true;
}

bool Session::StartDebugger(std::string* reason) {
  const std::string& host = settings_.debugHost;
  const bool loopback = host == "localhost" || host == "::1" || host.compare(0, 4, "127.") == 0;
  if (!loopback) {
    ReportFailure("debug=" + host + ":" + std::to_string(settings_.debugPort) +
                  " listens beyond this machine: anyone who can reach that port can run code in the host");
  }
  auto debugger = std::make_unique<Debugger>();
  if (!debugger->Start(runtime_.support(), host, settings_.debugPort, settings_.debugWaitSeconds, reporter_,
                       reason)) {
    debugger->Release();
    return false;
  }
  debugger_ = std::move(debugger);
  return true;
}

// Each step undoes what Start did, in the reverse order. Close, a failed
// Open and the unload at the process's exit all end a run here.
void Session::End() {
  if (!started_) return;
  started_ = false;
  watch_.Stop();
  bool shutDown = false;
  bool nothingLeft = true;
  {
    const Runtime::Lock python(runtime_);
    ReleaseRunObjects();
    if (runtime_.RunEnds()) shutDown = EndSharedState();
    reporter_.FlushStreams();
    nothingLeft = record_.Undo();
    reporter_.Stop();
  }
  reload_.reset();
  watch_.HoldWhileAttached(nullptr);
  debugger_.reset();
  perRequestWork_ = false;
  if (shutDown) runtime_.ShutDown();
  record_.Finish();
  // What Python can still reach of the bridge's code must stay mapped.
  if (!nothingLeft) KeepBridgeLoaded();
}

// Held objects go first, in id order, while Python still runs, so that
// their __del__ and close methods run; then what the run found and compiled.
void Session::ReleaseRunObjects() {
  registry_.Clear(true);
  calls_.Clear();
  code_.Clear();
  if (reload_) reload_->Release();
  if (debugger_) debugger_->Release();
}

// What every run in the interpreter shares, let go of by the last run to
// end (another copy of the plugin may have one open): the at-exit hooks, the
// main namespace, the threads, the user's modules. Whether Python is then
// to be shut down.
bool Session::EndSharedState() {
  // The run's at-exit hooks run now. Where the interpreter lives on, so do
  // the modules that hold pools and logging handlers: their hooks, which
  // would end those for good, wait for the interpreter's own end.
  PyRef setAside;
  if (!runtime_.MayShutDown()) {
    setAside = runtime_.support().Call("_set_aside_interpreter_exit_hooks");
    if (!setAside) reporter_.ReportPythonError();
  }
  if (!qorv::py::RunExitHandlers()) reporter_.ReportPythonError();
  if (setAside && !runtime_.support().Call("_restore_interpreter_exit_hooks", setAside.borrowed())) {
    reporter_.ReportPythonError();
  }
  reporter_.FlushStreams();
  // This run's namespace goes now, and with it the thread pools that only
  // the run held, whose idle workers then end.
  RenewMainModule(runtime_.mainTemplate(), reporter_);
  // Whichever way the run ends, the next imports the user's modules afresh.
  RemoveRacyByteCode(runtime_, reporter_);
  bool shutDown = runtime_.MayShutDown();
  if (shutDown && !runtime_.support().Call("_prepare_threading_for_shutdown")) reporter_.ReportPythonError();
  const bool threadsEnded = record_.WaitForThreads(runtime_.threads(), runtime_.support(), shutDown);
  if (!threadsEnded) {
    ReportFailure("Python threads still running at Close; they go on, and the interpreter is kept");
  }
  shutDown = shutDown && threadsEnded;
  // Python lives on: the next run imports the user's own modules afresh,
  // as a new interpreter would; a package with a compiled module below it
  // stays whole, and the log says so.
  if (!shutDown) {
    PyRef kept = runtime_.StartingModuleNames();
    reporter_.PrintLines(kept ? runtime_.support().Call("_forget_own_modules", kept.borrowed()) : PyRef());
  }
  return shutDown;
}

const char* Session::Serve(HostThread& thread, const char* functionName, char* parameters) {
  const Row* row = kDispatcher.Find(functionName);
  const bool tooDeep = thread.depth() >= kMaxNesting;
  CallContext* call = tooDeep ? nullptr : thread.Enter();
  const Runtime::Lock python(runtime_);
  if (call == nullptr) {
    std::string failure;
    std::string* const outer = reporter_.CaptureInto(&failure);
    ReportFailure(std::string(functionName) + ": " +
                  (tooDeep ? "requests nested more than " + std::to_string(kMaxNesting) + " deep"
                           : std::string("no memory for the request")));
    reporter_.CaptureInto(outer);
    thread.KeepOutcome(number_, failure);
    return Refuse(parameters);
  }
  const bool outermost = thread.depth() == 1;
  if (outermost) {
    if (perRequestWork_) BeforeRequest();
    watch_.Began(python);
  }
  // What is printed for this request's failure is kept for PyLastError.
  call->failure.clear();
  std::string* const outer = reporter_.CaptureInto(&call->failure);
  const char* answer = kDispatcher.Dispatch(*this, row, functionName, parameters, call->args, call->answer);
  if (outermost) {
    double seconds = 0;
    const char* stopped = watch_.Ended(&seconds);
    if (stopped != nullptr && reporter_.TakeStopSeen()) {
      char line[64];
      if (seconds >= 0) {
        std::snprintf(line, sizeof line, ": stopped after %.1f s (%s)", seconds, stopped);
      } else {
        std::snprintf(line, sizeof line, ": stopped (%s)", stopped);
      }
      ReportFailure(functionName + std::string(line));
    }
  }
  reporter_.CaptureInto(outer);
  thread.KeepOutcome(number_, call->failure);
  if (outermost) {
    if (reload_) reload_->AfterRequest();
  } else {
    watch_.NestedEnded();
  }
  thread.Leave();
  return answer;
}

void Session::BeforeRequest() {
  if (reload_) reload_->BeforeRequest();
  if (debugger_) debugger_->TraceThisThread(reporter_);
}

const char* Session::ServeAtOnce(HostThread& thread, const char* functionName, char* parameters) {
  const Row* row = kDispatcher.Find(functionName);
  CallContext* call = thread.Enter();
  if (call == nullptr) return Refuse(parameters);
  const char* answer =
      kDispatcher.Dispatch(*this, row, functionName, parameters, call->args, call->answer, &thread);
  thread.Leave();
  return answer;
}

// --- The requests ---------------------------------------------------------

const char* Session::HandleCallObject(const Request& request) {
  const RequestArgs& args = *request.args;
  if (const char* missing = MissingCallTag(args)) {
    RequestFailed(request, missing);
    return nullptr;
  }
  const unsigned long printed = reporter_.printedErrors();
  return AnswerOf(request, calls_.CallFunction({args.module, args.moduleLength}, {args.name, args.nameLength}, args.params,
                                                   args.paramCount),
                  printed);
}

const char* Session::HandleRunString(const Request& request) {
  return code_.RunSource(request.text) ? "TRUE" : "FALSE";
}

const char* Session::HandleRunFile(const Request& request) {
  std::string path;
  const std::string* source = scripts_.Find(settings_.scriptDirectories, request.text, kPathSeparator, &path);
  if (source == nullptr) {
    if (settings_.scriptDirectories.empty()) {
      RequestFailed(request, "no script directories are set (scriptdir) " +
                                 (settings_.fileRead
                                      ? "in the settings file '" + settings_.file + "'"
                                      : "as no settings file was read at '" + settings_.file + "'"));
      return "FALSE";
    }
    std::string searched;
    for (const std::string& directory : settings_.scriptDirectories) {
      searched += (searched.empty() ? "'" : ", '") + directory + "'";
    }
    RequestFailed(request, "no readable script '" + std::string(request.text) +
                               "' in the script directories " + searched);
    return "FALSE";
  }
  std::printf("%s\n", path.c_str());
  std::fflush(stdout);  // the path comes out before anything the script prints
  return code_.RunScript(*source, path.c_str()) ? "TRUE" : "FALSE";
}

const char* Session::HandleCreateObject(const Request& request) {
  const RequestArgs& args = *request.args;
  if (const char* missing = MissingCallTag(args)) {
    RequestFailed(request, missing);
    return nullptr;
  }
  const unsigned long printed = reporter_.printedErrors();
  PyRef object = calls_.CallFunction({args.module, args.moduleLength}, {args.name, args.nameLength},
                                     args.params, args.paramCount);
  if (!object) {
    SumUpFailedCall(request, printed);
    return nullptr;
  }
  // Any object, None included, is held; the registry takes over the
  // reference. The answer is a copy of the id: another thread may remove the
  // object before the host has read it.
  request.answer->Assign(registry_.Register(object.release(), args.objectId));
  return request.answer->c_str();
}

const char* Session::HandleRemoveObject(const Request& request) {
  std::string_view id(request.text);
  // Trailing spaces are cut, unless nothing else would be left.
  const std::size_t last = id.find_last_not_of(' ');
  if (last != std::string_view::npos) id = id.substr(0, last + 1);
  if (registry_.Remove(id)) return "TRUE";
  RequestFailed(request, "no object is held under the id '" + std::string(request.text) + "'");
  return "FALSE";
}

const char* Session::HandleCallObjectMethod(const Request& request) {
  const RequestArgs& args = *request.args;
  // The id of the held object travels in `name`, the PYOBJ tag.
  if (args.name == nullptr || args.method == nullptr) {
    RequestFailed(request, args.name == nullptr ? "PYOBJ (the object id) is missing"
                                                : "PYOMD is missing");
    return nullptr;
  }
  // Held for the call with a reference of its own: the call may remove it.
  PyRef held = PyRef::Borrow(PyBorrowed(registry_.Find(args.name)));
  if (!held) {
    RequestFailed(request, "no object is held under the id '" + std::string(args.name) + "'");
    return nullptr;
  }
  const unsigned long printed = reporter_.printedErrors();
  return AnswerOf(request, calls_.CallAttribute(held.borrowed(), {args.method, args.methodLength}, args.params,
                                                    args.paramCount),
                  printed);
}

const char* Session::HandleInterrupt(const Request& /*request*/) {
  return watch_.Interrupt() ? "TRUE" : "FALSE";
}

// The thread's own record, read without the lock: no other thread writes it.
const char* Session::HandleLastError(const Request& request) {
  const std::string* failure = request.thread != nullptr ? request.thread->LastFailure(number_) : nullptr;
  if (failure == nullptr) return nullptr;
  request.answer->Assign(failure->data(), failure->size());
  return request.answer->c_str();
}

const char* Session::AnswerOf(const Request& request, PyRef result, unsigned long printedBefore) {
  if (!result) {
    SumUpFailedCall(request, printedBefore);
    return nullptr;
  }
  PyRef owner;
  std::size_t length = 0;
  std::string why;
  if (const char* text = ResultText(result, &owner, &length, &why, reporter_)) {
    request.answer->Assign(text, length);
    return request.answer->c_str();
  }
  if (!why.empty()) RequestFailed(request, why);
  return nullptr;
}

// A call that raised answers NONE, as a procedure that returns None does: a
// line after the traceback says that this one failed.
void Session::SumUpFailedCall(const Request& request, unsigned long printedBefore) {
  if (reporter_.printedErrors() == printedBefore) return;
  RequestFailed(request, "failed with " + reporter_.lastPrintedType() + " (its traceback is above)");
}

void Session::RequestFailed(const Request& request, const std::string& why) {
  ReportFailure(std::string(request.functionName) + ": " + why);
}

void Session::RequestServed(const Request& request, const char* answer) {
  if (settings_.log != LogDetail::Requests || log_.write == nullptr) return;
  const std::string line = OneLine(request.functionName, kLoggedLength) + " " +
                           OneLine(request.text, kLoggedLength) + " -> " +
                           OneLine(answer != nullptr ? answer : kNoAnswer, kLoggedLength) + "\n";
  log_.write(log_.context, line.data(), line.size());
}

void Session::ReportFailure(const std::string& line) { reporter_.PrintFailure(OneLine(line, 1000)); }
