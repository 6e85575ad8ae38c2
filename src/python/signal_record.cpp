#include "python/signal_record.h"

#include <Python.h>

#include "python/python_compat.h"
#include "python/python_library.h"

#if defined(_WIN32)

// Python's DLL has a C runtime of its own, whose signal() never reaches the
// host's handlers: there is nothing to guard.
void SignalDispositions::Read() {}
void SignalDispositions::RestoreChanged() const {}
bool SignalDispositions::Differs(int, void**) const { return false; }
void SignalDispositions::Restore(int) const {}
int SignalDispositions::Simple(int) const { return -1; }
SignalRecord::~SignalRecord() = default;
void SignalRecord::Start() {}
void SignalRecord::Attach() {}
void SignalRecord::Undo() {}
void SignalRecord::Finish() {}

#else

namespace {

bool SameDisposition(const struct sigaction& a, const struct sigaction& b) {
  // sa_handler and sa_sigaction share their storage.
  return a.sa_handler == b.sa_handler && (a.sa_flags & SA_SIGINFO) == (b.sa_flags & SA_SIGINFO);
}

void* HandlerOf(const struct sigaction& action) {
  return reinterpret_cast<void*>(action.sa_handler);
}

// The signal numbers that Python's signal module knows (1 to NSIG - 1).
constexpr int kSignalCount = NSIG;

// The stand-in for the host's default of SIGPIPE and SIGXFSZ while a run is
// open: the write that raised the signal fails, with EPIPE or EFBIG, which
// Python turns into BrokenPipeError or OSError as Python started on its own
// does (it ignores both). A handler, not SIG_IGN, so that programs Python
// starts get the default back when they begin.
void LetTheWriteFail(int) {}

using Handler = void (*)(int);

// The signals whose default, where the host left it, a run replaces.
constexpr int kStoodIn[] = {SIGPIPE, SIGXFSZ};

// What stands for the host's default of `signal` while a run is open, or null.
Handler StandInFor(int signal) {
  for (int stoodIn : kStoodIn) {
    if (signal == stoodIn) return &LetTheWriteFail;
  }
  return nullptr;
}

Handler HandlerNow(int signal) {
  struct sigaction present;
  if (sigaction(signal, nullptr, &present) != 0 || (present.sa_flags & SA_SIGINFO) != 0) return nullptr;
  return present.sa_handler;
}

}  // namespace

void SignalDispositions::Read() {
  actions_.assign(kSignalCount, {});
  read_.assign(kSignalCount, false);
  for (int signal = 1; signal < kSignalCount; ++signal) {
    read_[signal] = sigaction(signal, nullptr, &actions_[signal]) == 0;
  }
}

bool SignalDispositions::Differs(int signal, void** now) const {
  *now = nullptr;
  if (signal >= static_cast<int>(read_.size()) || !read_[signal]) return false;
  struct sigaction present;
  if (sigaction(signal, nullptr, &present) != 0) return false;
  *now = HandlerOf(present);
  return !SameDisposition(present, actions_[signal]);
}

void SignalDispositions::Restore(int signal) const {
  if (signal < static_cast<int>(read_.size()) && read_[signal]) {
    sigaction(signal, &actions_[signal], nullptr);
  }
}

void SignalDispositions::RestoreChanged() const {
  void* now = nullptr;
  for (int signal = 1; signal < static_cast<int>(read_.size()); ++signal) {
    if (Differs(signal, &now)) Restore(signal);
  }
}

int SignalDispositions::Simple(int signal) const {
  if (signal >= static_cast<int>(read_.size()) || !read_[signal]) return -1;
  if ((actions_[signal].sa_flags & SA_SIGINFO) != 0) return -1;
  if (actions_[signal].sa_handler == SIG_DFL) return 0;
  if (actions_[signal].sa_handler == SIG_IGN) return 1;
  return -1;
}

SignalRecord::~SignalRecord() {
  for (PyRef* held : {&getsignal_, &setsignal_, &defaultHandler_, &ignoreHandler_}) {
    static_cast<void>(held->release());
  }
  for (PyRef& handler : pythonHandlersAtStart_) static_cast<void>(handler.release());
}

void SignalRecord::Start() {
  host_.Read();
  standIns_.clear();
  for (int signal : kStoodIn) {
    if (host_.Simple(signal) != 0) continue;
    struct sigaction action {};
    action.sa_handler = StandInFor(signal);
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    if (sigaction(signal, &action, nullptr) == 0) standIns_.push_back(signal);
  }
}

PyRef SignalRecord::PythonHandler(int signal) const {
  PyRef handler = PyRef::Steal(PyObject_CallFunction(getsignal_.get(), const_cast<char*>("i"), signal));
  if (!handler) PyErr_Clear();
  return handler;
}

void SignalRecord::Attach() {
  // Loaded now, if it is not yet: its set-up is what takes SIGINT, and it
  // happens once an interpreter (unless Python code takes the C module out
  // of sys.modules and imports it again).
  PyRef module = PyRef::Steal(PyImport_ImportModule(qorv::py::kSignalModule));
  const auto attribute = [&](const char* name) {
    return module ? PyRef::Steal(PyObject_GetAttrString(module.get(), name)) : PyRef();
  };
  getsignal_ = attribute("getsignal");
  setsignal_ = attribute("signal");
  defaultHandler_ = attribute("SIG_DFL");
  ignoreHandler_ = attribute("SIG_IGN");
  if (!getsignal_ || !setsignal_ || !defaultHandler_ || !ignoreHandler_) {
    PyErr_Clear();
    getsignal_.Reset();
    setsignal_.Reset();
    return;
  }
  void* now = nullptr;
  if (host_.Differs(SIGINT, &now) && IsInPythonLibrary(now)) GiveBack(SIGINT);
  pythonHandlersAtStart_.clear();
  pythonHandlersAtStart_.resize(kSignalCount);
  for (int signal = 1; signal < kSignalCount; ++signal) {
    pythonHandlersAtStart_[signal] = PythonHandler(signal);
  }
}

void SignalRecord::GiveBack(int signal) {
  const int simple = host_.Simple(signal);
  if (simple >= 0 && setsignal_) {
    PyObject* handler = simple == 0 ? defaultHandler_.get() : ignoreHandler_.get();
    PyRef previous = PyRef::Steal(
        PyObject_CallFunction(setsignal_.get(), const_cast<char*>("iO"), signal, handler));
    if (previous) return;
    PyErr_Clear();
  }
  host_.Restore(signal);
}

void SignalRecord::Undo() {
  for (int signal = 1; signal < kSignalCount; ++signal) {
    void* now = nullptr;
    if (!host_.Differs(signal, &now)) continue;
    if (now != nullptr && now == reinterpret_cast<void*>(StandInFor(signal))) continue;  // Finish's
    // Changed since Open: by Python when its own handler stands there, or
    // when Python's record of the handler changed during the run; otherwise
    // by the host, and so left alone.
    bool byPython = IsInPythonLibrary(now);
    if (!byPython && getsignal_) {
      PyRef handler = PythonHandler(signal);
      byPython = handler && handler.get() != pythonHandlersAtStart_[signal].get();
    }
    if (byPython) GiveBack(signal);
  }
  getsignal_.Reset();
  setsignal_.Reset();
  defaultHandler_.Reset();
  ignoreHandler_.Reset();
  pythonHandlersAtStart_.clear();
}

void SignalRecord::Finish() {
  for (int signal : standIns_) {
    if (HandlerNow(signal) == StandInFor(signal)) host_.Restore(signal);
  }
  standIns_.clear();
}

#endif
