#include <Python.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "python/python_env.h"
#include "support/temp_dir.h"

namespace {

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

struct RunCase {
  const char* source;
  const char* answer;
};

const RunCase kRunCases[] = {
    {"", "TRUE"},
    {"sys.version", "TRUE"},             // sys is there without an import
    {"assert sys.argv == ['']", "TRUE"},  // as common modules expect
    {"raise ValueError('x')", "FALSE"},
    {"def broken(:", "FALSE"},
    {"undefined_name", "FALSE"},
    // SystemExit and KeyboardInterrupt fail the request, never the host.
    {"sys.exit()", "FALSE"},
    {"raise SystemExit(3)", "FALSE"},
    {"import sys as s; s.exit('bye')", "FALSE"},
    {"raise KeyboardInterrupt", "FALSE"},
    {"def deep(n): return deep(n + 1)\ndeep(0)", "FALSE"},
    {"after_failures = True", "TRUE"},
};

class RunStringTest : public ::testing::TestWithParam<RunCase> {};

TEST_P(RunStringTest, AnswersWhetherTheCodeRanToItsEnd) {
  EXPECT_EQ(Ask("PyRunSimpleString", GetParam().source), GetParam().answer);
  EXPECT_FALSE(PythonErrorPending());
}

INSTANTIATE_TEST_SUITE_P(Sources, RunStringTest, ::testing::ValuesIn(kRunCases));

TEST(RunString, NamesStayBoundBetweenRequests) {
  EXPECT_EQ(Ask("PyRunSimpleString", "run_value = 41"), "TRUE");
  EXPECT_EQ(Ask("PyCallObject", "PYMOD=tools PYOBJ=echo in_between"), "in_between");
  EXPECT_EQ(Ask("PyRunSimpleString", "assert run_value == 41"), "TRUE");
}

TEST(RunString, ErrorsArePrintedWithTheirTraceback) {
  const std::string printed = CapturePythonStderr([] {
    Ask("PyRunSimpleString", "raise ValueError('shown')");
    Ask("PyRunSimpleString", "raise SystemExit(7)");
  });
  EXPECT_NE(printed.find("Traceback"), std::string::npos) << printed;
  EXPECT_NE(printed.find("ValueError: shown"), std::string::npos) << printed;
  EXPECT_NE(printed.find("SystemExit: 7"), std::string::npos) << printed;
}

TEST(RunFile, FirstDirectoryHoldingTheFileWinsAndItsPathIsPrinted) {
  CaptureStdout();
  const std::string answer = Ask("PyRunSimpleFile", "both.py");
  const std::string printed = GetCapturedStdout();
  EXPECT_EQ(answer, "TRUE");
  EXPECT_EQ(printed, Root() + "/scripts2/both.py\n");
  EXPECT_EQ(Ask("PyRunSimpleString", "assert from_script == 'scripts2'"), "TRUE");
}

TEST(RunFile, DirectoryIsNotAScriptAndTheSearchGoesOn) {
  CaptureStdout();
  EXPECT_EQ(Ask("PyRunSimpleFile", "dir.py"), "TRUE");
  EXPECT_EQ(GetCapturedStdout(), Root() + "/scripts2/dir.py\n");
}

TEST(RunFile, ScriptSharesTheMainModuleWithCodeStrings) {
  EXPECT_EQ(Ask("PyRunSimpleString", "bound_before = 'yes'"), "TRUE");
  CaptureStdout();
  EXPECT_EQ(Ask("PyRunSimpleFile", "define.py"), "TRUE");
  GetCapturedStdout();
  EXPECT_EQ(Ask("PyRunSimpleString", "assert defined_by_script() == 'defined'"), "TRUE");
  EXPECT_EQ(Ask("PyRunSimpleString", "assert seen == 'yes'"), "TRUE");
  // __file__ named the script while it ran and is gone afterwards.
  EXPECT_EQ(Ask("PyRunSimpleString", "assert file_seen.endswith('scripts1/define.py')"), "TRUE");
  EXPECT_EQ(Ask("PyRunSimpleString", "assert '__file__' not in globals()"), "TRUE");
}

TEST(RunFile, Failures) {
  struct Case {
    const char* fileName;
    const char* answer;
    bool printsPath;
  } cases[] = {
      {"raises.py", "FALSE", true},
      {"exits.py", "FALSE", true},
      {"missing.py", "FALSE", false},
      {"first.py ", "FALSE", false},  // the name is not trimmed
      {"spaced.py ", "TRUE", true},   // ... so this one, with its space, is found
      {"", "FALSE", false},           // a directory
  };
  for (const Case& c : cases) {
    CaptureStdout();
    EXPECT_EQ(Ask("PyRunSimpleFile", c.fileName), c.answer) << '"' << c.fileName << '"';
    EXPECT_EQ(!GetCapturedStdout().empty(), c.printsPath) << '"' << c.fileName << '"';
    EXPECT_FALSE(PythonErrorPending());
  }
}

// A text sent again runs as it ran the first time, though it is compiled
// only once: the same answer, the same traceback (file and line), the same
// error for a text that does not compile, and no compiler flags from one
// text in another.
TEST(RunString, SentAgainRunsAsTheFirstTime) {
  // Without the flag of the text before, the annotation is evaluated and
  // fails (Python 3), or the division is an integer one (Python 2).
#if PY_MAJOR_VERSION >= 3
  const char* withFuture = "from __future__ import annotations\ndef with_future(x: undefined_a): pass";
  const char* withoutFuture = "def without_future(x: undefined_b): pass";
  const char* withoutFutureAnswer = "FALSE";
#else
  const char* withFuture = "from __future__ import division\nassert 1 / 2 == 0.5";
  const char* withoutFuture = "assert 1 / 2 == 0";
  const char* withoutFutureAnswer = "TRUE";
#endif
  const struct {
    const char* source;
    const char* answer;
    const char* printed;  // a part of what each run prints on sys.stderr
  } cases[] = {
      {"sent_again = globals().get('sent_again', 0) + 1", "TRUE", ""},
      {"x = 1\nraise ValueError('again')", "FALSE", "File \"<string>\", line 2"},
      {"def broken_again(:", "FALSE", "SyntaxError"},
      {withFuture, "TRUE", ""},
      {withoutFuture, withoutFutureAnswer, ""},
  };
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : cases) {
      std::string answer;
      const std::string printed = CapturePythonStderr([&] { answer = Ask("PyRunSimpleString", c.source); });
      EXPECT_EQ(answer, c.answer) << c.source << " (round " << round << ")";
      EXPECT_NE(printed.find(c.printed), std::string::npos) << c.source << ": " << printed;
    }
  }
  EXPECT_EQ(Ask("PyRunSimpleString", "assert sent_again == 2"), "TRUE");
}

