#include "plugin/python_plugin.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include "config/current_directory.h"
#include "config/path_list.h"
#include "config/python_choice.h"
#include "plugin/bridge_library.h"
#include "bridge_api/log_line.h"
#include "requests/dispatcher.h"

namespace {

constexpr const char kLogFileName[] = "qorv_python.txt";

// How long Close waits for a request that it asked to stop. Code that never
// looks for the stop (C code, a long sleep) is not waited for longer: the
// host's Close, and its exit, must end.
constexpr std::chrono::seconds kStopWait(5);

// A line of the log longer than this without its end is written as it is.
constexpr std::size_t kLongestPendingLine = 65536;

// The log file in `directory`, as an absolute path, so that the log stays
// where it is when Python code changes the current directory; with no
// directory, in the current one.
std::string LogFilePath(const char* directory) {
  std::string path = directory != nullptr ? directory : "";
  path = path.empty() ? CurrentDirectory() : BelowCurrentDirectory(path, kPathSeparator);
  std::unique_ptr<char, decltype(&std::free)> joined(
      JoinPath(path.c_str(), kLogFileName, kPathSeparator), &std::free);
  return joined != nullptr ? std::string(joined.get()) : std::string();
}

// `text` without the escape sequences that colour a terminal's output
// (ESC [ ... final byte): the log is a plain file.
void AppendPlain(std::string* out, const char* text, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    if (text[i] == '\x1b' && i + 1 < length && text[i + 1] == '[') {
      std::size_t end = i + 2;
      while (end < length && !(text[end] >= 0x40 && text[end] <= 0x7E)) ++end;
      i = end;
      continue;
    }
    out->push_back(text[i]);
  }
}

// Marks the calling host thread as inside the plugin while Open or Close
// runs, so that Python code they run that calls the plugin again is refused
// rather than waiting for its own thread.
class InsidePlugin {
 public:
  explicit InsidePlugin(HostThread* thread) : thread_(thread != nullptr && thread->Enter() ? thread : nullptr) {}
  ~InsidePlugin() {
    if (thread_ != nullptr) thread_->Leave();
  }
  InsidePlugin(const InsidePlugin&) = delete;
  InsidePlugin& operator=(const InsidePlugin&) = delete;

 private:
  HostThread* thread_;
};

// Answers "NONE" into the host's buffer.
const char* Refuse(char* parameters) {
  if (parameters != nullptr) CopyAnswer(kNoAnswer, sizeof kNoAnswer - 1, parameters, kQorvParameterBufferSize);
  return kNoAnswer;
}

bool SameProgram(const std::string& a, const std::string& b) {
  std::error_code error;
  return !b.empty() && std::filesystem::equivalent(a, b, error);
}

}  // namespace

// Runs the whole shutdown when the library is unloaded without a Close from
// the host (at the process's exit too); after the host's Close it finds
// nothing left to do.
PythonPlugin::~PythonPlugin() { Close(true); }

void PythonPlugin::TakeTurn() {
  if (turn_.try_lock()) return;
  const PythonLockGivenBack unlocked(bridge_.load());
  turn_.lock();
}

Bridge* PythonPlugin::ChooseBridge(const PluginSettings& settings, std::string* reason) {
  PythonsAtHand pythons;
  if (linked_ != nullptr) {
    pythons.served = {linked_->PythonVersion()};
    pythons.defaultVersion = pythons.served[0];
  } else {
    pythons.served = InstalledBridgeVersions();
    if (pythons.served.empty()) {
      *reason = "no bridge library of a Python lies beside the plugin: the install is incomplete";
      return nullptr;
    }
    pythons.defaultVersion = QORV_DEFAULT_PYTHON;
    if (std::find(pythons.served.begin(), pythons.served.end(), pythons.defaultVersion) == pythons.served.end()) {
      pythons.defaultVersion = pythons.served.back();
    }
  }
  Bridge* bridge = bridge_.load();
  pythons.inProcess = PythonVersionInProcess();
  // A bridge of this install loaded the Python, in this copy of the plugin
  // or in one unloaded since.
  pythons.loadedByPlugin =
      linked_ == nullptr && (bridge != nullptr || (!pythons.inProcess.empty() && BridgeLoaded(pythons.inProcess)));
  PythonChoice choice;
  if (!ChoosePython(settings, pythons, &choice, reason)) return nullptr;
  if (bridge == nullptr || choice.version != bridge->PythonVersion()) {
    // Only an earlier Open loads a bridge, and it stays: its Python's library
    // cannot be unloaded.
    if (bridge != nullptr) {
      *reason = "Python " + std::string(bridge->PythonVersion()) +
                " is loaded in this process already, by an earlier Open; a Python library cannot be unloaded, "
                "so Python " + choice.version + " cannot be loaded beside it";
      return nullptr;
    }
    bridge = linked_ != nullptr ? linked_ : LoadBridge(choice.version, reason);
    if (bridge == nullptr) return nullptr;
    bridge_.store(bridge);
  }
  if (!choice.program.empty() && !SameProgram(choice.program, bridge->PythonProgram())) {
    const std::string own = bridge->PythonProgram();
    *reason = "python=" + choice.program + " is not the Python " + choice.version + " this install embeds" +
              (own.empty() ? std::string() : ", which is " + own);
    return nullptr;
  }
  return bridge;
}

