// The small differences between the Python 2.7 and Python 3 builds, and
// between the Python 3 versions, in one place. Whole subsystems that differ
// (starting the interpreter, exit handlers, compiling scripts) have a source
// file per Python line instead: python_line.h.
//
// Request texts are bytes. Python 2 takes them as str (bytes) unchanged. On
// Python 3 they become str, decoded as UTF-8 with "surrogateescape", so every
// byte string survives the round trip; a str result is encoded back the same
// way, and a bytes result gives its bytes.
#ifndef QORV_PYTHON_PYTHON_COMPAT_H
#define QORV_PYTHON_PYTHON_COMPAT_H

#include <Python.h>
#if PY_MAJOR_VERSION < 3
#include <pythread.h>
#endif

#include <cstdint>
#include <cstring>
#include <string>

#include "python/py_ref.h"

namespace qorv::py {

// Whether Py_Finalize followed by a new start gives back what the first run
// took. Measured over 100 cycles: Python 3.10 and 3.11 keep memory flat;
// 2.7, 3.8 and 3.9 leak 5 to 170 KB a cycle, 3.13 about 170 KB and 3.12 over
// 1 MB, and 3.12 corrupts memory once datetime, decimal, ctypes or sqlite3 were
// imported. Versions not measured count as unsafe.
constexpr bool kRestartIsSafe =
    PY_MAJOR_VERSION == 3 && (PY_MINOR_VERSION == 10 || PY_MINOR_VERSION == 11);

#if PY_MAJOR_VERSION >= 3

// A new reference to the Python text of a request text, or null with an error set.
inline PyObject* TextFromBytes(const char* text, std::size_t length) {
  return PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(length), "surrogateescape");
}

// The answer text of a call's result, in place: the NUL-terminated bytes of
// a str (UTF-8, or the bytes that "surrogateescape" stands for) or a bytes
// object, with their length. *owner holds the object that holds them when it
// is not the result itself. Null for a result that has no text (an error is
// set only when a str could not be encoded).
inline const char* ResultChars(PyObject* result, PyRef* owner, Py_ssize_t* length) {
  if (PyUnicode_Check(result)) {
    // The UTF-8 form is cached in the object, and free for ASCII text.
    if (const char* utf8 = PyUnicode_AsUTF8AndSize(result, length)) return utf8;
    PyErr_Clear();  // lone surrogates: encode them back as the bytes they stand for
    *owner = PyRef::Steal(PyUnicode_AsEncodedString(result, "utf-8", "surrogateescape"));
    if (!*owner) return nullptr;
    *length = PyBytes_GET_SIZE(owner->get());
    return PyBytes_AS_STRING(owner->get());
  }
  if (PyBytes_Check(result)) {
    *length = PyBytes_GET_SIZE(result);
    return PyBytes_AS_STRING(result);
  }
  return nullptr;
}

// The item of `key`, or null (an error set only when the lookup failed). The
// Python 3 call skips the saving and restoring of the error state that
// PyDict_GetItem does on every lookup.
inline PyObject* DictItem(PyObject* dict, PyObject* key) { return PyDict_GetItemWithError(dict, key); }

inline PyObject* SysObject(const char* name) { return PySys_GetObject(name); }
inline bool SetSysObject(const char* name, PyObject* value) { return PySys_SetObject(name, value) == 0; }

// A dictionary of the interpreter's that every copy of the plugin in the
// process finds, and Python code does not see: the interpreter's own
// dictionary for extensions (borrowed; null with an error set).
inline PyObject* InterpreterRecord() { return PyInterpreterState_GetDict(PyThreadState_Get()->interp); }

inline PyObject* CallMethodNoArgs(PyObject* object, const char* method) {
  return PyObject_CallMethod(object, method, nullptr);
}

// The same with the method's name as a Python string, which spares making
// one on every call; from Python 3.9 without a bound method either.
inline PyObject* CallMethodNoArgs(PyObject* object, PyObject* method) {
#if PY_MINOR_VERSION >= 9
  return PyObject_CallMethodNoArgs(object, method);
#else
  return PyObject_CallMethodObjArgs(object, method, nullptr);
#endif
}

// A new reference to the interned Python string of `text`, a name that the
// plugin looks up again and again.
inline PyObject* InternedText(const char* text) { return PyUnicode_InternFromString(text); }

