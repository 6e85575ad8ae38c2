// Tells which of a set of files changed, from a helper thread of its own
// that runs while the object lives, so that whoever asks pays no more than
// reading a flag. A file changes when its content is written, or when
// another file is renamed over it (as editors save); a file is told against
// its state when it was added, or when its change was last taken. Linux
// wakes the thread when something happens in the files' directories
// (inotify); elsewhere the thread looks at the files a few times a second.
// CatchUp takes in what happened up to now on the caller's own thread, so
// that a change completed before it is never left to the helper's timing.
// A watched directory that is moved or removed (a new tree renamed into its
// place) changes all its files, and its path is watched anew.
#ifndef QORV_PYTHON_FILE_WATCH_H
#define QORV_PYTHON_FILE_WATCH_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

class FileWatch {
 public:
  FileWatch();
  // The helper thread ends.
  ~FileWatch();
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;

  // Watches `path` (absolute), if it is not watched yet. `readSince` is a
  // moment (FileClockNow) before the file was read: a file modified since then, or
  // within its time stamp's granularity of it, may have changed after it was
  // read, and counts as changed.
  void Add(const std::string& path, std::int64_t readSince);
  // Takes in the changes that happened up to now, on the caller's thread.
  void CatchUp();
  // Whether a watched file changed since the changes were last taken.
  bool AnyChanged() const { return anyChanged_.load(std::memory_order_acquire); }
  // The files that changed since the last call, each once.
  std::vector<std::string> TakeChanged();

 private:
  // What tells one state of a file from another.
  struct FileState {
    std::int64_t modified = -1;  // nanoseconds
    std::int64_t size = -1;
    std::uint64_t identity = 0;  // the inode, which a rename brings
    bool operator==(const FileState& other) const {
      return modified == other.modified && size == other.size && identity == other.identity;
    }
  };
  static FileState StateOf(const std::string& path);
  // Whether `state` may have been modified at or after `moment`.
  static bool ModifiedSince(const FileState& state, std::int64_t moment);
  void Run();
  void MarkChanged(const std::string& path);
#if defined(__linux__)
  // Reads the pending events and acts on them, without waiting. Holds mutex_.
  void TakeEvents();
  // The directory of descriptor `descriptor` was moved or removed. Holds mutex_.
  void LoseDirectory(int descriptor, bool stillWatched);
  // Watches the directories that were lost, where their paths are back.
  // Holds mutex_.
  void WatchLostDirectories();
  int WatchDirectory(const std::string& directory);
#endif
  // Compares the files of `directory` (all when empty) with their states;
  // `written` names files that were written whatever their state says (the
  // clock that stamps files may not have moved). Holds mutex_.
  void Look(const std::string& directory, const std::set<std::string>& written);

  std::mutex mutex_;
  std::map<std::string, FileState> files_;   // by path
  std::set<std::string> changed_;
  std::atomic<bool> anyChanged_{false};
  bool stopping_ = false;
  std::condition_variable wake_;
  // Linux: the inotify descriptor, the directories watched by descriptor,
  // those moved or removed that are to be watched again once their path is
  // back, and a pipe that wakes the thread to end.
  int notify_ = -1;
  std::map<int, std::string> directories_;
  std::set<std::string> lost_;
  std::atomic<bool> anyLost_{false};
  int stopPipe_[2] = {-1, -1};
  std::thread thread_;
};

#endif  // QORV_PYTHON_FILE_WATCH_H
