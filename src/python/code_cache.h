// The compiled code of the code strings and script files a run has run, so
// that a text that runs again is not compiled again. An entry is used only
// for the very text it was compiled from, byte for byte, under the same file
// name: a script is read afresh each time, and an edit of any kind (one of
// the same size within the same second included) compiles anew. A text that
// does not compile is never kept, so its error is printed each time. At most
// kMaxEntries texts are kept, holding kMaxBytes of memory together: their
// text and their compiled code, measured by sys.getsizeof. The least
// recently used goes first.
#ifndef QORV_PYTHON_CODE_CACHE_H
#define QORV_PYTHON_CODE_CACHE_H

#include <cstddef>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>

#include "python/py_ref.h"

class CodeCache {
 public:
  static constexpr std::size_t kMaxEntries = 256;
  static constexpr std::size_t kMaxBytes = 16 * 1024 * 1024;  // of text and code

  CodeCache() = default;
  CodeCache(const CodeCache&) = delete;
  CodeCache& operator=(const CodeCache&) = delete;
  // What is still held is dropped without touching Python (Clear it first).
  ~CodeCache();

  // With the lock held: the code compiled from `source` under `fileName`,
  // or null when none is kept.
  PyRef Find(std::string_view source, std::string_view fileName);
  // With the lock held: keeps `code`, compiled from `source` under `fileName`.
  void Keep(std::string_view source, std::string_view fileName, PyRef code);
  // With the lock held: lets go of every entry.
  void Clear();

 private:
  struct Entry {
    std::string fileName;
    std::string source;
    std::size_t hash;
    std::size_t bytes;  // the memory it holds, text and code
    PyRef code;
  };
  using Entries = std::list<Entry>;  // most recently used first
  static std::size_t BytesOf(std::string_view source, std::string_view fileName, _object* code);
  static std::size_t HashOf(std::string_view source, std::string_view fileName);
  Entries::iterator Lookup(std::string_view source, std::string_view fileName, std::size_t hash);

  Entries entries_;
  std::unordered_multimap<std::size_t, Entries::iterator> index_;
  std::size_t bytes_ = 0;
};

#endif  // QORV_PYTHON_CODE_CACHE_H