// Calls `callable` with positional arguments, without building a tuple where
// the Python version can. `args` has one free slot before args[0], which the
// callee may use (to prepend a bound method's self).
inline PyObject* CallWithArguments(PyObject* callable, PyObject** args, std::size_t count) {
#if PY_MINOR_VERSION >= 9
  return PyObject_Vectorcall(callable, args, count | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr);
#else
  return _PyObject_Vectorcall(callable, args, count | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr);
#endif
}

// Calls attribute `name` of `object` with positional `args`, which have two
// free slots before args[0]. From Python 3.9 a method is looked up and called
// in one step, without a bound method made for the call; the errors are
// getattr's and the call's own either way.
inline PyObject* CallAttributeWithArguments(PyObject* object, PyObject* name, PyObject** args,
                                            std::size_t count) {
#if PY_MINOR_VERSION >= 9
  args[-1] = object;
  return PyObject_VectorcallMethod(name, args - 1, (count + 1) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr);
#else
  PyRef attribute = PyRef::Steal(PyObject_GetAttr(object, name));
  if (!attribute) return nullptr;
  return _PyObject_Vectorcall(attribute.get(), args, count | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr);
#endif
}

// The current thread state, or null. From Python 3.12 it is the calling
// thread's; before, it is that of the thread holding the global lock, which
// may be another thread.
inline PyThreadState* CurrentThreadState() {
#if PY_MINOR_VERSION >= 13
  return PyThreadState_GetUnchecked();
#else
  return _PyThreadState_UncheckedGet();
#endif
}

inline PyObject* EvalCode(PyObject* code, PyObject* globals) {
  return PyEval_EvalCode(code, globals, globals);
}

// Compiles a code string as PyRun_String does: named "<string>", with no
// compiler flags inherited from elsewhere.
inline PyObject* CompileSource(const char* source) {
  return Py_CompileStringExFlags(source, "<string>", Py_file_input, nullptr, -1);
}

// The C module behind the signal module.
constexpr const char kSignalModule[] = "_signal";

using ThreadIdent = unsigned long;

// Asks thread `id` to raise `exception` (null: forgets one asked for) at the
// next bytecode it runs; the lock must be held.
inline void RaiseInThread(ThreadIdent id, PyObject* exception) { PyThreadState_SetAsyncExc(id, exception); }

// The traceback that printing the exception `value` shows, as a new
// reference: `traceback`, which `value` is made to carry too (Python 3.12
// prints the one that `value` carries, earlier versions the one they are
// given, and an import may have trimmed the one given), or without one the
// one `value` carries.
// The module that printing an exception of class `type` puts before the
// class's name, where traceback.format_exception leaves it out: "__main__"
// before Python 3.11, which prints it as the traceback module does.
inline std::string ModuleShownBeforeClass(PyObject* type) {
#if PY_VERSION_HEX < 0x030B0000
  PyRef module = PyRef::Steal(PyObject_GetAttrString(type, "__module__"));
  const bool main = module && PyUnicode_Check(module.get()) &&
                    PyUnicode_CompareWithASCIIString(module.get(), "__main__") == 0;
  PyErr_Clear();
  return main ? "__main__" : std::string();
#else
  static_cast<void>(type);
  return std::string();
#endif
}

inline PyObject* ShownTraceback(PyObject* value, PyObject* traceback) {
  if (value == nullptr || !PyExceptionInstance_Check(value)) {
    Py_XINCREF(traceback);
    return traceback;
  }
  if (traceback == nullptr) return PyException_GetTraceback(value);
  if (PyException_SetTraceback(value, traceback) != 0) PyErr_Clear();
  Py_INCREF(traceback);
  return traceback;
}

// Where the import system keeps the byte code of the source file `source`
// (sys.pycache_prefix and the optimisation level included), and where its
// header records the source's time: magic, flags, time, size. Python 3's
// own function, which its import system always has. False with no error set
// when it cannot tell.
inline bool ByteCodeOf(const std::string& source, std::string* path, std::size_t* timeAt) {
  *timeAt = 8;
  PyObject* external = PyDict_GetItemString(PyImport_GetModuleDict(), "_frozen_importlib_external");
  PyRef function = external ? PyRef::Steal(PyObject_GetAttrString(external, "cache_from_source")) : PyRef();
  PyRef text = function ? PyRef::Steal(PyUnicode_DecodeFSDefault(source.c_str())) : PyRef();
  PyRef found = text ? PyRef::Steal(PyObject_CallFunctionObjArgs(function.get(), text.get(), nullptr)) : PyRef();
  PyRef bytes = found ? PyRef::Steal(PyUnicode_EncodeFSDefault(found.get())) : PyRef();
  if (!bytes) {
    PyErr_Clear();
    return false;
  }
  path->assign(PyBytes_AS_STRING(bytes.get()), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.get())));
  return true;
}