bool PythonPlugin::Open(const char* directory) {
  HostThread* thread = hostThreads_.Get();
  if (thread != nullptr && thread->depth() > 0) {
    ReportOutsideRun("Open called by Python code while the plugin serves a call; it is refused",
                     LogDetail::None);
    return false;
  }
  // A caller that holds Python's lock (a Python thread calling through
  // ctypes, a host that is itself an extension module) gives it up while
  // Open runs: ending a run waits for threads that need it.
  Bridge* const bridgeBefore = bridge_.load();
  const PythonLockGivenBack unlocked(bridgeBefore);
  std::optional<PythonLockGivenBack> unlockedLater;
  TakeTurn();
  const std::lock_guard<Turn> turn(turn_, std::adopt_lock);
  const InsidePlugin inside(thread);
  try {
    // A second Open without a Close first closes the run that is open, so
    // that every Open starts afresh and a failed one serves nothing.
    EndRun();
    closing_.store(kNotClosing);
    FlushLog();
    {
      const std::unique_lock<std::shared_mutex> guard(runGuard_);
      openFailure_.clear();
    }
    const std::string path = LogFilePath(directory);
    bool logOpen = false;
    {
      const std::lock_guard<std::mutex> log(logMutex_);
      logOpen = PluginBase::Open(path.c_str());
    }
    if (!logOpen) {
      return FailOpen("cannot create the log file '" + path + "': " + std::strerror(errno), LogDetail::None);
    }
    PluginSettings settings = ReadPluginSettings(SettingsFilePath(), kPathSeparator);
    if (!settings.refused.empty()) {
      return FailOpen(settings.refused + "; Open fails", LogDetail::None);
    }
    // Relative script directories and sys.path entries mean where they are
    // now: Python code or the host that changes the current directory later
    // does not move them.
    for (std::vector<std::string>* directories : {&settings.scriptDirectories, &settings.pythonPath}) {
      for (std::string& directory : *directories) {
        directory = BelowCurrentDirectory(directory, kPathSeparator);
      }
    }
    const LogDetail log = settings.log;
    for (const std::string& warning : settings.warnings) ReportOutsideRun(warning, log);
    std::string reason;
    Bridge* bridge = ChooseBridge(settings, &reason);
    if (bridge == nullptr) return FailOpen(reason, log);
    // The first bridge to be loaded serves a Python that may run in the
    // host already, and whose lock the caller may hold.
    if (bridgeBefore == nullptr) unlockedLater.emplace(bridge);
    std::unique_ptr<BridgeRun> run = bridge->StartRun(std::move(settings), RunLog{&AppendToLog, this}, &reason);
    if (run == nullptr) return FailOpen(reason, log);
    const std::unique_lock<std::shared_mutex> guard(runGuard_);
    run_ = std::move(run);
    runLog_ = log;
    return true;
  } catch (...) {
    return false;
  }
}

bool PythonPlugin::Close() { return Close(false); }

bool PythonPlugin::Close(bool unloading) {
  HostThread* thread = hostThreads_.Get();
  if (thread != nullptr && thread->depth() > 0) {
    ReportOutsideRun("Close called by Python code while the plugin serves a call; it is refused",
                     LogDetail::None);
    return true;
  }
  const PythonLockGivenBack unlocked(bridge_.load());  // as in Open
  if (!TakeTurnForClose()) {
    // The request runs on in Python, which nothing here may touch now.
    if (unloading) {
      // The process ends, or the host unloads the plugin under its own
      // request: Python is left running as it is, and the run is not ended.
      ReportOutsideRun("a request still runs " + std::to_string(kStopWait.count()) +
                           " s after it was asked to stop; the plugin is unloaded without ending Python",
                       runLog_);
      const std::unique_lock<std::shared_mutex> guard(runGuard_);
      abandonedRun_ = run_.release();
    } else {
      ReportOutsideRun("Close: a request still runs " + std::to_string(kStopWait.count()) +
                           " s after it was asked to stop (code that never looks for the stop, such as C "
                           "code); no request is served now, and the run ends when that request returns",
                       runLog_);
    }
    FlushLog();
    const std::lock_guard<std::mutex> log(logMutex_);
    return PluginBase::Close();
  }
  const std::lock_guard<Turn> turn(turn_, std::adopt_lock);
  const InsidePlugin inside(thread);
  try {
    EndRun();
  } catch (...) {
    // Close never fails; what could not be released stays behind.
  }
  closing_.store(kNotClosing);
  FlushLog();
  const std::lock_guard<std::mutex> log(logMutex_);
  return PluginBase::Close();
}