// An edit of any kind runs the new text, even one of the same size within
// the file system's time stamp granularity of the last reading, where the
// file's stat is no proof: edits in quick succession, in place and renamed
// over the script.
TEST(RunFile, EditedScriptRunsItsNewText) {
  const std::string path = Root() + "/scripts1/edited_script.py";
  for (int round = 0; round < 12; ++round) {
    const char* text = round % 2 == 0 ? "edited_value = 'a'\n" : "edited_value = 'b'\n";
    if (round % 3 == 2) {
      WriteFile(path + ".new", text);
      ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
    } else {
      WriteFile(path, text);
    }
    CaptureStdout();
    EXPECT_EQ(Ask("PyRunSimpleFile", "edited_script.py"), "TRUE");
    GetCapturedStdout();
    EXPECT_EQ(Ask("PyRunSimpleString", std::string("assert edited_value == '") + text[16] + "'"), "TRUE")
        << text;
  }
  std::remove(path.c_str());
}

// The same text as a script and as a code string is compiled for each:
// a traceback names the script's path, or <string>.
TEST(RunFile, TextOfAScriptSentAsACodeStringIsNamedAsOne) {
  const std::string path = Root() + "/scripts1/raising_script.py";
  const std::string text = "raise ValueError('where')\n";
  WriteFile(path, text);
  CaptureStdout();
  const std::string fromFile = CapturePythonStderr([] { Ask("PyRunSimpleFile", "raising_script.py"); });
  GetCapturedStdout();
  const std::string fromString = CapturePythonStderr([&] { Ask("PyRunSimpleString", text); });
  EXPECT_NE(fromFile.find("File \"" + path + "\", line 1"), std::string::npos) << fromFile;
  EXPECT_NE(fromString.find("File \"<string>\", line 1"), std::string::npos) << fromString;
  std::remove(path.c_str());
}

}  // namespace