// Whether the byte code with this header (16 bytes) is told current by the
// source's time and size: the flags of a hash-based one are not zero.
inline bool ByteCodeIsTimed(const unsigned char* header) {
  return (header[4] | header[5] | header[6] | header[7]) == 0;
}

// The parts of a code object that hold memory of their own, beside what
// sys.getsizeof says of the object itself. From 3.11 the byte code lies in
// the object (co_code would make a copy of it), and co_varnames is made on
// each look, a tuple of the names the code holds; the line table is
// co_linetable from 3.10 (co_lnotab is made on each look).
#if PY_VERSION_HEX >= 0x030B0000
constexpr const char* kCodeParts[] = {"co_consts",   "co_names",    "co_varnames",      "co_freevars",
                                      "co_cellvars", "co_linetable", "co_exceptiontable"};
#elif PY_VERSION_HEX >= 0x030A0000
constexpr const char* kCodeParts[] = {"co_code",     "co_consts",   "co_names",    "co_varnames",
                                      "co_freevars", "co_cellvars", "co_linetable"};
#else
constexpr const char* kCodeParts[] = {"co_code",     "co_consts",   "co_names", "co_varnames",
                                      "co_freevars", "co_cellvars", "co_lnotab"};
#endif

// Made by a thread that runs no Python before it waits for the lock to stop
// the thread that runs: Python 3 hands the lock over on request by itself.
class LockRequest {
 public:
  LockRequest() {}
  ~LockRequest() {}
};

#else  // Python 2.7

inline PyObject* TextFromBytes(const char* text, std::size_t length) {
  return PyString_FromStringAndSize(text, static_cast<Py_ssize_t>(length));
}

// A str gives its bytes; a unicode object its text in the default encoding
// (an error is set when that encoding cannot represent it).
inline const char* ResultChars(PyObject* result, PyRef* owner, Py_ssize_t* length) {
  if (PyString_Check(result)) {
    *length = PyString_GET_SIZE(result);
    return PyString_AS_STRING(result);
  }
  if (!PyUnicode_Check(result)) return nullptr;
  *owner = PyRef::Steal(PyUnicode_AsEncodedString(result, nullptr, nullptr));  // default encoding
  if (!*owner) return nullptr;
  *length = PyString_GET_SIZE(owner->get());
  return PyString_AS_STRING(owner->get());
}

inline PyObject* DictItem(PyObject* dict, PyObject* key) { return PyDict_GetItem(dict, key); }

inline PyObject* SysObject(const char* name) { return PySys_GetObject(const_cast<char*>(name)); }
inline bool SetSysObject(const char* name, PyObject* value) {
  return PySys_SetObject(const_cast<char*>(name), value) == 0;
}

// Python 2 has no dictionary of the interpreter's for extensions: the record
// is a dictionary in sys, under a name of the plugin's.
inline PyObject* InterpreterRecord() {
  constexpr const char kName[] = "_qorv_python_record";
  if (PyObject* record = SysObject(kName)) return record;
  PyRef made = PyRef::Steal(PyDict_New());
  if (!made || !SetSysObject(kName, made.get())) return nullptr;
  return made.get();  // sys holds it now
}

inline PyObject* CallMethodNoArgs(PyObject* object, const char* method) {
  return PyObject_CallMethod(object, const_cast<char*>(method), nullptr);
}

inline PyObject* CallMethodNoArgs(PyObject* object, PyObject* method) {
  return PyObject_CallMethodObjArgs(object, method, nullptr);
}

inline PyObject* InternedText(const char* text) { return PyString_InternFromString(text); }

// Python 2 calls with a tuple; the free slot before args[0] is not used.
inline PyObject* CallWithArguments(PyObject* callable, PyObject** args, std::size_t count) {
  PyRef tuple = PyRef::Steal(PyTuple_New(static_cast<Py_ssize_t>(count)));
  if (!tuple) return nullptr;
  for (std::size_t i = 0; i < count; ++i) {
    Py_INCREF(args[i]);
    PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(i), args[i]);  // the tuple takes this reference
  }
  return PyObject_Call(callable, tuple.get(), nullptr);
}

