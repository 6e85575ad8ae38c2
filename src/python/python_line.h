// The subsystems that differ as a whole between Python 2.7 and Python 3:
// CMake builds python2.cpp or python3.cpp, whichever line is embedded.
#ifndef QORV_PYTHON_PYTHON_LINE_H
#define QORV_PYTHON_PYTHON_LINE_H

#include <cstdint>
#include <string>
#include <utility>

#include "python/py_ref.h"

struct _object;  // PyObject

namespace qorv::py {

struct StartOptions {
  // The interpreter program that sys.executable names (and from which
  // Python finds its installation), or "" to let Python choose.
  std::string program;
  // Whether the standard library may be imported from the modules frozen
  // into Python 3.11 and later, whose code a debugger cannot stop in: off,
  // every module is read from its source file.
  bool frozenModules = true;
};

// Starts the interpreter as a guest: no signal handlers, no change to the
// host's locale or C streams, sys.argv ['']. Returns with the global lock
// held by the calling thread. False with the reason when it cannot start.
bool StartInterpreter(const StartOptions& options, std::string* reason);

// Runs the functions registered with atexit, as finalisation would; they
// are gone from the registry afterwards. False with the error set when one
// raised and the error was not printed.
bool RunExitHandlers();

// Compiles the text of a script file; `path` names it in tracebacks. New
// reference, or null with a SyntaxError set.
_object* CompileScript(const std::string& source, const char* path);

// Makes `module` give up its namespace before it goes, where the module
// object would empty it on its way out (Python 2): functions defined in it
// that live on elsewhere keep their globals.
void DetachNamespace(_object* module);

// Tells, without looking the key up again, whether a dictionary still maps
// a key to the very object it mapped it to when the guard was set: that the
// same lookup would find the same object, so that what was found may be
// used again. Each Python line knows it its own way: Python 2 by a look at
// the dictionary's entry itself, Python 3.8 to 3.11 by the dictionary's
// version tag, Python 3.12 and later by watching the dictionary (its version
// tag is deprecated there, and gone from 3.14).
class EntryGuard {
 public:
  EntryGuard() = default;
  // Moved with the lock held; a guard moved over holds nothing (Release it first).
  EntryGuard(EntryGuard&& other) noexcept { *this = std::move(other); }
  EntryGuard& operator=(EntryGuard&& other) noexcept {
    std::swap(dict_, other.dict_);
    std::swap(value_, other.value_);
    std::swap(key_, other.key_);
    std::swap(entry_, other.entry_);
    std::swap(stamp_, other.stamp_);
    std::swap(watched_, other.watched_);
    return *this;
  }
  EntryGuard(const EntryGuard&) = delete;
  EntryGuard& operator=(const EntryGuard&) = delete;
  // What is still held is dropped without touching Python (Release first).
  ~EntryGuard() { static_cast<void>(key_.release()); }

  // With the lock held: guards `dict` mapping `key` to `value`, which a
  // lookup has just found. False, holding nothing, when the dictionary does
  // not map it so now or this Python cannot guard it.
  bool Set(_object* dict, _object* key, _object* value);
  // With the lock held: whether the dictionary still maps the key to the
  // value. Runs no Python code.
  bool Holds() const;
  // With the lock held: lets go of what the guard holds.
  void Release();

 private:
  _object* dict_ = nullptr;
  _object* value_ = nullptr;
  PyRef key_;                  // Python 2: the dictionary's own key object
  const void* entry_ = nullptr;  // Python 2: the entry that held it
  std::uint64_t stamp_ = 0;    // Python 3: the version tag, or the watched dictionary's changes
  void* watched_ = nullptr;    // Python 3.12 and later: the watched dictionary's record
};

}  // namespace qorv::py

#endif  // QORV_PYTHON_PYTHON_LINE_H
