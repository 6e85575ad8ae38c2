// qorv-host as scripts use it: the exit status, stopping at the first failed
// request, where a session file's failures come from, the GNU option forms
// and --version.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/host_process.h"
#include "support/temp_dir.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Defined first by the cases that call them.
const char kHelpers[] =
    "def quiet(): pass\n"
    "def split_reason():\n"
    "    sys.stderr.write('qorv_'); sys.stderr.flush()\n"
    "    sys.stderr.write('python: written in two parts\\n')\n";

TEST(HostScripting, ExitStatusTellsWhetherEveryRequestSucceeded) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* out;
    const char* err;  // somewhere on standard error: the watch passes it on
  } cases[] = {
      // Without the option the status says only that the requests were sent.
      {{"PyRunSimpleString", "1/0", "NoSuchRequest", "x"}, 0, "FALSE\nNONE\n", "ZeroDivisionError"},
      // A NONE with no reason is a procedure's answer; text that is not at
      // a line's start is no reason.
      {{"--exit-status", "PyRunSimpleString", kHelpers, "PyCallObject", "PYMOD=__main__ PYOBJ=quiet",
        "PyRunSimpleString", "sys.stderr.write('not a qorv_python: reason\\n')"},
       0, "TRUE\nNONE\nTRUE\n", "not a qorv_python: reason\n"},
      // A failure does not stop the requests after it.
      {{"--exit-status", "PyRunSimpleString", "1/0", "PyRunSimpleString", "print('still sent')"},
       3, "FALSE\nstill sent\nTRUE\n", "ZeroDivisionError"},
      {{"--exit-status", "NoSuchRequest", "x"},
       3, "NONE\n", "qorv_python: NoSuchRequest: no request is named 'NoSuchRequest'\n"},
      {{"--exit-status", "PyRunSimpleString", kHelpers, "PyCallObject",
        "PYMOD=__main__ PYOBJ=split_reason"},
       3, "TRUE\nNONE\n", "qorv_python: written in two parts\n"},
      {{"--stop-on-failure", "PyRemoveObject", "x", "PyRunSimpleString", "print('not sent')"},
       3, "FALSE\n", "no object is held under the id 'x'"},
      {{"--stop-on-failure", "PyRunSimpleString", "x = 1", "NoSuchRequest", "x", "PyRunSimpleString",
        "print('not sent')"},
       3, "TRUE\nNONE\n", "no request is named"},
      // It says how many it did not send.
      {{"--stop-on-failure", "PyRemoveObject", "x", "PyRunSimpleString", "print(1)", "PyRunSimpleString",
        "print(2)"},
       3, "FALSE\n", "qorv-host: --stop-on-failure: 2 requests after the failed one not sent\n"},
  };
  for (const Case& c : cases) {
    const HostRun run = RunHost(c.args);
    EXPECT_EQ(run.status, c.status) << c.args[1] << "\n" << run.err;
    EXPECT_EQ(run.out, c.out) << c.args[1];
    EXPECT_THAT(run.err, HasSubstr(c.err)) << c.args[1];
  }
}

// Each failure from a session file is located once: its reason line gets
// FILE:LINE:, and a FALSE with no reason line a line of qorv-host's own,
// after the traceback. What is not a reason line passes unchanged.
TEST(HostScripting, FailuresFromASessionFileNameTheirLine) {
  TempDir dir;
  const std::string session =
      "PyRunSimpleString x = 1\n"
      "# line 2\n"
      "PyRunSimpleString 1/0\n"
      "\n"
      "NoSuchRequest x\n"
      "PyRemoveObject missing\n";
  dir.Write("session.txt", session);
  struct Case {
    std::vector<std::string> args;
    std::string name;
  } cases[] = {
      {{"-C", dir.path(), "-f", "session.txt"}, "session.txt"},
      {{"-C", dir.path(), "-f", "-"}, "<stdin>"},
  };
  for (const Case& c : cases) {
    const HostRun run = RunHost(c.args, session);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "TRUE\nFALSE\nNONE\nFALSE\n");
    const std::string located[] = {
        c.name + ":3: qorv-host: PyRunSimpleString answered FALSE\n",
        c.name + ":5: qorv_python: NoSuchRequest: no request is named 'NoSuchRequest'\n",
        c.name + ":6: qorv_python: PyRemoveObject: no object is held under the id 'missing'\n",
    };
    for (const std::string& line : located) EXPECT_THAT(run.err, HasSubstr(line)) << c.name;
    int locations = 0;
    for (std::size_t at = 0; (at = run.err.find(c.name + ":", at)) != std::string::npos; ++at) {
      ++locations;
    }
    EXPECT_EQ(locations, 3) << run.err;
    EXPECT_THAT(run.err, StartsWith("Traceback (most recent call last):\n")) << run.err;
    EXPECT_LT(run.err.find("ZeroDivisionError"), run.err.find(located[0])) << run.err;
  }
}

