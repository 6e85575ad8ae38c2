#include "python/calls.h"

#include <Python.h>

#include <array>
#include <cstring>
#include <vector>

#include "python/python_compat.h"
#include "requests/same_bytes.h"

namespace {

// The module, from sys.modules when it is loaded: that is the first thing the
// import does itself, and skipping the import machinery makes a call on a
// loaded module cheap. A module removed from sys.modules is imported anew.
PyRef ImportModule(PyBorrowed moduleName) {
  PyRef loaded = PyRef::Borrow(PyBorrowed(qorv::py::DictItem(PyImport_GetModuleDict(), moduleName.get())));
  if (loaded && loaded.get() != Py_None) return loaded;
  if (PyErr_Occurred()) return PyRef();
  return PyRef::Steal(PyImport_Import(moduleName.get()));
}

bool IsDunder(const char* name) { return name[0] == '_' && name[1] == '_'; }

// The attribute, from a plain module's namespace when it is there: that is
// what getattr finds for any name but the module type's own double-underscore
// ones, and a dictionary lookup costs a fraction of getattr. Anything else
// (a module's __getattr__, an object that only stands in sys.modules, a
// missing name and its error) goes through getattr.
PyRef Attribute(PyBorrowed object, PyBorrowed name, const char* text) {
  if (PyModule_CheckExact(object.get()) && !IsDunder(text)) {
    PyBorrowed found(qorv::py::DictItem(PyModule_GetDict(object.get()), name.get()));
    if (found) return PyRef::Borrow(found);
    if (PyErr_Occurred()) return PyRef();
  }
  return PyRef::Steal(PyObject_GetAttr(object.get(), name.get()));
}

// The callable, or null with a TypeError set.
PyRef Callable(PyRef attribute) {
  if (attribute && !PyCallable_Check(attribute.get())) {
    PyErr_Format(PyExc_TypeError, "'%.200s' object is not callable", Py_TYPE(attribute.get())->tp_name);
    return PyRef();
  }
  return attribute;
}

// The Python strings of a call's texts, in order, behind two free slots: one
// for a method's object and one that the callee may use (see
// CallAttributeWithArguments). Most calls have a few arguments, which live on
// the stack.
class Arguments {
 public:
  // Null args() when a text could not be made a string (the error is set).
  Arguments(char** params, std::int32_t paramCount)
      : count_(static_cast<std::size_t>(paramCount < 0 ? 0 : paramCount)) {
    PyObject** slots = onStack_.data();
    if (count_ > kStackArguments) {
      onHeap_.resize(count_ + kFreeSlots);
      slots = onHeap_.data();
    }
    slots[0] = slots[1] = nullptr;  // the free slots, which a callee may read and put back
    args_ = slots + kFreeSlots;
    for (; made_ < count_; ++made_) {
      args_[made_] = qorv::py::TextFromBytes(params[made_]);
      if (args_[made_] == nullptr) break;
    }
  }
  ~Arguments() {
    for (std::size_t i = 0; i < made_; ++i) Py_DECREF(args_[i]);
  }
  Arguments(const Arguments&) = delete;
  Arguments& operator=(const Arguments&) = delete;

  // Null when a text could not be made a string; else the strings, which the
  // call may write a free slot in front of.
  PyObject** args() { return made_ == count_ ? args_ : nullptr; }
  std::size_t count() const { return count_; }

 private:
  static constexpr std::size_t kStackArguments = 8;
  static constexpr std::size_t kFreeSlots = 2;
  std::size_t count_;
  std::size_t made_ = 0;
  PyObject** args_ = nullptr;
  std::array<PyObject*, kStackArguments + kFreeSlots> onStack_;
  std::vector<PyObject*> onHeap_;
};

constexpr std::size_t kMaxKnown = 8;

// Whether `known` is `name`: the lengths first, which tells most names apart.
bool IsName(const std::string& known, CallName name) {
  return known.size() == name.length && SameBytes(known.data(), name.text, name.length);
}

}  // namespace

PythonCalls::~PythonCalls() {
  for (KnownFunction& known : known_) {
    static_cast<void>(known.moduleObject.release());
    static_cast<void>(known.function.release());
  }
}

PyRef PythonCalls::Reported(PyRef result) {
  if (!result) reporter_.ReportPythonError();
  return result;
}

PyRef PythonCalls::CallFunction(CallName module, CallName name, char** params,
                                std::int32_t paramCount) {
  if (module.text == nullptr || name.text == nullptr) return PyRef();
  PyRef function = FindFunction(module, name);
  if (!function) return Reported(PyRef());
  Arguments arguments(params, paramCount);
  if (arguments.args() == nullptr) return Reported(PyRef());
  return Reported(
      PyRef::Steal(qorv::py::CallWithArguments(function.get(), arguments.args(), arguments.count())));
}

