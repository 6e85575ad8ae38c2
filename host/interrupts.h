// Ctrl-C in qorv-host. While a request runs, Ctrl-C asks the plugin to stop
// it: the signal handler only wakes a thread of qorv-host's own, which sends
// PyInterrupt (and may wait in the plugin as long as that takes). At the
// prompt the session goes on; a run that is not interactive (the command
// line, a session file) is to end once that request has stopped. A second
// Ctrl-C within a second of the first (in a run that is not interactive, any
// second one), or one while no request runs and nobody types at the prompt,
// ends qorv-host as the default disposition would. While a line is typed at
// the prompt, Ctrl-C is noted for the prompt, which drops the line.
#ifndef QORV_HOST_INTERRUPTS_H
#define QORV_HOST_INTERRUPTS_H

#include <string>
#include <thread>

#include "qorv/plugin_base.h"

class Interrupts {
 public:
  // Installs the handler. Done before Open, so that Python, finding a
  // handler in place, installs none of its own.
  Interrupts(PluginBase* plugin, bool interactive);
  // Stops the thread and gives SIGINT its default disposition back.
  ~Interrupts();
  Interrupts(const Interrupts&) = delete;
  Interrupts& operator=(const Interrupts&) = delete;

  // Around each request.
  void RequestStarts();
  void RequestEnded();
  // While the prompt waits for a line.
  void TypingStarts();
  void TypingEnded();
  // True once for each Ctrl-C that came while a line was typed.
  bool TakeTypedInterrupt();
  // Whether a Ctrl-C stopped a request of a run that is not interactive,
  // which is then to send no more and end.
  static bool EndAsked();
  // Ends the process as Ctrl-C's default action does, so that whoever
  // started qorv-host sees it (a shell's status 130).
  [[noreturn]] static void EndAsInterrupted();
  // A temporary directory holding only `fileName` (the plugin's log file, a
  // copy of the settings), which a Ctrl-C, SIGTERM or SIGHUP that ends
  // qorv-host removes on the way out. Called from the main thread, for at
  // most three directories.
  static void RemoveOnInterrupt(const std::string& directory, const char* fileName);

 private:
  void SendInterrupts();

  PluginBase* plugin_;
  int wakeRead_ = -1;
  std::thread sender_;
};

#endif  // QORV_HOST_INTERRUPTS_H
