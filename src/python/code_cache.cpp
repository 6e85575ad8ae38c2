#include "python/code_cache.h"

#include <functional>
#include <utility>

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

void CodeCache::Keep(std::string_view source, std::string_view fileName, PyRef code) {
  if (!code || source.size() > kMaxBytes) return;
  const std::size_t hash = HashOf(source, fileName);
  if (Lookup(source, fileName, hash) != entries_.end()) return;
  entries_.push_front(Entry{std::string(fileName), std::string(source), hash, std::move(code)});
  index_.emplace(hash, entries_.begin());
  bytes_ += source.size();
  while (entries_.size() > kMaxEntries || bytes_ > kMaxBytes) {
    Entry& oldest = entries_.back();
    const auto [first, last] = index_.equal_range(oldest.hash);
    for (auto at = first; at != last; ++at) {
      if (&*at->second == &oldest) {
        index_.erase(at);
        break;
      }
    }
    bytes_ -= oldest.source.size();
    entries_.pop_back();  // releases its code
  }
}

void CodeCache::Clear() {
  index_.clear();
  entries_.clear();
  bytes_ = 0;
}
