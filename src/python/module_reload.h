// reload=changed: a module of the user's own whose file was edited runs
// again in its own module object before the next request, and what its old
// code defined takes on the new code (qorv_support.py,
// _reload_modules_of_files), so that an edit takes effect within a run for
// every importer and every object made before. The files of the user's own modules are watched from a
// helper thread (FileWatch) that lives with this object; a request pays for
// taking in the file system's pending events (a read that finds none, most
// of the time), and after it a look at the size of sys.modules.
#ifndef QORV_PYTHON_MODULE_RELOAD_H
#define QORV_PYTHON_MODULE_RELOAD_H

#include <cstddef>
#include <cstdint>

#include "python/file_watch.h"
#include "python/py_ref.h"

class ErrorReporter;
class Runtime;

// With the lock held, as a run that imported them ends: the byte code of
// the user's own modules that an edit within the second it was written in
// could have made stale goes, so that the next import compiles their source
// as it is then.
void RemoveRacyByteCode(const Runtime& runtime, ErrorReporter& reporter);

class ModuleReload {
 public:
  // With the lock held, when the run starts.
  ModuleReload(const Runtime& runtime, ErrorReporter& reporter);
  // What is still held is dropped without touching Python (Release first).
  ~ModuleReload();
  ModuleReload(const ModuleReload&) = delete;
  ModuleReload& operator=(const ModuleReload&) = delete;

  // With the lock held, before a request: the user's own modules whose
  // files changed are reloaded in place (their racy byte code gone first,
  // see RemoveRacyByteCode); what was not is said in the log.
  void BeforeRequest() {
    // A save completed before the request is seen by it, whether or not the
    // helper thread has got to it yet.
    watch_.CatchUp();
    if (watch_.AnyChanged()) ReloadChanged();
  }
  // With the lock held, after a request: the files of modules it imported
  // are watched from now on.
  void AfterRequest();
  // With the lock held, when the run ends.
  void Release();

 private:
  void ReloadChanged();
  void WatchOwnModules();

  const Runtime& runtime_;
  ErrorReporter& reporter_;
  PyRef kept_;  // the modules that are never the user's own
  std::ptrdiff_t modulesSeen_ = -1;
  // When sys.modules was last looked at (FileClockNow): a module found
  // new was read since then.
  std::int64_t lookedAt_ = 0;
  FileWatch watch_;
};

#endif  // QORV_PYTHON_MODULE_RELOAD_H