// Calls attribute `name` of `object` with positional `args` (two free slots
// before args[0], unused here).
inline PyObject* CallAttributeWithArguments(PyObject* object, PyObject* name, PyObject** args,
                                            std::size_t count) {
  PyRef attribute = PyRef::Steal(PyObject_GetAttr(object, name));
  if (!attribute) return nullptr;
  return CallWithArguments(attribute.get(), args, count);
}

inline PyThreadState* CurrentThreadState() { return _PyThreadState_Current; }

inline PyObject* EvalCode(PyObject* code, PyObject* globals) {
  return PyEval_EvalCode(reinterpret_cast<PyCodeObject*>(code), globals, globals);
}

inline PyObject* CompileSource(const char* source) { return Py_CompileString(source, "<string>", Py_file_input); }

constexpr const char kSignalModule[] = "signal";

using ThreadIdent = long;

// Python 2 looks for an exception asked of a thread only every check
// interval (100 bytecodes, which may take a second of time.sleep calls): a
// zero ticker makes the running thread look at its next bytecode. Setting it
// needs no lock, as a signal's pending call does.
inline void RaiseInThread(ThreadIdent id, PyObject* exception) {
  PyThreadState_SetAsyncExc(id, exception);
  _Py_Ticker = 0;
}

// The module that printing an exception of class `type` puts before the
// class's name, where traceback.format_exception leaves it out: Python 2
// prints every module but that of the built-in exceptions.
inline std::string ModuleShownBeforeClass(PyObject* type) {
  PyRef module = PyRef::Steal(PyObject_GetAttrString(type, "__module__"));
  std::string name;
  if (module && PyString_Check(module.get())) name = PyString_AS_STRING(module.get());
  PyErr_Clear();
  return name == "exceptions" ? std::string() : name;
}

// Python 2's exceptions carry no traceback of their own.
inline PyObject* ShownTraceback(PyObject* /*value*/, PyObject* traceback) {
  Py_XINCREF(traceback);
  return traceback;
}

// Python 2 gives its lock up only every check interval, and the thread that
// gives it up takes it straight back, mostly before a waiting thread wakes:
// the watchdog or PyInterrupt could wait seconds for it. While one of them
// waits, the running thread gives the lock up at every bytecode, which lets
// the waiting thread in within a moment; the interval is put back after.
class LockRequest {
 public:
  LockRequest() : interval_(_Py_CheckInterval) {
    _Py_CheckInterval = 1;
    _Py_Ticker = 0;
  }
  ~LockRequest() {
    if (_Py_CheckInterval == 1) _Py_CheckInterval = interval_;  // unless another request put it back
  }
  LockRequest(const LockRequest&) = delete;
  LockRequest& operator=(const LockRequest&) = delete;

 private:
  int interval_;
};

// Python 2 keeps the byte code beside the source (.pyc, or .pyo when
// optimising), with the source's time after the magic number.
inline bool ByteCodeOf(const std::string& source, std::string* path, std::size_t* timeAt) {
  *timeAt = 4;
  *path = source + (Py_OptimizeFlag != 0 ? "o" : "c");
  return true;
}

// The parts of a code object that hold memory of their own, beside what
// sys.getsizeof says of the object itself.
constexpr const char* kCodeParts[] = {"co_code",     "co_consts",   "co_names", "co_varnames",
                                      "co_freevars", "co_cellvars", "co_lnotab"};

// Python 2's byte code is always told current by the source's time.
inline bool ByteCodeIsTimed(const unsigned char* /*header*/) { return true; }

#endif

inline PyObject* TextFromBytes(const char* text) { return TextFromBytes(text, std::strlen(text)); }

// The answer text of a result copied into *out, up to its first NUL; false
// when the result has no text.
inline bool ResultText(PyObject* result, std::string* out) {
  PyRef owner;
  Py_ssize_t length = 0;
  const char* text = ResultChars(result, &owner, &length);
  if (text == nullptr) return false;
  out->assign(text);
  return true;
}

}  // namespace qorv::py

#endif  // QORV_PYTHON_PYTHON_COMPAT_H
