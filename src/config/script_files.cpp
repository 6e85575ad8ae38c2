/*
 * Reads script files whole into memory, on POSIX through a non-blocking open that takes only
 * regular files, and elsewhere through std::fopen after a status check. FindScriptFile tries the
 * directories in order and returns the first readable path. ScriptReader::Find does the same
 * through Read. Read keeps the text and a stamp of the file for at most 64 paths, so an unchanged
 * script comes from memory after one stat. The pointers it returns point into that map.
 */
#include "config/script_files.h"

#include "config/file_clock.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// How many scripts a ScriptReader remembers: beyond, it starts over.
constexpr std::size_t kKnownScripts = 64;

}  // namespace

#if !defined(_WIN32)

namespace {

std::int64_t Nanoseconds(const timespec& time) {
  // Seconds and nanoseconds folded into one count, so stamps compare as single integers.
  return static_cast<std::int64_t>(time.tv_sec) * kFileTimeSecond + time.tv_nsec;
}

// Opened without waiting (a FIFO with no writer would block the open), then
// taken only when it is a regular file; read straight into the text, at the
// size the file has. *status is the file's as it was opened.
bool ReadRegularFile(const char* path, std::string* text, struct stat* status) {
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  // The type is checked on the opened descriptor rather than on the path, so the status describes
  // the very file that is read.
  bool read = fstat(fd, status) == 0 && S_ISREG(status->st_mode);
  if (read) {
    text->resize(static_cast<std::size_t>(status->st_size));
    std::size_t have = 0;
    for (;;) {
      // Growing by 4096 when full catches both growth and the end: a 10-byte file fills its 10
      // bytes, grows to 4106, gets 0 from read and is cut back to 10.
      if (have == text->size()) text->resize(have + 4096);  // the file grew, or is at its end
      const ssize_t got = ::read(fd, &(*text)[have], text->size() - have);
      if (got < 0) {
        read = false;
        break;
      }
      if (got == 0) break;
      have += static_cast<std::size_t>(got);
    }
    text->resize(have);
  }
  close(fd);
  return read;
}

}  // namespace

bool ReadScriptFile(const char* path, std::string* text) {
  struct stat status;
  return ReadRegularFile(path, text, &status);
}

const std::string* ScriptReader::Read(const std::string& path) {
  struct stat status;
  const auto found = known_.find(path);
  if (found != known_.end()) {
    // A remembered path that is gone or no longer a regular file is forgotten.
    if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
      known_.erase(found);
      return nullptr;
    }
    const Known& known = found->second;
    const Stamp now{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
                    static_cast<std::int64_t>(status.st_size), Nanoseconds(status.st_mtim), Nanoseconds(status.st_ctim)};
    // Served from memory only when the stamp is unchanged and the last modification lies more than
    // one granularity step before the recorded read. Otherwise a write in the same tick as the
    // read could go unseen, so the file is read again.
    if (now == known.stamp && now.modified + FileStampGranularity(now.modified) < known.readAt) return &known.text;
  }
  std::string text;
  if (!ReadRegularFile(path.c_str(), &text, &status)) {
    if (found != known_.end()) known_.erase(found);
    return nullptr;
  }
  // When the map is full and a new path comes, every entry is dropped at once rather than one
  // evicted.
  if (found == known_.end() && known_.size() >= kKnownScripts) known_.clear();
  Known& known = known_[path];
  known.stamp = Stamp{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
                      static_cast<std::int64_t>(status.st_size), Nanoseconds(status.st_mtim),
                      Nanoseconds(status.st_ctim)};
  // Taken after the read, so a write that lands in the same tick leaves the modification within
  // one granularity step of readAt, and the check above reads again.
  known.readAt = FileClockNow();
  // The held text is replaced only when the bytes differ.
  if (known.text != text) known.text.swap(text);
  return &known.text;
}

#else

bool ReadScriptFile(const char* path, std::string* text) {
  std::error_code error;
  // The type is checked before fopen, so a directory or a pipe is turned away without being
  // opened.
  if (!std::filesystem::is_regular_file(std::filesystem::status(path, error))) return false;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path, "rb"), &std::fclose);
  if (file == nullptr) return false;
  text->clear();
  char chunk[65536];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) text->append(chunk, got);
  return std::ferror(file.get()) == 0;
}

// Without the file's change time and inode at hand, every run reads.
const std::string* ScriptReader::Read(const std::string& path) {
  Known& known = known_[path];
  // Every call reads the file again; a failed read drops the entry that known_[path] has just
  // created.
  if (ReadScriptFile(path.c_str(), &known.text)) return &known.text;
  known_.erase(path);
  return nullptr;
}

#endif

std::string FindScriptFile(const std::vector<std::string>& directories, const char* fileName,
                           const char* separator, std::string* text) {
  if (fileName == nullptr || separator == nullptr) return "";
  for (const std::string& directory : directories) {
    const std::string path = directory + separator + fileName;
    if (ReadScriptFile(path.c_str(), text)) return path;
  }
  return "";
}

const std::string* ScriptReader::Find(const std::vector<std::string>& directories, const char* fileName,
                                      const char* separator, std::string* path) {
  if (fileName == nullptr || separator == nullptr) return nullptr;
  for (const std::string& directory : directories) {
    // *path holds each attempt in turn and is cleared when no directory gives a readable script.
    path->assign(directory).append(separator).append(fileName);
    if (const std::string* text = Read(*path)) return text;
  }
  path->clear();
  return nullptr;
}
