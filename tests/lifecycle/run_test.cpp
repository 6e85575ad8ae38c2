// What a run leaves behind for the next, and what it keeps to itself: an
// earlier run's namespace, functions that outlive it, requests that Python
// code sends from inside a request, and the names requests use.
#include <Python.h>
#include <gtest/gtest.h>

#include <string>

#include "lifecycle/opened_plugin.h"

namespace {

// Functions defined in a run's namespace form a cycle with it: the namespace
// must still go at Close, not pile up run after run.
TEST(Runs, AnEarlierRunsNamespaceGoesWhenNothingUsesIt) {
  RunInChildProcess([] {
    PluginRun run;
    long afterFirst = 0;
    for (int cycle = 0; cycle < 4; ++cycle) {
      ASSERT_TRUE(run.Open());
      run.Run("data = b'x' * (50 * 1024 * 1024)\n"
              "def uses_data():\n    return len(data)");
      ASSERT_TRUE(run.plugin.Close());
      if (cycle == 0) afterFirst = ResidentKiB();
    }
    if (kMemoryIsMeasurable) {
      EXPECT_LT(ResidentKiB() - afterFirst, 25 * 1024) << "KiB grown after the first run";
    }
  });
}

// Compiled code takes several times the memory of its text: the code kept
// for texts sent once stays near the cache's bound whatever the texts hold.
// Each text defines and drops a function of 60,000 names (some 1.3 MB, and
// 5 to 7 MB of code), so that the main namespace keeps nothing of it.
TEST(Runs, CodeKeptForTextsSentOnceStaysNearItsBound) {
  if (!kMemoryIsMeasurable) GTEST_SKIP() << "freed memory is held in quarantine";
  RunInChildProcess([] {
    PluginRun run;
    ASSERT_TRUE(run.Open());
    const auto text = [](int number) {
      std::string source = "def f():\n";
      for (int i = 0; i < 60000; ++i) source += "    name_" + std::to_string(i) + " = " + std::to_string(i) + "\n";
      return source + "del f\nsent = " + std::to_string(number) + "\n";
    };
    run.Run(text(0));
    const long before = ResidentKiB();
    for (int number = 1; number <= 15; ++number) run.Run(text(number));
    // The cache keeps 16 MiB of texts and code; compiling a text of 1.3 MB
    // leaves some of its own memory with the allocator (37 MiB grown in all
    // on 3.11, 53 MiB on 3.13). Kept unbounded, the 15 texts' code grew
    // memory by 85 to 110 MiB.
    EXPECT_LT(ResidentKiB() - before, 72 * 1024) << "KiB grown over 15 texts";
  });
}

// A function of an earlier run that lives on elsewhere (a callback, a
// logging handler, sys.excepthook) keeps its globals; Python 2 would set them
// all to None when the run's main module goes. decimal keeps the interpreter
// running on every version.
TEST(Runs, FunctionsOfAnEarlierRunKeepTheirGlobals) {
  RunInChildProcess([] {
    PluginRun run;
    ASSERT_TRUE(run.Open());
    // Kept in a module of the installation, which lives on with the
    // interpreter: a function of the run's namespace, and one of a module of
    // the user's own, which the next run imports afresh.
    run.Run("import decimal, json, tools\n"
            "greeting = 'hello'\n"
            "def greet():\n    return greeting + ' ' + str(decimal.Decimal('1.5'))\n"
            "json.kept = [greet, tools.echo]");
    ASSERT_TRUE(run.plugin.Close());
    ASSERT_EQ(Py_IsInitialized(), 1);
    ASSERT_TRUE(run.Open());
    run.Run("import json\nassert json.kept[0]() == 'hello 1.5'\nassert json.kept[1]('still') == 'still'");
    EXPECT_EQ(run.Ask("PyRunSimpleString", "greeting"), "FALSE");  // the new run's namespace is its own
  });
}

// Where the interpreter lives on, so do its modules: Close runs the run's
// at-exit hooks, but not those that end a module's service for good (a
// logging handler closed, and opened again with mode 'w', would empty its
// file). decimal keeps the interpreter running on every version.
TEST(Runs, ModulesThatLiveOnKeepServing) {
  RunInChildProcess([] {
    PluginRun run;
    const std::string log = run.dir.File("app.log");
    ASSERT_TRUE(run.Open());
    run.Run("import decimal, logging\n"
            "logger = logging.getLogger('app')\n"
            "logger.addHandler(logging.FileHandler('" + log + "', mode='w'))\n"
            "logger.warning('first run')\n"
            "import atexit\n"
            "atexit.register(lambda: logger.warning('the first run ends'))");
    ASSERT_TRUE(run.plugin.Close());
    ASSERT_TRUE(run.Open());
    run.Run("import logging\nlogging.getLogger('app').warning('second run')");
    ASSERT_TRUE(run.plugin.Close());
    EXPECT_EQ(ReadFile(log), "first run\nthe first run ends\nsecond run\n");
  });
}

// Python code in a request may call the plugin again (here through ctypes):
// the inner request is served, and the outer one keeps its own parameters
// and answer.
TEST(Runs, RequestsFromInsideARequest) {
  RunInChildProcess([] {
    PluginRun run;
    ASSERT_TRUE(run.Open());
    EXPECT_EQ(run.Ask("PyCreateObject", "PYMOD=tools PYOBJ=made_after_create SETID=abc"), "abc");
    EXPECT_EQ(run.Ask("PyCallObjectMethod", "PYOBJ=abc PYOMD=inner"), "o_1");
    EXPECT_EQ(run.Ask("PyCallObjectMethod", "PYOBJ=o_1 PYOMD=add 2"), "2");
    EXPECT_EQ(run.Ask("PyCallObject", "PYMOD=tools PYOBJ=echo_after_echo outer"), "outer/inner");
    const Answer answer = Send(run.plugin, "PyCallObject", "PYMOD=tools PYOBJ=echo_after_echo again");
    EXPECT_EQ(answer.text, "again/inner");
    EXPECT_EQ(answer.buffer, "again/inner");
    // Open and Close from inside a request are refused; the run goes on.
    run.Run("import ctypes, tools\n"
            "assert tools.request('PyRunSimpleString', 'nested_ran = True') == 'TRUE'\n"
            "assert nested_ran");
    EXPECT_EQ(run.Ask("PyCallObjectMethod", "PYOBJ=abc PYOMD=inner"), "o_1");
  });
}

// The names a call uses stay alive while it runs, however many names came
// before: the cache of names starts afresh at 4,096. Here the 4,096th name
// is the function of a call whose module name only the cache holds.
TEST(Runs, NamesOfACallOutliveTheNameCacheStartingAfresh) {
  RunInChildProcess([] {
    PluginRun run;
    ASSERT_TRUE(run.Open());
    EXPECT_EQ(run.Ask("PyCallObject", "PYMOD=os PYOBJ=no_such_function"), "NONE");
    ASSERT_EQ(run.Ask("PyCreateObject", "PYMOD=tools PYOBJ=Kinds SETID=d"), "d");
    for (int i = 0; i < 4092; ++i) {
      const std::string n = std::to_string(i);
      ASSERT_EQ(run.Ask("PyCallObjectMethod", "PYOBJ=d PYOMD=dynamic_" + n), "dynamic_" + n + " ");
    }
    EXPECT_EQ(run.Ask("PyCallObject", "PYMOD=os PYOBJ=getcwd"), run.dir.path());
    EXPECT_EQ(run.Ask("PyCallObject", "PYMOD=os PYOBJ=getcwd"), run.dir.path());
  });
}

// Module and attribute names are not interned (an interned name lives for
// ever on Python 3.12): many distinct names leave no memory behind.
TEST(Runs, DistinctNamesLeaveNoMemoryBehind) {
  if (!kMemoryIsMeasurable) GTEST_SKIP() << "memory is not measured under AddressSanitizer";
  RunInChildProcess([] {
    PluginRun run;
    ASSERT_TRUE(run.Open());
    // Every name fails; printing the failures is not what is measured.
    run.Run("import os, sys\nsys.stderr = open(os.devnull, 'w')");
    const auto send = [&](int first, int count) {
      for (int i = first; i < first + count; ++i) {
        const std::string n = std::to_string(i);
        run.Ask("PyCallObject", "PYMOD=tools PYOBJ=attribute_" + n);
        if (i % 5 == 0) run.Ask("PyCallObject", "PYMOD=module_" + n + " PYOBJ=f");
      }
    };
    send(0, 20000);
    const long before = ResidentKiB();
    send(20000, 100000);
    EXPECT_LT(ResidentKiB() - before, 2048) << "KiB grown over 100,000 names and 20,000 modules";
  });
}

}  // namespace
