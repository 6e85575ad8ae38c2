/*
 * Runs qorv-host, or any program, for the end-to-end tests, either to its end or live while the
 * test talks to it. RunProgram builds one shell command with each word single-quoted, points
 * standard input, output and error at files in a temporary directory, runs it with std::system and
 * reads the files back. LiveHost forks: the child wires its descriptors to pipes or a
 * pseudo-terminal and execs the host, and the parent keeps in_, out_ and answers_. ReadUntil
 * collects output in seen_, and Wait reaps the child and sets ended_ so the destructor does not
 * kill it.
 */
#include "e2e/host_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "support/temp_dir.h"

namespace {

// Each ' becomes '\'' (close, escaped quote, reopen), so it's gives 'it'\''s'.
std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

HostRun RunProgram(const std::string& program, const std::vector<std::string>& args, const RunSetup& setup) {
  TempDir io;
  const std::string inPath = io.Write("in", setup.input);
  std::string command = setup.directory.empty() ? "" : "cd " + Quote(setup.directory) + " && ";
  command += Quote(program);
  for (const std::string& arg : args) command += " " + Quote(arg);
  // 2>&1 comes after >out, so standard error joins the out file.
  command += " <" + Quote(inPath) + " >" + Quote(io.File("out")) + " 2>" +
             (setup.errorsWithOutput ? std::string("&1") : Quote(io.File("err")));
  const int status = std::system(command.c_str());
  // std::system returns a wait status; a program ended by a signal gives -1.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(io.File("out")),
          ReadFile(io.File("err"))};
}

HostRun RunHost(const std::vector<std::string>& args, const std::string& input) {
  RunSetup setup;
  setup.input = input;
  return RunProgram(QORV_HOST_PATH, args, setup);
}

int Lines(const std::string& text) {
  int lines = 0;
  for (char c : text) lines += c == '\n';
  return lines;
}

LiveHost::LiveHost(const std::vector<std::string>& args, const Setup& setup) {
  std::vector<std::string> argv = {QORV_HOST_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  int toHost[2] = {-1, -1}, fromHost[2] = {-1, -1}, answers[2] = {-1, -1};
  // The answers pipe is made before the fork so the child inherits its write end.
  if (setup.answersApart && pipe(answers) != 0) return;
  if (setup.terminal) {
    int master = -1;
    // Standard input, output and error of the child are the terminal, and the one master
    // descriptor both writes and reads.
    pid_ = forkpty(&master, nullptr, nullptr, nullptr);
    in_ = out_ = master;
  } else {
    if (pipe(toHost) != 0 || pipe(fromHost) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(toHost[0], 0);
      dup2(fromHost[1], 1);
    }
    in_ = toHost[1];
    out_ = fromHost[0];
  }
  if (pid_ == 0) {
    // Done after the pipe or terminal setup, so only standard output moves to the answers pipe.
    if (setup.answersApart) dup2(answers[1], 1);
    // Left open in the child, a write end would keep the host from ever reading end of input.
    for (int fd : {toHost[0], toHost[1], fromHost[0], fromHost[1], answers[0], answers[1]}) {
      if (fd >= 0) close(fd);
    }
    // putenv keeps the pointer it is given, so each setting is copied to outlive the loop.
    for (const std::string& setting : setup.environment) putenv(strdup(setting.c_str()));
    std::vector<char*> pointers;
    for (std::string& arg : argv) pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    execv(pointers[0], pointers.data());
    // _exit leaves the test's stdio buffers and exit handlers copied into the child untouched.
    _exit(127);
  }
  // The parent drops the child's ends so reads see end of file once the host is gone.
  for (int fd : {toHost[0], fromHost[1], answers[1]}) {
    if (fd >= 0) close(fd);
  }
  answers_ = answers[0];
}

LiveHost::~LiveHost() {
  if (pid_ > 0 && !ended_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  // On a terminal in_ and out_ are one descriptor, so it is closed once.
  for (int fd : {in_, in_ != out_ ? out_ : -1, answers_}) {
    if (fd >= 0) close(fd);
  }
}

void LiveHost::Write(const std::string& text) const {
  ASSERT_EQ(write(in_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

void LiveHost::EndInput() {
  if (in_ == out_) return;
  close(in_);
  in_ = -1;
}

std::string LiveHost::ReadUntil(const std::string& expected) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::size_t found;
  while ((found = seen_.find(expected, readFrom_)) == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    pollfd ready{out_, POLLIN, 0};
    // The 100 ms poll lets the deadline be checked even when nothing arrives.
    if (poll(&ready, 1, 100) <= 0) continue;
    char chunk[4096];
    const ssize_t got = read(out_, chunk, sizeof chunk);
    if (got <= 0) break;  // ended (a terminal whose other side is gone gives EIO)
    seen_.append(chunk, static_cast<std::size_t>(got));
  }
  // On a timeout readFrom_ stays put; either way all of seen_ is returned for the failure message.
  if (found != std::string::npos) readFrom_ = found + expected.size();
  return seen_;
}

int LiveHost::Wait() {
  int status = 0;
  // 1000 checks 10 ms apart make the ten seconds.
  for (int tick = 0; tick < 1000; ++tick) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      ended_ = true;
      return status;
    }
    usleep(10000);
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, &status, 0);
  ended_ = true;
  ADD_FAILURE() << "qorv-host did not end; it wrote:\n" << seen_;
  return status;
}

std::string LiveHost::Answers() {
  std::string all;
  char chunk[4096];
  ssize_t got;
  // Reads to end of file, which comes only once every writer, the host included, has closed the
  // pipe.
  while (answers_ >= 0 && (got = read(answers_, chunk, sizeof chunk)) > 0) {
    all.append(chunk, static_cast<std::size_t>(got));
  }
  return all;
}

void LiveHost::Interrupt() const { kill(pid_, SIGINT); }
