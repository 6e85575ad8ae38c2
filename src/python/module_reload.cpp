#include "python/module_reload.h"

#include <Python.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "config/file_clock.h"
#include "python/errors.h"
#include "python/python_compat.h"
#include "python/runtime.h"

namespace {

// Python takes byte code for its source when the source's time, in whole
// seconds, and its size are what the byte code recorded. Byte code written
// before the second after the recorded one was over may come from a read
// that an edit later in that second, of the same size, replaced: Python
// would take the old code for the new text. Such byte code is racy (as git
// says of an index entry stamped in its file's second) and goes, so that the
// next import compiles the source as it is and writes byte code anew. Byte
// code that the source's time no longer matches is left to Python, which
// compiles anew by itself.
void RemoveIfRacy(const std::string& source) {
  std::string path;
  std::size_t timeAt = 0;
  struct stat sourceStatus;
  struct stat codeStatus;
  if (!qorv::py::ByteCodeOf(source, &path, &timeAt) || stat(source.c_str(), &sourceStatus) != 0) return;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return;
  unsigned char header[16] = {};
  const bool read = fstat(fd, &codeStatus) == 0 && S_ISREG(codeStatus.st_mode) &&
                    pread(fd, header, sizeof header, 0) >= static_cast<ssize_t>(timeAt + 4);
  close(fd);
  if (!read) return;
  const long magic = PyImport_GetMagicNumber();
  for (int i = 0; i < 4; ++i) {
    if (header[i] != static_cast<unsigned char>(magic >> (8 * i))) return;  // another Python's
  }
  if (!qorv::py::ByteCodeIsTimed(header)) return;  // told by the source's hash
  const std::uint32_t recorded = static_cast<std::uint32_t>(header[timeAt]) |
                                 static_cast<std::uint32_t>(header[timeAt + 1]) << 8 |
                                 static_cast<std::uint32_t>(header[timeAt + 2]) << 16 |
                                 static_cast<std::uint32_t>(header[timeAt + 3]) << 24;
  if (recorded != static_cast<std::uint32_t>(sourceStatus.st_mtime)) return;
  if (codeStatus.st_mtime >= sourceStatus.st_mtime + 2) return;
  unlink(path.c_str());
}

}  // namespace

void RemoveRacyByteCode(const Runtime& runtime, ErrorReporter& reporter) {
  PyRef kept = runtime.StartingModuleNames();
  PyRef files = kept ? runtime.support().Call("_own_module_files", kept.borrowed()) : PyRef();
  if (!files || !PyList_Check(files.get())) {
    reporter.ReportPythonError();
    return;
  }
  std::string path;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(files.get()); ++i) {
    if (qorv::py::ResultText(PyList_GET_ITEM(files.get(), i), &path)) RemoveIfRacy(path);
  }
  PyErr_Clear();
}

ModuleReload::ModuleReload(const Runtime& runtime, ErrorReporter& reporter)
    : runtime_(runtime), reporter_(reporter), kept_(runtime.StartingModuleNames()), lookedAt_(FileClockNow()) {
  if (!kept_) reporter_.ReportPythonError();
  WatchOwnModules();
}

ModuleReload::~ModuleReload() { static_cast<void>(kept_.release()); }

void ModuleReload::Release() { kept_.Reset(); }

void ModuleReload::AfterRequest() {
  const Py_ssize_t modules = PyDict_Size(PyImport_GetModuleDict());
  if (modules != modulesSeen_) WatchOwnModules();
}

// The modules new since the last look were imported after it: their files
// are told against what they were then, not what they are now, so that an
// edit saved while the importing request still ran is not taken for the
// state that was read.
void ModuleReload::WatchOwnModules() {
  const std::int64_t readSince = lookedAt_;
  lookedAt_ = FileClockNow();
  modulesSeen_ = PyDict_Size(PyImport_GetModuleDict());
  if (!kept_) return;
  PyRef files = runtime_.support().Call("_own_module_files", kept_.borrowed());
  if (!files || !PyList_Check(files.get())) {
    reporter_.ReportPythonError();
    return;
  }
  std::string path;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(files.get()); ++i) {
    if (qorv::py::ResultText(PyList_GET_ITEM(files.get(), i), &path)) watch_.Add(path, readSince);
  }
  PyErr_Clear();
}

void ModuleReload::ReloadChanged() {
  PyRef changed = PyRef::Steal(PyList_New(0));
  for (const std::string& path : watch_.TakeChanged()) {
    RemoveIfRacy(path);
    PyRef text = PyRef::Steal(qorv::py::TextFromBytes(path.c_str()));
    if (!changed || !text || PyList_Append(changed.get(), text.get()) != 0) break;
  }
  reporter_.PrintLines(changed && kept_ ? runtime_.support().CallWith("_reload_modules_of_files", kept_.borrowed(),
                                                                      changed.borrowed())
                                        : PyRef());
  // A module's new code may import modules it did not before.
  modulesSeen_ = -1;
}