// "--name=value", "-fFILE" and "-CDIR" mean what their spaced forms mean.
// Outside the prompt one Ctrl-C stops the request that runs (which answers
// FALSE) and ends the run, as by SIGINT, once the plugin is closed: no later
// request is sent.
TEST(HostScripting, OneCtrlCEndsARunThatIsNotInteractive) {
  const TempDir dir;
  const std::string started = dir.File("started");
  const std::string first = "open('" + started + "', 'w').close()\nimport time\nwhile True: time.sleep(0.01)";
  const std::string firstLine = "PyRunSimpleString open('" + started + "', 'w').close(); import time; [time.sleep(0.01) for i in range(6000)]";
  const std::string session = dir.File("session.txt");
  {
    std::FILE* file = std::fopen(session.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fprintf(file, "%s\nPyRunSimpleString print('second')\n", firstLine.c_str());
    std::fclose(file);
  }
  struct Case {
    std::vector<std::string> args;
    std::string input;
  } const cases[] = {
      {{"PyRunSimpleString", first, "PyRunSimpleString", "print('second')"}, ""},
      {{"-f", session}, ""},
      {{"-f", "-"}, firstLine + "\nPyRunSimpleString print('second')\n"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(started);
    LiveHost host(c.args, {});
    if (!c.input.empty()) host.Write(c.input);
    for (int i = 0; i < 1000 && !std::filesystem::exists(started); ++i) usleep(10 * 1000);
    ASSERT_TRUE(std::filesystem::exists(started)) << c.args[0];
    host.Interrupt();
    const int status = host.Wait();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << c.args[0] << ": status " << status;
    EXPECT_EQ(host.ReadUntil("\x01 (not written: everything up to the end)"), "FALSE\n") << c.args[0];
  }
}

TEST(HostScripting, GnuOptionFormsAreAccepted) {
  TempDir dir;
  dir.Write("session.txt", "PyRunSimpleString print('from the session')\n");
  std::filesystem::create_directory(dir.File("logs"));
  const std::vector<std::string> forms[] = {
      {"--plugin", QORV_PLUGIN_PATH, "--log-dir", "logs", "-C", dir.path(), "-f", "session.txt"},
      {"--plugin=" QORV_PLUGIN_PATH, "--log-dir=logs", "-C" + dir.path(), "-fsession.txt"},
  };
  for (const std::vector<std::string>& args : forms) {
    std::filesystem::remove(dir.File("logs/qorv_python.txt"));
    const HostRun run = RunHost(args);
    EXPECT_EQ(run.status, 0) << args[0] << "\n" << run.err;
    EXPECT_EQ(run.out, "from the session\nTRUE\n") << args[0];
    EXPECT_EQ(run.err, "") << args[0];
    EXPECT_TRUE(std::filesystem::exists(dir.File("logs/qorv_python.txt"))) << args[0];
  }
}

// The reason comes from the plugin; the temporary log directory, gone at
// exit, is not named.
TEST(HostScripting, AFailedOpenNamesNoDirectoryThatIsGone) {
  TempDir dir;
  dir.Write("qorv_python.ini", "[QORV_PYTHON]\npython=9.9\n");
  const HostRun run = RunHost({"-C", dir.path(), "PyRunSimpleString", "x = 1"});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, HasSubstr("qorv_python: python=9.9 asks for Python 9.9, and this install serves Python"));
  EXPECT_THAT(run.err, HasSubstr("qorv-host: the plugin did not open\n"));
  EXPECT_THAT(run.err, Not(HasSubstr("qorv-host-")));
}

TEST(HostScripting, VersionNamesTheEmbeddedPython) {
  const HostRun run = RunHost({"--plugin=" QORV_PLUGIN_PATH, "--version"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, StartsWith("qorv-host "));
  EXPECT_THAT(run.out, HasSubstr("\nPython " QORV_PYTHON_MAJOR_MINOR "."));
  EXPECT_THAT(run.out, HasSubstr(" (embedded by " QORV_PLUGIN_PATH ")\n"));
  EXPECT_THAT(run.out, ::testing::ContainsRegex("\nPythons it serves \\(the setting python= chooses\\): "
                                                "([0-9.]+, )*" QORV_PYTHON_MAJOR_MINOR "(, |\n)"));
  EXPECT_EQ(Lines(run.out), 3) << run.out;

  TempDir dir;
  const HostRun missing = RunHost({"--version", "--plugin", dir.File("missing.so")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_THAT(missing.out, StartsWith("qorv-host "));
  EXPECT_THAT(missing.err, HasSubstr("cannot load plugin"));
}

}  // namespace

namespace {

// `close` and `open` in a session start the run over: names bound before
// are gone, requests in between answer NONE, and an `open` that fails (here
// the settings that Python code wrote name no virtual environment) counts as a
// failed request with its line.
TEST(HostScripting, CloseAndOpenStartOver) {
  TempDir dir;
  const std::string session =
      "PyRunSimpleString x = 1\n"
      "close\n"
      "PyRunSimpleString print(x)\n"
      "open\n"
      "PyRunSimpleString print('x' in globals())\n"
      "PyRunSimpleString x = 2\n"
      "  open  \n"
      "PyRunSimpleString print('x' in globals())\n"
      "PyRunSimpleString open('qorv_python.ini', 'w').write('[QORV_PYTHON]\\nvenv=/nonexistent\\n')\n"
      "open\n"
      "PyRunSimpleString print(1)\n";
  dir.Write("session.txt", session);
  const HostRun run = RunHost({"--exit-status", "-C", dir.path(), "-f", "session.txt"});
  EXPECT_EQ(run.status, 3) << run.err;
  EXPECT_EQ(run.out, "TRUE\nNONE\nFalse\nTRUE\nTRUE\nFalse\nTRUE\nTRUE\nNONE\n");
  EXPECT_THAT(run.err, HasSubstr("session.txt:10: qorv-host: the plugin did not open\n"));
  EXPECT_THAT(run.err, Not(HasSubstr("session.txt:4:")));
}

// With VIRTUAL_ENV set, qorv-host adds venv= to settings that name none, in
// the section that counts, and says so; settings that name one are left as
// they are.
TEST(HostScripting, AnActiveVirtualEnvironmentServesWhenTheSettingsNameNone) {
  TempDir dir;
  const std::string environment = dir.File("venv");
  // Python 2 has no venv module: Debian's virtualenv makes its environment.
  const std::string make = std::string(QORV_PYTHON_MAJOR_MINOR).rfind("2.", 0) == 0
                               ? "/usr/bin/python3 -m virtualenv -q --no-seed --no-periodic-update -p " QORV_PYTHON_PROGRAM " "
                               : QORV_PYTHON_PROGRAM " -m venv --without-pip ";
  ASSERT_EQ(std::system((make + environment).c_str()), 0);
  const std::string said = "using the virtual environment '" + environment + "' (VIRTUAL_ENV)";
  struct Case {
    const char* settings;  // nullptr: no settings file
    bool used;
  } cases[] = {
      {nullptr, true},
      {"[QORV_PYTHON]\ntimeout=30", true},                       // no line feed at the end
      {"[QORV_PYTHON]\ntimeout=30\n[OTHER]\nvenv=x\n", true},    // another section's venv
      {"[QORV_PYTHON]\nvenv=x\n[QORV_PYTHON]\ntimeout=30\n", true},  // a repeated header empties
      {"[OTHER]\nkey=value\n", true},
      {"[QORV_PYTHON]\nvenv=\n", false},                         // an empty venv is a choice too
  };
  for (const Case& c : cases) {
    std::filesystem::remove(dir.File("qorv_python.ini"));
    if (c.settings != nullptr) dir.Write("qorv_python.ini", c.settings);
    const HostRun run = RunProgram(
        "/usr/bin/env", {"VIRTUAL_ENV=" + environment, QORV_HOST_PATH, "-C", dir.path(), "PyRunSimpleString",
                         "import sys; print(sys.prefix)"},
        {});
    const std::string settings = c.settings != nullptr ? c.settings : "(none)";
    EXPECT_EQ(run.status, 0) << settings << run.err;
    if (c.used) {
      EXPECT_EQ(run.out, environment + "\nTRUE\n") << settings << run.err;
      EXPECT_THAT(run.err, HasSubstr(said)) << settings;
    } else {
      EXPECT_THAT(run.out, Not(HasSubstr(environment))) << settings;
      EXPECT_THAT(run.out, HasSubstr("\nTRUE\n")) << settings << run.err;
      EXPECT_THAT(run.err, Not(HasSubstr("VIRTUAL_ENV"))) << settings;
    }
    // The copy of the settings is gone, and the user's file is as it was.
    if (c.settings != nullptr) {
      EXPECT_EQ(ReadFile(dir.File("qorv_python.ini")), c.settings);
    }
  }
}

}  // namespace