PyRef PythonCalls::CallAttribute(PyBorrowed object, CallName name, char** params,
                                 std::int32_t paramCount) {
  // Held for the call: the call may make requests of its own that fill the
  // name cache, which then starts afresh.
  PyRef attributeName = names_.Get(name.text, name.length);
  if (!attributeName) return Reported(PyRef());
  Arguments arguments(params, paramCount);
  if (arguments.args() == nullptr) return Reported(PyRef());
  return Reported(PyRef::Steal(qorv::py::CallAttributeWithArguments(object.get(), attributeName.get(),
                                                                    arguments.args(), arguments.count())));
}

// A request calls the same few module functions again and again: a
// function found before is taken again as long as the guards tell that the
// same lookups would find it: sys.modules maps the name to the same module,
// whose type is still the plain module type (Python code may assign a
// subclass with descriptors of its own to __class__), and whose namespace
// maps the name to the same function. The caller gets a reference of its
// own, since the call may run requests that replace the entry.
PyRef PythonCalls::FindFunction(CallName module, CallName name) {
  const KnownFunction* known = Known(module, name);
  if (known != nullptr && known->inModules.Holds() && PyModule_CheckExact(known->moduleObject.get()) &&
      known->inNamespace.Holds()) {
    return PyRef::Borrow(known->function.borrowed());
  }
  return FindAnew(module, name);
}

// Each step owns what it found before the next, which may run Python code
// (an import, a module's __getattr__, a key comparison).
PyRef PythonCalls::FindAnew(CallName module, CallName name) {
  PyRef moduleName = names_.Get(module.text, module.length);
  if (!moduleName) return PyRef();
  PyRef moduleObject = ImportModule(moduleName.borrowed());
  if (!moduleObject) return PyRef();
  PyRef functionName = names_.Get(name.text, name.length);
  if (!functionName) return PyRef();
  PyRef function = Callable(Attribute(moduleObject.borrowed(), functionName.borrowed(), name.text));
  // Kept only where the two lookups are all there is to getattr: a plain
  // module, and a name that is no double-underscore one of the module type.
  if (!function || !PyModule_CheckExact(moduleObject.get()) || IsDunder(name.text)) return function;
  KnownFunction entry{std::string(module.text, module.length), std::string(name.text, name.length),
                      PyRef::Borrow(moduleObject.borrowed()), PyRef::Borrow(function.borrowed()),
                      qorv::py::EntryGuard(), qorv::py::EntryGuard()};
  // A function that only the module's __getattr__ answers is not in the
  // namespace: it is not kept.
  if (!entry.inModules.Set(PyImport_GetModuleDict(), moduleName.get(), moduleObject.get()) ||
      !entry.inNamespace.Set(PyModule_GetDict(moduleObject.get()), functionName.get(), function.get())) {
    Release(entry);
    return function;
  }
  // The lookups may have run Python code that made requests of its own and
  // changed the entries: the place for this one is found now.
  KnownFunction* place = Known(module, name);
  if (place == nullptr && known_.size() < kMaxKnown) {
    known_.push_back(std::move(entry));
    return function;
  }
  if (place == nullptr) place = &known_[nextKnown_++ % kMaxKnown];
  Release(*place);
  *place = std::move(entry);
  return function;
}

PythonCalls::KnownFunction* PythonCalls::Known(CallName module, CallName name) {
  for (KnownFunction& entry : known_) {
    if (IsName(entry.name, name) && IsName(entry.module, module)) return &entry;
  }
  return nullptr;
}

void PythonCalls::Release(KnownFunction& known) {
  known.inModules.Release();
  known.inNamespace.Release();
  known.moduleObject.Reset();
  known.function.Reset();
}

void PythonCalls::Clear() {
  for (KnownFunction& known : known_) Release(known);
  known_.clear();
  nextKnown_ = 0;
  names_.Clear();
}

const char* ResultText(const PyRef& result, PyRef* owner, std::size_t* length, std::string* why,
                       ErrorReporter& reporter) {
  if (!result) return nullptr;
  Py_ssize_t size = 0;
  if (const char* text = qorv::py::ResultChars(result.get(), owner, &size)) {
    // The answer ends at the first NUL, as the host reads it.
    const void* nul = std::memchr(text, '\0', static_cast<std::size_t>(size));
    *length = nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - text)
                             : static_cast<std::size_t>(size);
    return text;
  }
  if (PyErr_Occurred()) {
    reporter.ReportPythonError();  // a str that cannot be encoded
    return nullptr;
  }
  if (result.get() != Py_None) {
    *why = std::string("the result is of type '") + Py_TYPE(result.get())->tp_name + "', not text";
  }
  return nullptr;
}
