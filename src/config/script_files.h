// Finding a script file in the script directories and reading it whole.
// Scripts are read into memory here and compiled from there: a C stream of
// the plugin's must never reach the Python library, whose C runtime may be
// another one.
#ifndef QORV_CONFIG_SCRIPT_FILES_H
#define QORV_CONFIG_SCRIPT_FILES_H

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

// Reads the whole of `path` in binary mode into *text. Only a regular file
// counts: a directory cannot be read as a script, and opening a FIFO would
// block the host until some writer came. False when it is not one or cannot
// be read.
bool ReadScriptFile(const char* path, std::string* text);

// Joins each directory, in list order, with `fileName` (used as it is, never
// trimmed) and reads the first script found. Returns its path, or "" when no
// directory holds a readable one.
std::string FindScriptFile(const std::vector<std::string>& directories, const char* fileName,
                           const char* separator, std::string* text);

// Finds scripts as FindScriptFile does, and remembers the text of those it
// read, so that a script that runs again costs one stat: a file whose device,
// inode, size, modification and change times are what they were when it was
// read is not read again. A file stamped within its time stamp's granularity
// of that reading may have been written again after it ("racy", as git says):
// it is read, and the bytes decide.
class ScriptReader {
 public:
  // The text of the first readable script `fileName` in `directories`, with
  // its path in *path; null when there is none. The text stays valid until
  // the next call.
  const std::string* Find(const std::vector<std::string>& directories, const char* fileName, const char* separator,
                          std::string* path);

 private:
  struct Stamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = -1;
    std::int64_t modified = 0;  // nanoseconds
    std::int64_t changed = 0;   // nanoseconds
    bool operator==(const Stamp& other) const {
      return device == other.device && inode == other.inode && size == other.size && modified == other.modified &&
             changed == other.changed;
    }
  };
  struct Known {
    Stamp stamp;
    std::int64_t readAt = 0;  // the clock that stamps files, after the read
    std::string text;
  };
  // The script at `path`, read or remembered; null when it cannot be read.
  const std::string* Read(const std::string& path);

  std::unordered_map<std::string, Known> known_;  // by path
};

#endif  // QORV_CONFIG_SCRIPT_FILES_H
