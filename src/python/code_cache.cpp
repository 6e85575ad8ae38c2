#include "python/code_cache.h"

#include <Python.h>

#include <functional>
#include <utility>

#include "python/python_compat.h"

namespace {

// The memory of `object` by sys.getsizeof, and of what it holds where it
// is a constant of compiled code: the items of tuples and frozensets, and
// nested code with its parts. Constants that are shared (small numbers,
// interned names) count wherever they appear, so the figure errs high.
std::size_t SizeOf(PyObject* object, PyObject* getsizeof) {
  PyRef size = PyRef::Steal(PyObject_CallFunctionObjArgs(getsizeof, object, nullptr));
  const Py_ssize_t own = size ? PyNumber_AsSsize_t(size.get(), nullptr) : -1;
  std::size_t total = own > 0 ? static_cast<std::size_t>(own) : 0;
  PyErr_Clear();
  if (PyTuple_Check(object)) {
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(object); ++i) total += SizeOf(PyTuple_GET_ITEM(object, i), getsizeof);
  } else if (PyFrozenSet_Check(object)) {
    PyRef items = PyRef::Steal(PySequence_Tuple(object));
    if (items) total += SizeOf(items.get(), getsizeof);
    PyErr_Clear();
  } else if (PyCode_Check(object)) {
    for (const char* part : qorv::py::kCodeParts) {
      PyRef held = PyRef::Steal(PyObject_GetAttrString(object, part));
      if (held) total += SizeOf(held.get(), getsizeof);
      PyErr_Clear();
    }
  }
  return total;
}

}  // namespace

CodeCache::~CodeCache() {
  for (Entry& entry : entries_) static_cast<void>(entry.code.release());
}

// Of the file name, the length and the two ends of the text: enough to tell
// texts apart for the index, without reading a long script twice (a hit
// compares the whole text anyway).
std::size_t CodeCache::HashOf(std::string_view source, std::string_view fileName) {
  constexpr std::size_t kEnd = 256;
  const std::hash<std::string_view> hash;
  std::size_t h = hash(fileName) * 31 + source.size();
  h = h * 31 + hash(source.substr(0, kEnd));
  if (source.size() > kEnd) h = h * 31 + hash(source.substr(source.size() - kEnd));
  return h;
}

CodeCache::Entries::iterator CodeCache::Lookup(std::string_view source, std::string_view fileName,
                                               std::size_t hash) {
  const auto [first, last] = index_.equal_range(hash);
  for (auto at = first; at != last; ++at) {
    const Entry& entry = *at->second;
    if (entry.source == source && entry.fileName == fileName) return at->second;
  }
  return entries_.end();
}

PyRef CodeCache::Find(std::string_view source, std::string_view fileName) {
  if (entries_.empty()) return PyRef();
  const auto found = Lookup(source, fileName, HashOf(source, fileName));
  if (found == entries_.end()) return PyRef();
  entries_.splice(entries_.begin(), entries_, found);
  return PyRef::Borrow(found->code.borrowed());
}

// Compiled code takes several times the memory of its text (a megabyte of
// assignments is some seven on Python 3.11): the bound counts both. The code
// of a short text is not measured, which would cost more than compiling it
// (a line of code weighs some hundreds of bytes compiled): it counts at
// kShortCodeBytes and kShortCodeFactor times its text, more than measured on
// any Python served.
std::size_t CodeCache::BytesOf(std::string_view source, std::string_view fileName, _object* code) {
  constexpr std::size_t kMeasuredFrom = 4096;
  constexpr std::size_t kShortCodeBytes = 1024;
  constexpr std::size_t kShortCodeFactor = 16;
  const std::size_t text = source.size() + fileName.size();
  if (source.size() < kMeasuredFrom) return text + kShortCodeBytes + kShortCodeFactor * source.size();
  PyObject* getsizeof = qorv::py::SysObject("getsizeof");  // borrowed
  return text + (getsizeof != nullptr ? SizeOf(code, getsizeof) : kShortCodeFactor * source.size());
}

void CodeCache::Keep(std::string_view source, std::string_view fileName, PyRef code) {
  if (!code || source.size() > kMaxBytes) return;
  const std::size_t hash = HashOf(source, fileName);
  if (Lookup(source, fileName, hash) != entries_.end()) return;
  const std::size_t bytes = BytesOf(source, fileName, code.get());
  if (bytes > kMaxBytes) return;
  entries_.push_front(Entry{std::string(fileName), std::string(source), hash, bytes, std::move(code)});
  index_.emplace(hash, entries_.begin());
  bytes_ += bytes;
  while (entries_.size() > kMaxEntries || bytes_ > kMaxBytes) {
    Entry& oldest = entries_.back();
    const auto [first, last] = index_.equal_range(oldest.hash);
    for (auto at = first; at != last; ++at) {
      if (&*at->second == &oldest) {
        index_.erase(at);
        break;
      }
    }
    bytes_ -= oldest.bytes;
    entries_.pop_back();  // releases its code
  }
}

void CodeCache::Clear() {
  index_.clear();
  entries_.clear();
  bytes_ = 0;
}
