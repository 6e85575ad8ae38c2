#include "python/file_watch.h"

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
  state.modified = static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
  state.size = static_cast<std::int64_t>(status.st_size);
  state.identity = static_cast<std::uint64_t>(status.st_ino);
#endif
  return state;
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

void FileWatch::Add(const std::string& path) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (files_.count(path) != 0) return;
#if defined(__linux__)
  // The directory is watched before the file's state is taken, so that no
  // change falls between the two.
  const std::string directory = DirectoryOf(path);
  bool watched = false;
  for (const auto& entry : directories_) watched = watched || entry.second == directory;
  if (!watched && notify_ >= 0) {
    const int descriptor = inotify_add_watch(notify_, directory.c_str(),
                                             IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_ATTRIB);
    if (descriptor >= 0) directories_[descriptor] = directory;
  }
#endif
  files_[path] = StateOf(path);
}

std::vector<std::string> FileWatch::TakeChanged() {
  const std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> changed(changed_.begin(), changed_.end());
  changed_.clear();
  anyChanged_.store(false, std::memory_order_release);
  return changed;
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
    changed_.insert(path);
    anyChanged_.store(true, std::memory_order_release);
  }
}

#if defined(__linux__)

void FileWatch::Run() {
  if (notify_ < 0 || stopPipe_[0] < 0) return;  // nothing can tell of a change
  pollfd waits[2] = {{notify_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
  alignas(inotify_event) char events[4096];
  for (;;) {
    if (poll(waits, 2, -1) < 0 && errno != EINTR) return;
    if ((waits[1].revents & POLLIN) != 0) return;
    if ((waits[0].revents & POLLIN) == 0) continue;
    const std::lock_guard<std::mutex> lock(mutex_);
    std::set<std::string> directories;
    std::set<std::string> written;
    for (;;) {
      const ssize_t got = read(notify_, events, sizeof events);
      if (got <= 0) break;
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        const auto directory = directories_.find(event->wd);
        if (directory == directories_.end()) continue;
        directories.insert(directory->second);
        if (event->len > 0 && (event->mask & (IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE)) != 0) {
          written.insert(directory->second + "/" + event->name);
        }
      }
    }
    for (const std::string& directory : directories) Look(directory, written);
  }
}

#else

void FileWatch::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    wake_.wait_for(lock, kLookEvery);
    if (!stopping_) Look("", {});
  }
}

#endif
