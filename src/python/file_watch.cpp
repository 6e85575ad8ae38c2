#include "python/file_watch.h"

#include "config/file_clock.h"

#include <cerrno>
#include <chrono>
#include <filesystem>

#if defined(__linux__)
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>
#endif
#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace {

std::string DirectoryOf(const std::string& path) {
  const std::size_t at = path.find_last_of("/\\");
  return at == std::string::npos ? std::string(".") : path.substr(0, at);
}

#if !defined(__linux__)
// How often the files are looked at where nothing tells of a change.
constexpr std::chrono::milliseconds kLookEvery(250);
#endif

#if defined(__linux__)
// What a watched directory tells of: its files written, created, renamed
// into it or touched, and its own move or removal.
constexpr std::uint32_t kDirectoryEvents =
    IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF | IN_ONLYDIR;
// How often a directory that was moved away is looked for while its path is empty.
constexpr int kLookForLostEveryMs = 100;

bool IsBelow(const std::string& path, const std::string& directory) {
  return path.size() > directory.size() && path.compare(0, directory.size(), directory) == 0 &&
         path[directory.size()] == '/';
}
#endif

}  // namespace

FileWatch::FileState FileWatch::StateOf(const std::string& path) {
  FileState state;
#if defined(_WIN32)
  // The file system's own time, in 100 ns steps: the C runtime's stat has
  // whole seconds, in which a save of the same size would go unseen.
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return state;
  state.modified = static_cast<std::int64_t>((static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                                             data.ftLastWriteTime.dwLowDateTime);
  state.size = static_cast<std::int64_t>((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
#else
  struct stat status;
  if (stat(path.c_str(), &status) != 0) return state;
  state.modified = static_cast<std::int64_t>(status.st_mtim.tv_sec) * kFileTimeSecond + status.st_mtim.tv_nsec;
  state.size = static_cast<std::int64_t>(status.st_size);
  state.identity = static_cast<std::uint64_t>(status.st_ino);
#endif
  return state;
}

bool FileWatch::ModifiedSince(const FileState& state, std::int64_t moment) {
  if (state.size < 0) return false;
  return state.modified + FileStampGranularity(state.modified) >= moment;
}

FileWatch::FileWatch() {
#if defined(__linux__)
  notify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (pipe2(stopPipe_, O_CLOEXEC) != 0) stopPipe_[0] = stopPipe_[1] = -1;
#endif
  thread_ = std::thread(&FileWatch::Run, this);
}

FileWatch::~FileWatch() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
#if defined(__linux__)
  if (stopPipe_[1] >= 0) {
    const char stop = 0;
    while (write(stopPipe_[1], &stop, 1) < 0 && errno == EINTR) {
    }
  }
#endif
  thread_.join();
#if defined(__linux__)
  for (int fd : {notify_, stopPipe_[0], stopPipe_[1]}) {
    if (fd >= 0) close(fd);
  }
#endif
}

void FileWatch::Add(const std::string& path, std::int64_t readSince) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (files_.count(path) != 0) return;
#if defined(__linux__)
  // The directory is watched before the file's state is taken, so that no
  // change falls between the two.
  const std::string directory = DirectoryOf(path);
  bool watched = lost_.count(directory) != 0;
  for (const auto& entry : directories_) watched = watched || entry.second == directory;
  if (!watched) WatchDirectory(directory);
#endif
  const FileState state = StateOf(path);
  files_[path] = state;
  // Read before this state was taken, perhaps before an edit that this
  // state already holds.
  if (ModifiedSince(state, readSince)) MarkChanged(path);
}

std::vector<std::string> FileWatch::TakeChanged() {
  const std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> changed(changed_.begin(), changed_.end());
  changed_.clear();
  anyChanged_.store(false, std::memory_order_release);
  return changed;
}

void FileWatch::MarkChanged(const std::string& path) {
  changed_.insert(path);
  anyChanged_.store(true, std::memory_order_release);
}

void FileWatch::Look(const std::string& directory, const std::set<std::string>& written) {
  for (auto& [path, known] : files_) {
    if (!directory.empty() && DirectoryOf(path) != directory) continue;
    const FileState now = StateOf(path);
    // A file that is gone for now (an editor that deletes before it writes)
    // keeps what was loaded until it is back.
    if (now.size < 0) continue;
    if (now == known && written.count(path) == 0) continue;
    known = now;
    MarkChanged(path);
  }
}

#if defined(__linux__)

int FileWatch::WatchDirectory(const std::string& directory) {
  if (notify_ < 0) return -1;
  const int descriptor = inotify_add_watch(notify_, directory.c_str(), kDirectoryEvents);
  if (descriptor >= 0) directories_[descriptor] = directory;
  return descriptor;
}

void FileWatch::CatchUp() {
  const std::lock_guard<std::mutex> lock(mutex_);
  TakeEvents();
}

// The watch stays with the directory's inode wherever it goes: the path is
// watched anew, and so are the watched directories below it, which moved
// with it. All their files count as changed: whatever now lies at their
// paths is another file.
void FileWatch::LoseDirectory(int descriptor, bool stillWatched) {
  const auto found = directories_.find(descriptor);
  if (found == directories_.end()) return;
  const std::string lost = found->second;
  for (auto at = directories_.begin(); at != directories_.end();) {
    if (at->second != lost && !IsBelow(at->second, lost)) {
      ++at;
      continue;
    }
    if (at->first != descriptor || stillWatched) inotify_rm_watch(notify_, at->first);
    lost_.insert(at->second);
    at = directories_.erase(at);
  }
  for (const auto& entry : files_) {
    if (IsBelow(entry.first, lost)) MarkChanged(entry.first);
  }
  anyLost_.store(true, std::memory_order_release);
}

void FileWatch::WatchLostDirectories() {
  for (auto at = lost_.begin(); at != lost_.end();) {
    if (WatchDirectory(*at) < 0) {
      ++at;
      continue;
    }
    // The files as they are in the directory now are the known ones; taken
    // after the watch, so that no change falls between the two.
    for (auto& [path, known] : files_) {
      if (DirectoryOf(path) != *at) continue;
      known = StateOf(path);
      MarkChanged(path);
    }
    at = lost_.erase(at);
  }
  anyLost_.store(!lost_.empty(), std::memory_order_release);
}

void FileWatch::TakeEvents() {
  if (notify_ < 0) return;
  if (anyLost_.load(std::memory_order_acquire)) WatchLostDirectories();
  alignas(inotify_event) char events[4096];
  std::set<std::string> directories;
  std::set<std::string> written;
  bool overflowed = false;
  for (;;) {
    const ssize_t got = read(notify_, events, sizeof events);
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if ((event->mask & IN_Q_OVERFLOW) != 0) overflowed = true;
      if ((event->mask & (IN_MOVE_SELF | IN_DELETE_SELF | IN_IGNORED)) != 0) {
        // After IN_DELETE_SELF or IN_IGNORED the kernel has dropped the watch.
        LoseDirectory(event->wd, (event->mask & IN_MOVE_SELF) != 0);
        continue;
      }
      const auto directory = directories_.find(event->wd);
      if (directory == directories_.end()) continue;
      directories.insert(directory->second);
      if (event->len > 0 && (event->mask & (IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE)) != 0) {
        written.insert(directory->second + "/" + event->name);
      }
    }
  }
  if (anyLost_.load(std::memory_order_acquire)) WatchLostDirectories();
  // Events were dropped: every file is looked at.
  if (overflowed) directories = {""};
  for (const std::string& directory : directories) Look(directory, written);
}

void FileWatch::Run() {
  if (notify_ < 0 || stopPipe_[0] < 0) return;  // nothing can tell of a change
  pollfd waits[2] = {{notify_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
  for (;;) {
    const int wait = anyLost_.load(std::memory_order_acquire) ? kLookForLostEveryMs : -1;
    if (poll(waits, 2, wait) < 0 && errno != EINTR) return;
    if ((waits[1].revents & POLLIN) != 0) return;
    const std::lock_guard<std::mutex> lock(mutex_);
    TakeEvents();
  }
}

#else

void FileWatch::CatchUp() {
  const std::lock_guard<std::mutex> lock(mutex_);
  Look("", {});
}

void FileWatch::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    wake_.wait_for(lock, kLookEvery);
    if (!stopping_) Look("", {});
  }
}

#endif
