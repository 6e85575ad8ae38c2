#include "config/script_files.h"

#include <cstdio>
#include <filesystem>
#include <memory>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#if !defined(_WIN32)

// Opened without waiting (a FIFO with no writer would block the open), then
// taken only when it is a regular file; read straight into the text, at the
// size the file has.
bool ReadScriptFile(const char* path, std::string* text) {
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat status;
  bool read = fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
  if (read) {
    text->resize(static_cast<std::size_t>(status.st_size));
    std::size_t have = 0;
    for (;;) {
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

#else

bool ReadScriptFile(const char* path, std::string* text) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(std::filesystem::status(path, error))) return false;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path, "rb"), &std::fclose);
  if (file == nullptr) return false;
  text->clear();
  char chunk[65536];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) text->append(chunk, got);
  return std::ferror(file.get()) == 0;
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
