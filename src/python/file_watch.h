// Tells which of a set of files changed, from a helper thread of its own
// that runs while the object lives, so that whoever asks pays no more than
// reading a flag. A file changes when its content is written, or when
// another file is renamed over it (as editors save); a file is told against
// its state when it was added, or when its change was last taken. Linux
// wakes the thread when something happens in the files' directories
// (inotify); elsewhere the thread looks at the files a few times a second.
#ifndef QORV_CONFIG_FILE_WATCH_H
#define QORV_CONFIG_FILE_WATCH_H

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

  // Watches `path` (absolute), if it is not watched yet.
  void Add(const std::string& path);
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
  void Run();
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
  // and a pipe that wakes the thread to end.
  int notify_ = -1;
  std::map<int, std::string> directories_;
  int stopPipe_[2] = {-1, -1};
  std::thread thread_;
};

#endif  // QORV_CONFIG_FILE_WATCH_H
