// Edited code takes effect: the user's own modules are imported afresh in
// the next run (Close and Open start over, whatever the Python version), and
// with reload=changed already within a run, at the next request after the
// edit, in place: importers, objects made before and functions taken before
// run the new code. Installed modules and extension modules stay, and so does
// a package of the user's with a compiled module below it.
#include <Python.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "lifecycle/opened_plugin.h"

namespace {

using ::testing::HasSubstr;

void WriteSettings(PluginRun& run, const std::string& keys) {
  run.dir.Write("qorv_python.ini", "[QORV_PYTHON]\nprefix=" + run.dir.path() + "\npythonpath=lib\n" + keys);
}

std::string Function(const std::string& answer) { return "def f():\n    return '" + answer + "'\n"; }

// Opens the run with byte code never written, as it would be read back
// stale after an edit within the same second (by Python 2, and by Python 3
// for an edit that keeps the size).
void OpenWithoutByteCode(PluginRun& run) {
  ASSERT_TRUE(run.Open());
  run.Run("sys.dont_write_bytecode = True");
}

TEST(FreshCode, UsersOwnModulesAreImportedAfreshByTheNextRun) {
  RunInChildProcess([] {
    PluginRun run;
    WriteSettings(run, "");
    run.dir.Write("lib/edited.py", Function("one") + "import time\ndef held():\n    return time.time() > 0\n");
    run.dir.Write("lib/package/__init__.py", "");
    run.dir.Write("lib/package/part.py", Function("one"));
    OpenWithoutByteCode(run);
    EXPECT_EQ(run.Ask("PyCallObject", "PYMOD=edited PYOBJ=f"), "one");
    EXPECT_EQ(run.Ask("PyCallObject", "PYMOD=package.part PYOBJ=f"), "one");
    // An installed module that lives on holds a function of the edited one;
    // decimal (an extension module) keeps the interpreter on every version.
    run.Run("import decimal, edited, json\njson.kept = edited.f\njson.held = edited.held\njson.marker = 'kept'");
    run.Run("try:\n    import numpy\n    numpy.marker = 'kept'\nexcept ImportError:\n    pass");
    ASSERT_TRUE(run.plugin.Close());
    run.dir.Write("lib/edited.py", Function("two!"));
    run.dir.Write("lib/package/part.py", Function("two!"));
    OpenWithoutByteCode(run);
    EXPECT_EQ(run.Ask("PyCallObject", "PYMOD=edited PYOBJ=f"), "two!");
    EXPECT_EQ(run.Ask("PyCallObject", "PYMOD=package.part PYOBJ=f"), "two!");
    run.Run("import json, sys\n"
            "assert json.marker == 'kept' and 'decimal' in sys.modules\n"
            "assert json.kept() == 'one'\n"  // what an earlier run holds keeps working,
            "assert json.held()\n"            // its module's globals too (Python 2 blanks a freed module's)
            "numpy = sys.modules.get('numpy')\n"
            "assert numpy is None or numpy.marker == 'kept'");
  });
}

// How long until a request answers `expected`, polling for up to three
// seconds; a negative figure when it never does.
double SecondsUntil(PluginRun& run, const std::string& parameters, const std::string& expected) {
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(3)) {
    if (run.Ask("PyCallObject", parameters) == expected) {
      return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

TEST(FreshCode, WithReloadChangedAnEditTakesEffectWithinTheRun) {
  RunInChildProcess([] {
    PluginRun run;
    WriteSettings(run, "reload=changed\n");
    run.dir.Write("lib/edited.py", Function("one") + "class Thing(object):\n    def name(self):\n        return 'old'\n");
    OpenWithoutByteCode(run);
    EXPECT_EQ(run.Ask("PyCallObject", "PYMOD=edited PYOBJ=f"), "one");
    ASSERT_EQ(run.Ask("PyCreateObject", "PYMOD=edited PYOBJ=Thing SETID=made_before"), "made_before");
    // Written in place.
    run.dir.Write("lib/edited.py", Function("two") + "class Thing(object):\n    def name(self):\n        return 'new'\n");
    const double written = SecondsUntil(run, "PYMOD=edited PYOBJ=f", "two");
    EXPECT_GE(written, 0);
    EXPECT_LT(written, 1.0);
    // A code string's own import sees the new module too; an object made
    // before the edit runs the new method.
    run.Run("import edited\nassert edited.f() == 'two' and edited.Thing().name() == 'new'");
    EXPECT_EQ(run.Ask("PyCallObjectMethod", "PYOBJ=made_before PYOMD=name"), "new");
    // Saved as editors do: a new file renamed over the old one.
    const std::string saved = run.dir.Write("lib/edited.py.new", Function("three"));
    std::filesystem::rename(saved, run.dir.File("lib/edited.py"));
    const double renamed = SecondsUntil(run, "PYMOD=edited PYOBJ=f", "three");
    EXPECT_GE(renamed, 0);
    EXPECT_LT(renamed, 1.0);
  });
}

// An edited module runs again in its own module object: a module that
// imported it, a function taken from it before, an object made from it
// before and a callback held elsewhere all run the new code.
TEST(FreshCode, WithReloadChangedEveryHolderRunsTheEditedCode) {
  RunInChildProcess([] {
    PluginRun run;
    WriteSettings(run, "reload=changed\n");
    const auto edited = [](const std::string& answer) {
      return "def g():\n    return '" + answer + "'\nclass Thing(object):\n    def name(self):\n        return '" +
             answer + "'\n";
    };
    run.dir.Write("lib/a_edited.py", edited("one"));
    run.dir.Write("lib/b_user.py", "import a_edited\ndef f():\n    return a_edited.g()\n");
    run.dir.Write("lib/c_user.py", "from a_edited import g\ndef f():\n    return g()\n");
    OpenWithoutByteCode(run);
    EXPECT_EQ(run.Ask("PyCallObject", "PYMOD=b_user PYOBJ=f"), "one");
    EXPECT_EQ(run.Ask("PyCallObject", "PYMOD=c_user PYOBJ=f"), "one");
    ASSERT_EQ(run.Ask("PyCreateObject", "PYMOD=a_edited PYOBJ=Thing SETID=made_before"), "made_before");
    run.Run("import a_edited, json\njson.callback = a_edited.Thing().name");
    run.dir.Write("lib/a_edited.py", edited("two"));
    EXPECT_GE(SecondsUntil(run, "PYMOD=a_edited PYOBJ=g", "two"), 0);
    EXPECT_EQ(run.Ask("PyCallObject", "PYMOD=b_user PYOBJ=f"), "two");
    EXPECT_EQ(run.Ask("PyCallObject", "PYMOD=c_user PYOBJ=f"), "two");
    EXPECT_EQ(run.Ask("PyCallObjectMethod", "PYOBJ=made_before PYOMD=name"), "two");
    run.Run("import a_edited, json\n"
            "assert json.callback() == 'two'\n"
            "assert type(a_edited.Thing()) is a_edited.Thing");
  });
}

// What cannot take on the new code is said in the log, and keeps working.
TEST(FreshCode, WithReloadChangedWhatIsNotUpdatedIsSaid) {
  RunInChildProcess([] {
    PluginRun run;
    WriteSettings(run, "reload=changed\nlog=errors\n");
    run.dir.Write("lib/closure.py", "def make():\n    def f():\n        return 'one'\n    return f\nf = make()\n");
    OpenWithoutByteCode(run);
    run.Run("import closure, json\njson.taken = closure.f");
    run.dir.Write("lib/closure.py", "def make(n='two'):\n    def f():\n        return n\n    return f\nf = make()\n");
    EXPECT_GE(SecondsUntil(run, "PYMOD=closure PYOBJ=f", "two"), 0);
    run.Run("import json\nassert json.taken() == 'one'");
    ASSERT_TRUE(run.plugin.Close());
    EXPECT_THAT(ReadFile(run.dir.File("qorv_python.txt")),
                HasSubstr("qorv_python: closure.f is not updated in place, as the names it takes from enclosing "
                          "code changed (none to n): what holds it runs its old code\n"));
  });
}

// cpkg/__init__.py is the user's, cpkg/_speed.so a compiled module that a
// kept interpreter cannot load afresh: cpkg must not lose it.
void CopyCompiledPackage(PluginRun& run) {
  run.dir.Write("lib/cpkg/__init__.py", "SEEN = 'first'\n");
  std::filesystem::copy_file(QORV_COMPILED_FIXTURE "/cpkg/_speed.so", run.dir.File("lib/cpkg/_speed.so"));
}

constexpr const char kUseCompiled[] = "import cpkg._speed\nassert cpkg._speed.answer() == 42";

TEST(FreshCode, APackageWithACompiledModuleIsKeptWhole) {
  RunInChildProcess([] {
    PluginRun run;
    WriteSettings(run, "log=errors\n");
    CopyCompiledPackage(run);
    run.dir.Write("lib/cpkg/part.py", Function("one"));
    run.dir.Write("lib/plain/__init__.py", "");
    run.dir.Write("lib/plain/part.py", Function("one"));
    OpenWithoutByteCode(run);
    run.Run(kUseCompiled);
    EXPECT_EQ(run.Ask("PyCallObject", "PYMOD=cpkg.part PYOBJ=f"), "one");
    EXPECT_EQ(run.Ask("PyCallObject", "PYMOD=plain.part PYOBJ=f"), "one");
    ASSERT_TRUE(run.plugin.Close());
    EXPECT_THAT(ReadFile(run.dir.File("qorv_python.txt")),
                HasSubstr("qorv_python: cpkg is kept whole, with the modules below it, as cpkg._speed below it is "
                          "a compiled module and cannot be imported afresh\n"));
    run.dir.Write("lib/plain/part.py", Function("two"));
    OpenWithoutByteCode(run);
    run.Run(kUseCompiled);
    EXPECT_EQ(run.Ask("PyCallObject", "PYMOD=plain.part PYOBJ=f"), "two");
  });
}

TEST(FreshCode, WithReloadChangedAnEditedPackageKeepsItsCompiledModule) {
  RunInChildProcess([] {
    PluginRun run;
    WriteSettings(run, "reload=changed\n");
    CopyCompiledPackage(run);
    OpenWithoutByteCode(run);
    run.Run(kUseCompiled);
    run.dir.Write("lib/cpkg/__init__.py", "SEEN = 'second'\ndef seen():\n    return SEEN\n");
    EXPECT_GE(SecondsUntil(run, "PYMOD=cpkg PYOBJ=seen", "second"), 0);
    run.Run(kUseCompiled);
  });
}

// The request that first imports a module may still run when the file is
// saved again: what it read is the old text, and the save is an edit.
TEST(FreshCode, WithReloadChangedASaveDuringTheImportingRequestIsAnEdit) {
  RunInChildProcess([] {
    PluginRun run;
    WriteSettings(run, "reload=changed\n");
    const std::string path = run.dir.Write("lib/edited.py", Function("one"));
    OpenWithoutByteCode(run);
    run.Run("import edited\n"
            "assert edited.f() == 'one'\n"
            "with open(r'" + path + "', 'w') as saved:\n"
            "    saved.write(\"def f():\\n    return 'two'\\n\")");
    EXPECT_EQ(run.Ask("PyCallObject", "PYMOD=edited PYOBJ=f"), "two");
  });
}

// Whatever a request names, it runs after the edits saved before it: the
// events are taken in on its own path, not left to the helper thread's
// timing. The held object's method imports the module by name.
TEST(FreshCode, WithReloadChangedTheRequestAfterASaveSeesIt) {
  RunInChildProcess([] {
    PluginRun run;
    WriteSettings(run, "reload=changed\n");
    const std::string methods = "class Thing(object):\n    def current(self):\n"
                                "        import edited\n        return edited.f()\n";
    run.dir.Write("lib/edited.py", Function("0") + methods);
    OpenWithoutByteCode(run);
    ASSERT_EQ(run.Ask("PyCreateObject", "PYMOD=edited PYOBJ=Thing SETID=held"), "held");
    const struct {
      const char* function;
      const char* parameters;
    } requests[] = {
        {"PyCallObject", "PYMOD=edited PYOBJ=f"},
        {"PyCallObjectMethod", "PYOBJ=held PYOMD=current"},
    };
    for (int round = 1; round <= 40; ++round) {
      const auto& request = requests[round % 2];
      // Saved in place, or as editors do (a new file renamed over the old).
      if (round % 3 == 0) {
        std::filesystem::rename(run.dir.Write("lib/edited.py.new", Function(std::to_string(round)) + methods),
                                run.dir.File("lib/edited.py"));
      } else {
        run.dir.Write("lib/edited.py", Function(std::to_string(round)) + methods);
      }
      ASSERT_EQ(run.Ask(request.function, request.parameters), std::to_string(round))
          << request.function << " in round " << round;
    }
  });
}

// A new tree put in place of a package's directory: the watch stays with
// the old directory wherever it went, so the path is watched anew.
TEST(FreshCode, WithReloadChangedADirectorySwappedInPlaceIsWatchedAnew) {
  const struct {
    const char* name;
    void (*swap)(const std::string& tree, const std::string& fresh);
  } swaps[] = {
      {"renamed away, the new one renamed in",
       [](const std::string& tree, const std::string& fresh) {
         std::filesystem::rename(tree, tree + ".old");
         std::filesystem::rename(fresh, tree);
       }},
      {"removed, the new one renamed in",
       [](const std::string& tree, const std::string& fresh) {
         std::filesystem::remove_all(tree);
         std::filesystem::rename(fresh, tree);
       }},
      {"exchanged with the new one in one step",
       [](const std::string& tree, const std::string& fresh) {
         ASSERT_EQ(renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, tree.c_str(), RENAME_EXCHANGE), 0);
       }},
  };
  for (const auto& swap : swaps) {
    SCOPED_TRACE(swap.name);
    RunInChildProcess([&swap] {
      PluginRun run;
      WriteSettings(run, "reload=changed\n");
      run.dir.Write("lib/tree/__init__.py", "");
      run.dir.Write("lib/tree/part.py", Function("one"));
      OpenWithoutByteCode(run);
      EXPECT_EQ(run.Ask("PyCallObject", "PYMOD=tree.part PYOBJ=f"), "one");
      run.dir.Write("lib/tree.new/__init__.py", "");
      run.dir.Write("lib/tree.new/part.py", Function("two"));
      swap.swap(run.dir.File("lib/tree"), run.dir.File("lib/tree.new"));
      EXPECT_EQ(run.Ask("PyCallObject", "PYMOD=tree.part PYOBJ=f"), "two");
      // Edits in the new tree are seen as well.
      run.dir.Write("lib/tree/part.py", Function("three"));
      EXPECT_EQ(run.Ask("PyCallObject", "PYMOD=tree.part PYOBJ=f"), "three");
    });
  }
}

// Python takes byte code for its source when the recorded time (whole
// seconds) and size match: an edit of the same size within the second the
// byte code was written in must still run. Byte code is written, as users
// run (these machines' environment turns it off).
TEST(FreshCode, AnEditOfTheSameSizeWithinTheSecondRunsWithByteCodeWritten) {
  const struct {
    const char* name;
    const char* keys;
    bool reopen;
  } cases[] = {
      {"after Close and Open", "", true},
      {"with reload=changed", "reload=changed\n", false},
  };
  for (const auto& edit : cases) {
    SCOPED_TRACE(edit.name);
    RunInChildProcess([&edit] {
      unsetenv("PYTHONDONTWRITEBYTECODE");
      unsetenv("PYTHONUNBUFFERED");
      PluginRun run;
      WriteSettings(run, edit.keys);
      const std::string path = run.dir.Write("lib/edited.py", Function("one"));
      struct stat written;
      ASSERT_EQ(stat(path.c_str(), &written), 0);
      ASSERT_TRUE(run.Open());
      EXPECT_EQ(run.Ask("PyCallObject", "PYMOD=edited PYOBJ=f"), "one");
      const std::string cache = run.dir.File("lib/__pycache__");
      ASSERT_TRUE(std::filesystem::exists(run.dir.File("lib/edited.pyc")) ||
                  (std::filesystem::exists(cache) && !std::filesystem::is_empty(cache)))
          << "no byte code was written";
      if (edit.reopen) {
        ASSERT_TRUE(run.plugin.Close());
      }
      run.dir.Write("lib/edited.py", Function("two"));
      // Stamped within the second of the first text.
      timespec times[2] = {written.st_mtim, written.st_mtim};
      times[1].tv_nsec += times[1].tv_nsec < 999999999 ? 1 : -1;
      ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
      if (edit.reopen) {
        ASSERT_TRUE(run.Open());
      }
      EXPECT_EQ(run.Ask("PyCallObject", "PYMOD=edited PYOBJ=f"), "two");
    });
  }
}

TEST(FreshCode, WithoutReloadNothingWatchesWithinTheRun) {

  RunInChildProcess([] {
    PluginRun run;
    WriteSettings(run, "");
    run.dir.Write("lib/edited.py", Function("one"));
    const std::size_t threads = std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                              std::filesystem::directory_iterator());
    OpenWithoutByteCode(run);
    EXPECT_EQ(run.Ask("PyCallObject", "PYMOD=edited PYOBJ=f"), "one");
    run.dir.Write("lib/edited.py", Function("two"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(run.Ask("PyCallObject", "PYMOD=edited PYOBJ=f"), "one");
    EXPECT_EQ(static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                                     std::filesystem::directory_iterator())),
              threads);
  });
}

}  // namespace