bool PythonPlugin::TakeTurnForClose() {
  if (turn_.try_lock()) return true;
  // Requests waiting for their turn are refused from now on, and the one
  // being served is asked to stop.
  closing_.store(kWaiting);
  {
    const std::shared_lock<std::shared_mutex> guard(runGuard_);
    if (run_ != nullptr) run_->StopForClose();
  }
  if (turn_.try_lock_for(kStopWait)) return true;
  // The request's thread ends the run once the request returns; if it
  // returned just now, before it could see that, the turn is free again.
  closing_.store(kLeftToRequest);
  return turn_.try_lock();
}

void PythonPlugin::EndRun() {
  std::unique_ptr<BridgeRun> ending;
  {
    const std::unique_lock<std::shared_mutex> guard(runGuard_);
    ending = std::move(run_);
  }
  if (ending != nullptr) ending->End();
}

const char* PythonPlugin::HandleRequest(const char* /*hostArgument*/, const char* functionName,
                                        char* parameters) {
  if (functionName == nullptr || parameters == nullptr) return Refuse(parameters);
  HostThread* thread = hostThreads_.Get();
  if (thread == nullptr) return Refuse(parameters);
  if (IsServedAtOnce(functionName)) {
    const std::shared_lock<std::shared_mutex> guard(runGuard_);
    if (run_ == nullptr) return AnswerOutsideRun(*thread, functionName, parameters);
    if (closing_.load(std::memory_order_relaxed) != kNotClosing) return Refuse(parameters);
    return run_->ServeAtOnce(*thread, functionName, parameters);
  }
  // Python code in a call of this thread calls the plugin again: the turn
  // is already this thread's.
  if (thread->depth() > 0) {
    if (run_ == nullptr || closing_.load(std::memory_order_relaxed) != kNotClosing) return Refuse(parameters);
    return run_->Serve(*thread, functionName, parameters);
  }
  TakeTurn();
  const std::lock_guard<Turn> turn(turn_, std::adopt_lock);
  if (run_ == nullptr || closing_.load(std::memory_order_relaxed) != kNotClosing) return Refuse(parameters);
  const char* answer = run_->Serve(*thread, functionName, parameters);
  if (closing_.load(std::memory_order_relaxed) == kLeftToRequest) EndRunLeftByClose(thread);
  return answer;
}

void PythonPlugin::EndRunLeftByClose(HostThread* thread) {
  const InsidePlugin inside(thread);
  try {
    EndRun();
  } catch (...) {
    // As in Close.
  }
  closing_.store(kNotClosing);
}

std::string PythonPlugin::ReportOutsideRun(const std::string& line, LogDetail log) {
  std::string text = "qorv_python: " + OneLine(line, 1000) + "\n";
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
  if (log != LogDetail::None) AppendToLog(this, text.data(), text.size());
  return text;
}

bool PythonPlugin::FailOpen(const std::string& reason, LogDetail log) {
  std::string text = ReportOutsideRun(reason, log);
  const std::unique_lock<std::shared_mutex> guard(runGuard_);
  openFailure_ = std::move(text);
  return false;
}

// PyLastError answers why the last Open failed, on every thread, until the
// next Open; everything else answers NONE outside a run.
const char* PythonPlugin::AnswerOutsideRun(HostThread& thread, const char* functionName, char* parameters) {
  if (openFailure_.empty() || std::strcmp(functionName, kLastErrorRequest) != 0) return Refuse(parameters);
  CallContext* call = thread.Enter();
  if (call == nullptr) return Refuse(parameters);
  call->answer.Assign(openFailure_);
  thread.Leave();
  CopyAnswer(call->answer.c_str(), call->answer.size(), parameters, kQorvParameterBufferSize);
  return call->answer.c_str();
}

// Called from Python code (sys.stderr's copy) as well: it never throws.
void PythonPlugin::AppendToLog(void* opaque, const char* text, std::size_t length) {
  auto* plugin = static_cast<PythonPlugin*>(opaque);
  try {
    const std::lock_guard<std::mutex> lock(plugin->logMutex_);
    std::string& pending = plugin->pendingLog_;
    AppendPlain(&pending, text, length);
    std::size_t end = pending.rfind('\n');
    if (end == std::string::npos) {
      if (pending.size() <= kLongestPendingLine) return;
      pending += '\n';
      end = pending.size() - 1;
    }
    const std::string lines = pending.substr(0, end + 1);
    pending.erase(0, end + 1);
    plugin->WriteLog("%s", lines.c_str());
  } catch (...) {
    // Without memory the text stays out of the log.
  }
}

void PythonPlugin::FlushLog() {
  const std::lock_guard<std::mutex> lock(logMutex_);
  if (pendingLog_.empty()) return;
  pendingLog_ += '\n';
  WriteLog("%s", pendingLog_.c_str());
  pendingLog_.clear();
}
