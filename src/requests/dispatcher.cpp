#include "requests/dispatcher.h"

#include <algorithm>
#include <vector>

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The edits (a byte inserted, removed or changed) that turn `a` into `b`,
// letter case aside.
std::size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<std::size_t> previous(b.size() + 1), current(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) previous[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    current[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t change = previous[j - 1] + (Lower(a[i - 1]) == Lower(b[j - 1]) ? 0 : 1);
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, change});
    }
    std::swap(previous, current);
  }
  return previous[b.size()];
}

}  // namespace

std::string UnknownRequestReason(const std::string& name, const char* const* names, std::size_t count) {
  std::string reason = "no request is named '" + name + "'";
  // A slip of a few keys, or of letter case, in a name of some length.
  const std::size_t allowed = name.size() < 6 ? 0 : 2;
  const char* meant = nullptr;
  std::size_t best = allowed + 1;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t distance = EditDistance(name, names[i]);
    if (distance < best) {
      best = distance;
      meant = names[i];
    }
  }
  if (meant != nullptr) reason += std::string("; did you mean '") + meant + "'?";
  return reason;
}


void CopyAnswer(const char* answer, std::size_t length, char* buffer, std::size_t bufferSize) {
  if (length > bufferSize - 1) length = bufferSize - 1;
  std::memmove(buffer, answer, length);
  buffer[length] = '\0';
}
