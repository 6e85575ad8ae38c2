/*
 * Tests how the plugin's settings file is read into PluginSettings: paths joined below a prefix,
 * the log level, venv and python made absolute, timeout and debug values, warnings tagged with
 * file and line, the choice of file through an environment variable and, off Windows, the refusal
 * of files and directories that others can write. Most tests write an ini text into a TempDir and
 * enter it with ScopedChdir, so relative names resolve there. Others pass text straight to
 * ReadPluginSettingsText through FromText. The table-driven suites use PrintTo and a name
 * generator so each row shows up by its name. ScopedEnv undoes every change it makes to the
 * environment, so tests do not leak into each other.
 */
#include "config/plugin_settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "config/path_list.h"
#include "support/temp_dir.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// The variable that names a settings file other than the default one. Tests that expect the
// default file clear it, so a value set in the shell running the tests cannot redirect what they
// read.
constexpr const char kFileVariable[] = "QORV_PYTHON_SETTINGS";

// Sets or removes an environment variable for the object's lifetime. (On
// Windows an empty value removes the variable.)
class ScopedEnv {
 public:
  // The old value is copied into a std::string before Set runs, because a later setenv may change
  // the storage that getenv's pointer refers to. An unset variable leaves previous_ empty, which
  // the destructor reads as "remove".
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* previous = std::getenv(name)) previous_ = previous;
    Set(value);
  }
  // Puts back the value seen at construction, or removes the variable if it was unset then.
  ~ScopedEnv() { Set(previous_ ? previous_->c_str() : nullptr); }
  // Copying is deleted because two copies would each restore the variable, and the second restore
  // could undo a change made in between.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // A null value removes the variable. On Windows both null and "" become an empty _putenv_s
  // value, so an empty variable cannot be tested there apart from an unset one.
  void Set(const char* value) {
#if defined(_WIN32)
    _putenv_s(name_.c_str(), value != nullptr ? value : "");
#else
    if (value != nullptr) {
      setenv(name_.c_str(), value, 1);
    } else {
      unsetenv(name_.c_str());
    }
#endif
  }

  std::string name_;
  std::optional<std::string> previous_;
};

// Expectations that depend on the working directory call this after ScopedChdir, so they see the
// temporary directory.
std::string CurrentDirectory() { return std::filesystem::current_path().string(); }

// Replaces each "$DIR" with `dir`.
std::string Expand(std::string text, const std::string& dir) {
  // The search goes on after the inserted text, so a `dir` that itself holds "$DIR" is not
  // expanded again. For example, "prefix=$DIR" with dir "/tmp/t" becomes "prefix=/tmp/t".
  for (std::size_t at = text.find("$DIR"); at != std::string::npos; at = text.find("$DIR", at)) {
    text.replace(at, 4, dir);
    at += dir.size();
  }
  return text;
}

// One row of LoadSettingsTest: an ini text and the fields expected after reading it. The members
// after `scripts` have defaults, so most rows give only five values.
struct SettingsCase {
  const char* name;
  const char* ini;  // null: no settings file at all; "$DIR" is the directory it is read in
  // nullopt means logDirectorySet is expected to be false and logDirectory empty.
  std::optional<std::string> logDirectory;
  std::vector<std::string> modules;
  std::vector<std::string> scripts;
  LogDetail log = LogDetail::None;
  std::vector<std::string> pythonPath = {};
  // The test also replaces "$CWD" here with the working directory at the time it runs.
  const char* venv = "";  // "$DIR" as above
};

// Shown by name in test output (the default printer dumps the bytes).
void PrintTo(const SettingsCase& c, std::ostream* out) { *out << c.name; }

// Paths are joined with the separator given, "/" here.
const SettingsCase kCases[] = {
    {"NoFile", nullptr, std::nullopt, {}, {}},
    {"NoPrefix", "[QORV_PYTHON]\nscriptdir=a\nlogdir=l\npythonpath=p", std::nullopt, {}, {}},
    {"SpacesAroundEquals", "[QORV_PYTHON]\nprefix = /srv\nscriptdir=a", std::nullopt, {}, {}},
    {"SectionNameIsCaseSensitive", "[qorv_python]\nprefix=/srv\nscriptdir=a", std::nullopt, {}, {}},
    {"ScriptList", "[QORV_PYTHON]\nprefix=/srv\nscriptdir=one, two ,three four,,five,",
     std::nullopt, {}, {"/srv/one", "/srv/two", "/srv/three", "/srv/five"}},
    {"ModuleSubdirectories", "[QORV_PYTHON]\nprefix=/srv\nmoduledir=mods\nmodulesubdir=x,y",
     std::nullopt, {"/srv/mods", "/srv/mods/x", "/srv/mods/y"}, {}},
    {"ModuleDirectoryAlone", "[QORV_PYTHON]\nprefix=/srv\nmoduledir=mods", std::nullopt,
     {"/srv/mods"}, {}},
    {"SubdirectoriesWithoutModuleDirectory", "[QORV_PYTHON]\nprefix=/srv\nmodulesubdir=x,y",
     std::nullopt, {}, {}},
    {"EmptyPrefix", "[QORV_PYTHON]\nprefix=\nscriptdir=scripts\nlogdir=logs", "/logs", {},
     {"/scripts"}},
    {"PrefixEndingInSeparator", "[QORV_PYTHON]\nprefix=/srv/\nscriptdir=one", std::nullopt, {},
     {"/srv//one"}},
    {"EmptyLogdir", "[QORV_PYTHON]\nprefix=/srv\nlogdir=", "/srv/", {}, {}},
    {"EmptyScriptList", "[QORV_PYTHON]\nprefix=/srv\nscriptdir= , ,", std::nullopt, {}, {}},
    {"TabStartsAnItem", "[QORV_PYTHON]\nprefix=/srv\nscriptdir=one,\ttwo", std::nullopt, {},
     {"/srv/one", "/srv/\ttwo"}},
    {"Everything",
     "[other]\nprefix=/no\n[QORV_PYTHON]\nprefix=/p\nlogdir=log\nmoduledir=m\nmodulesubdir=a\n"
     "scriptdir=s,t\npythonpath=x, y z,w",
     "/p/log", {"/p/m", "/p/m/a"}, {"/p/s", "/p/t"}, LogDetail::None, {"/p/x", "/p/y", "/p/w"}},
    // The log key needs no prefix.
    {"LogErrors", "[QORV_PYTHON]\nlog=errors", std::nullopt, {}, {}, LogDetail::Errors},
    {"LogRequests", "[QORV_PYTHON]\nprefix=/p\nlog=requests", std::nullopt, {}, {},
     LogDetail::Requests},
    {"LogNone", "[QORV_PYTHON]\nlog=none", std::nullopt, {}, {}, LogDetail::None},
    {"LogUnknown", "[QORV_PYTHON]\nlog=Errors", std::nullopt, {}, {}, LogDetail::None},
    // A relative venv is below the prefix, else below the current directory;
    // either way the result is absolute.
    {"VenvBelowPrefix", "[QORV_PYTHON]\nprefix=$DIR\nvenv=env", std::nullopt, {}, {},
     LogDetail::None, {}, "$DIR/env"},
    {"VenvBelowRelativePrefix", "[QORV_PYTHON]\nprefix=.\nvenv=env", std::nullopt, {}, {},
     LogDetail::None, {}, "$CWD/env"},
    {"VenvWithoutPrefix", "[QORV_PYTHON]\nvenv=env", std::nullopt, {}, {}, LogDetail::None, {},
     "$CWD/env"},
    {"AbsoluteVenv", "[QORV_PYTHON]\nprefix=/elsewhere\nvenv=$DIR/env", std::nullopt, {}, {},
     LogDetail::None, {}, "$DIR/env"},
    {"EmptyVenv", "[QORV_PYTHON]\nprefix=/p\nvenv=", std::nullopt, {}, {}},
};

class LoadSettingsTest : public ::testing::TestWithParam<SettingsCase> {};

// Writes the file before entering the directory, then reads it by its bare name. ScopedChdir is
// declared after TempDir, so it is destroyed first and leaves the directory before that directory
// is removed.
TEST_P(LoadSettingsTest, FillsTheDirectoryFields) {
  const SettingsCase& c = GetParam();
  ScopedEnv noChoice(kFileVariable, nullptr);
  TempDir dir;
  if (c.ini != nullptr) dir.Write("qorv_python.ini", Expand(c.ini, dir.path()));
  ScopedChdir inDir(dir.path());
  const PluginSettings settings = ReadPluginSettings("qorv_python.ini", "/");
  EXPECT_EQ(settings.fileRead, c.ini != nullptr);
  EXPECT_EQ(settings.log, c.log);
  EXPECT_EQ(settings.logDirectorySet, c.logDirectory.has_value());
  // An unset log directory is expected to read as an empty string.
  EXPECT_EQ(settings.logDirectory, c.logDirectory.value_or(""));
  EXPECT_THAT(settings.moduleDirectories, ElementsAreArray(c.modules));
  EXPECT_THAT(settings.scriptDirectories, ElementsAreArray(c.scripts));
  EXPECT_THAT(settings.pythonPath, ElementsAreArray(c.pythonPath));
  // Only the first "$CWD" is replaced; each row holds at most one.
  std::string venv = Expand(c.venv, dir.path());
  const std::size_t cwd = venv.find("$CWD");
  if (cwd != std::string::npos) venv.replace(cwd, 4, CurrentDirectory());
  EXPECT_EQ(settings.venv, venv);
  // No row sets timeout, so every row expects the default of no limit.
  EXPECT_EQ(settings.timeoutSeconds, 0);
}

// Each instance is named after its row's name, which therefore must stay a valid test name:
// letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Settings, LoadSettingsTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Reads text as if it came from "/srv/qorv_python.ini" with "/" as the separator. No file is
// touched, and every warning starts with that path.
PluginSettings FromText(const std::string& text) {
  return ReadPluginSettingsText(text, "/srv/qorv_python.ini", "/");
}

// A bare version and an absolute program are kept as written. The relative program is expected
// below the current directory even though prefix=/p is set.
TEST(Python, IsAVersionAsItIsOrAProgramMadeAbsolute) {
  EXPECT_EQ(FromText("[QORV_PYTHON]\npython=3.12").python, "3.12");
  EXPECT_EQ(FromText("[QORV_PYTHON]\npython=/usr/bin/python3.11").python, "/usr/bin/python3.11");
  EXPECT_EQ(FromText("[QORV_PYTHON]\nprefix=/p\npython=env/bin/python3.11").python,
            CurrentDirectory() + "/env/bin/python3.11");
  // Without a python key the field stays empty.
  EXPECT_EQ(FromText("[QORV_PYTHON]\nprefix=/p").python, "");
}

TEST(Timeout, IsADecimalNumberOfSecondsOrNoLimit) {
  struct Case {
    const char* value;
    double seconds;
    bool accepted;
  } cases[] = {
      {"1", 1, true},
      {"0.5", 0.5, true},
      {"2.25", 2.25, true},
      {"007", 7, true},
      {"", 0, true},  // empty: no limit, said nowhere
      {"0", 0, true},
      {"0.0", 0, true},
      {"31536000", 31536000, true},  // a year, the longest taken
      {"31536000.5", 0, false},
      {"1e3", 0, false},
      {"-1", 0, false},
      {"+1", 0, false},
      {"1,5", 0, false},  // a decimal comma, as some locales write it
      {"1.2.3", 0, false},
      {".", 0, false},
      {"inf", 0, false},
      {"nan", 0, false},
      {"0x10", 0, false},
      {"5s", 0, false},
      {" 5", 0, false},
  };
  for (const Case& c : cases) {
    const PluginSettings settings = FromText(std::string("[QORV_PYTHON]\ntimeout=") + c.value);
    EXPECT_EQ(settings.timeoutSeconds, c.seconds) << "value: " << c.value;
    if (c.accepted) {
      EXPECT_THAT(settings.warnings, IsEmpty()) << "value: " << c.value;
      continue;
    }
    EXPECT_THAT(settings.warnings,
                ElementsAre("/srv/qorv_python.ini:2: unknown value '" + std::string(c.value) +
                            "' of the setting timeout (a number of seconds); there is no time "
                            "limit"))
        << "value: " << c.value;
  }
  // Digits past what a double holds are not a number of seconds either.
  EXPECT_EQ(FromText("[QORV_PYTHON]\ntimeout=1" + std::string(400, '0')).timeoutSeconds, 0);
  // The warning quotes all 401 digits, so only its start is compared.
  EXPECT_THAT(FromText("[QORV_PYTHON]\ntimeout=1" + std::string(400, '0')).warnings,
              ElementsAre(StartsWith("/srv/qorv_python.ini:2: unknown value '1000")));
}

// One row of SettingsWarnings: an ini text and the warnings expected from it, in file order.
struct WarningCase {
  const char* name;
  const char* ini;
  // Each warning after the file name; ":N: " starts those about line N.
  std::vector<std::string> warnings;
};

void PrintTo(const WarningCase& c, std::ostream* out) { *out << c.name; }

// Some rows show rules that the messages alone do not. In KeysWithoutPrefix, venv gets no warning
// without prefix, because it resolves below the current directory instead. In SpaceBeforeEquals,
// the unrecognised "prefix " also makes scriptdir warn. In EverySettingWritten, lines in other
// sections, lines starting with ';' and indented lines raise nothing.
const WarningCase kWarningCases[] = {
    {"EverySettingWritten",
     "# comment\n[other]\nfoo=1\n[QORV_PYTHON]\nprefix=/srv\nscriptdir=a, b\nlogdir=l\n"
     "moduledir=m\nmodulesubdir=x\nlog=requests\ntimeout=1.5\npython=3.12\nvenv=v\npythonpath=p\nreload=changed\n"
     "debug=5678\ndebugwait=yes\n"
     ";prefix=x ; a comment line\n  indented=ignored",
     {}},
    {"UnknownKey", "[QORV_PYTHON]\nprefix=/srv\nscriptdirs=a",
     {":3: 'scriptdirs' is not a setting and is ignored; the settings are prefix, scriptdir, "
      "logdir, moduledir, modulesubdir, log, timeout, python, venv, pythonpath, reload, debug, debugwait"}},
    {"SpaceBeforeEquals", "[QORV_PYTHON]\nprefix =/srv\nscriptdir=a",
     {":2: 'prefix ' is not a setting: spaces around '=' count; write 'prefix=...'",
      ":3: 'scriptdir' is ignored without 'prefix'; add a line 'prefix=DIR' naming the directory "
      "its paths are below"}},
    {"KeyInOtherCase", "[QORV_PYTHON]\nLog=errors",
     {":2: 'Log' is not a setting: setting names are case-sensitive; write 'log=...'"}},
    {"KeyInOtherCaseWithSpace", "[QORV_PYTHON]\nTIMEOUT\t=1",
     {":2: 'TIMEOUT\\x09' is not a setting: spaces around '=' count and setting names are "
      "case-sensitive; write 'timeout=...'"}},
    // The warnings come in file order, not in the order the keys sort in.
    {"KeysWithoutPrefix", "[QORV_PYTHON]\nscriptdir=s\npythonpath=p\nlogdir=l\nvenv=v",
     {":2: 'scriptdir' is ignored without 'prefix'; add a line 'prefix=DIR' naming the directory "
      "its paths are below",
      ":3: 'pythonpath' is ignored without 'prefix'; add a line 'prefix=DIR' naming the directory "
      "its paths are below",
      ":4: 'logdir' is ignored without 'prefix'; add a line 'prefix=DIR' naming the directory "
      "its paths are below"}},
    {"HeaderInOtherCase", "[qorv_python]\nprefix=/srv\n[QORV_PYTHON]\nlog=errors",
     {":1: '[qorv_python]' is not the section [QORV_PYTHON] (section names are exact, letter case "
      "and spaces included), so its settings are ignored; write '[QORV_PYTHON]'"}},
    {"HeaderWithSpaces", "log=none\n[ QORV_PYTHON ]",
     {":2: '[ QORV_PYTHON ]' is not the section [QORV_PYTHON] (section names are exact, letter "
      "case and spaces included), so its settings are ignored; write '[QORV_PYTHON]'"}},
    {"ByteOrderMark", "\xEF\xBB\xBF[QORV_PYTHON]\nprefix=/srv\nscriptdir=s",
     {":1: the file starts with a UTF-8 byte order mark, which is read as part of the first line "
      "(a header there is not seen); save the file without one"}},
    // ';' is a comment only at the start of a line.
    {"SemicolonInValue", "[QORV_PYTHON]\nprefix=/srv\nlog=errors   ; what to log\nscriptdir=a;b",
     {":3: 'log=errors   ; what to log': ';' starts a comment only at the start of a line, so it "
      "is part of the value; put the comment after '#' or on a line of its own",
      ":3: unknown value 'errors   ; what to log' of the setting log (none, errors or requests); "
      "nothing is logged",
      ":4: 'scriptdir=a;b': ';' starts a comment only at the start of a line, so it is part of "
      "the value; put the comment after '#' or on a line of its own"}},
    {"PathStartingWithSpace", "[QORV_PYTHON]\nprefix= /srv\nvenv=\tenv",
     {":2: the value of 'prefix' starts with white space, which is part of the path; write "
      "'prefix=/srv'",
      ":3: the value of 'venv' starts with white space, which is part of the path; write "
      "'venv=env'"}},
    {"UnknownLogValue", "[QORV_PYTHON]\nlog=Errors",
     {":2: unknown value 'Errors' of the setting log (none, errors or requests); nothing is "
      "logged"}},
    {"UnknownReloadValue", "[QORV_PYTHON]\nreload=yes\nreload=Changed",
     {":3: unknown value 'Changed' of the setting reload (no or changed); edited modules are not "
      "imported afresh"}},
    {"UnknownDebugValues", "[QORV_PYTHON]\ndebug=localhost\ndebugwait=soon",
     {":2: unknown value 'localhost' of the setting debug (HOST:PORT, or PORT on 127.0.0.1); no debugger "
      "is started",
      ":3: unknown value 'soon' of the setting debugwait (yes, no or a number of seconds); Open does not "
      "wait"}},
    // Only the assignment that counts is reported, at its line.
    {"RepeatedUnknownKey", "[QORV_PYTHON]\nextra=1\nextra=2",
     {":3: 'extra' is not a setting and is ignored; the settings are prefix, scriptdir, logdir, "
      "moduledir, modulesubdir, log, timeout, python, venv, pythonpath, reload, debug, debugwait"}},
    // Control bytes are shown escaped, so that each warning stays one line.
    {"ControlBytesEscaped", "[QORV_PYTHON]\nlog=a\rb\x01",
     {":2: unknown value 'a\\x0Db\\x01' of the setting log (none, errors or requests); nothing is "
      "logged"}},
};

class SettingsWarnings : public ::testing::TestWithParam<WarningCase> {};

// Only the warnings are compared, as a whole list and in order, so an extra or reordered warning
// fails the row.
TEST_P(SettingsWarnings, SayWhatLooksWrongWithoutChangingWhatIsRead) {
  const WarningCase& c = GetParam();
  const PluginSettings settings = FromText(c.ini);
  std::vector<std::string> expected;
  // The rows hold only what follows the file name; this adds the path that FromText reads under.
  for (const std::string& warning : c.warnings) expected.push_back("/srv/qorv_python.ini" + warning);
  EXPECT_THAT(settings.warnings, ElementsAreArray(expected));
}

INSTANTIATE_TEST_SUITE_P(Settings, SettingsWarnings, ::testing::ValuesIn(kWarningCases),
                         [](const auto& info) { return std::string(info.param.name); });

// QORV_FIXTURES must expand to a string literal, which is joined at compile time with the literal
// after it.
const std::string kFixtures = QORV_FIXTURES "/settings/";

// The fixture keeps the byte order mark as bytes on disk, as a Windows editor saves it. Only the
// start of the single warning is checked.
TEST(SettingsWarnings, ByteOrderMarkFromAWindowsEditor) {
  const std::string path = kFixtures + "bom.ini";
  const PluginSettings settings = ReadPluginSettings(path, "/");
  EXPECT_TRUE(settings.fileRead);
  EXPECT_EQ(settings.file, path);
  ASSERT_EQ(settings.warnings.size(), 1u);
  EXPECT_THAT(settings.warnings[0], StartsWith(path + ":1: the file starts with a UTF-8 byte"));
}

// An unset or empty variable gives the default name in the current directory. A relative value is
// joined to the current directory with kPathSeparator and not normalised, so "../x.ini" keeps its
// "..". An absolute value stays as it is.
TEST(SettingsFileChoice, EnvironmentNamesTheFileElseTheCurrentDirectoryHoldsIt) {
  TempDir dir;
  ScopedChdir inDir(dir.path());
  // Includes the trailing separator, so each expectation just appends the relative name.
  const std::string here = CurrentDirectory() + kPathSeparator;
  const std::string fixture = QORV_FIXTURES "/settings/first.ini";
  struct Case {
    const char* variable;  // null: unset
    std::string expected;
  } cases[] = {
      {nullptr, here + "qorv_python.ini"},
      {"", here + "qorv_python.ini"},
      {"sub/my.ini", here + "sub/my.ini"},
      {"../x.ini", here + "../x.ini"},  // made absolute, not resolved
      {fixture.c_str(), fixture},
  };
  // The ScopedEnv lives only for one pass of the loop, so each row starts from the variable as it
  // was before the test.
  for (const Case& c : cases) {
    ScopedEnv variable(kFileVariable, c.variable);
    EXPECT_EQ(SettingsFilePath(), c.expected) << "variable: " << (c.variable ? c.variable : "unset");
  }
}

// Both files exist and set different log levels, so Errors rather than Requests shows which file
// was read.
TEST(SettingsFileChoice, ChosenFileIsReadInsteadOfTheDefault) {
  TempDir dir;
  dir.Write("qorv_python.ini", "[QORV_PYTHON]\nlog=requests");
  dir.Write("chosen/settings.ini", "[QORV_PYTHON]\nlog=errors");
  ScopedChdir inDir(dir.path());
  ScopedEnv variable(kFileVariable, "chosen/settings.ini");
  const PluginSettings settings = ReadPluginSettings(SettingsFilePath(), "/");
  EXPECT_TRUE(settings.fileRead);
  EXPECT_EQ(settings.file, SettingsFilePath());
  EXPECT_EQ(settings.log, LogDetail::Errors);
  EXPECT_THAT(settings.warnings, IsEmpty());
}

// The first and fourth rows read the same missing path and differ only in whether the variable
// names it. So whether a missing file is reported depends on the variable, not on the path.
TEST(SettingsFileChoice, ChosenFileThatCannotBeReadIsReported) {
  TempDir dir;
  // A directory under a file's name, so the path exists but cannot be read as a file.
  std::filesystem::create_directory(dir.File("directory.ini"));
  struct Case {
    std::string file;
    bool chosen;  // named by the variable rather than the default
    bool reported;
  } cases[] = {
      {dir.File("missing.ini"), true, true},
      {dir.File("directory.ini"), true, true},
      {dir.File("no-directory/qorv_python.ini"), true, true},
      {dir.File("missing.ini"), false, false},  // the default file is optional
      {dir.File("directory.ini"), false, true},  // but one that is there must be readable
  };
  for (const Case& c : cases) {
    ScopedEnv variable(kFileVariable, c.chosen ? c.file.c_str() : nullptr);
    const PluginSettings settings = ReadPluginSettings(c.file, "/");
    EXPECT_FALSE(settings.fileRead) << c.file;
    EXPECT_EQ(settings.file, c.file);
    // A failed read leaves the directory lists empty.
    EXPECT_THAT(settings.scriptDirectories, IsEmpty());
    if (!c.reported) {
      EXPECT_THAT(settings.warnings, IsEmpty()) << c.file;
      continue;
    }
    EXPECT_THAT(settings.warnings,
                ElementsAre(StartsWith("cannot read the settings file '" + c.file + "': ")))
        << c.file;
  }
  // The full message is compared, with the platform's own strerror wording for a missing file.
  ScopedEnv variable(kFileVariable, dir.File("missing.ini").c_str());
  EXPECT_THAT(ReadPluginSettings(dir.File("missing.ini"), "/").warnings,
              ElementsAre("cannot read the settings file '" + dir.File("missing.ini") + "': " +
                          std::strerror(ENOENT) + "; no settings are used"));
}

// A pythonpath entry below the prefix, or absolute as it stands; one that
// is no directory is named in a warning at its line.
TEST(PythonPath, AbsoluteEntriesStandAsTheyAreAndMissingOnesAreNamed) {
  // Covers an entry relative to the prefix with "..", an absolute entry that exists, and a missing
  // relative entry and a missing absolute entry.
  TempDir dir;
  std::filesystem::create_directories(dir.File("prefix"));
  std::filesystem::create_directories(dir.File("lib"));
  std::filesystem::create_directories(dir.File("elsewhere/lib"));
  dir.Write("qorv_python.ini", Expand("[QORV_PYTHON]\nprefix=$DIR/prefix\n"
                                      "pythonpath=../lib, $DIR/elsewhere/lib, missing, $DIR/gone\n",
                                      dir.path()));
  const PluginSettings settings = ReadPluginSettings(dir.File("qorv_python.ini"), "/");
  // Relative entries are joined to the prefix with "/" and kept unresolved, so "../lib" stays as
  // "prefix/../lib".
  const std::string prefix = dir.path() + "/prefix/";
  EXPECT_THAT(settings.pythonPath, ElementsAre(prefix + "../lib", dir.path() + "/elsewhere/lib",
                                               prefix + "missing", dir.path() + "/gone"));
  // Both warnings point at the file's third line, the pythonpath line, in list order. The missing
  // entries are still kept in pythonPath.
  const std::string at = dir.File("qorv_python.ini") + ":3: the pythonpath entry '";
  EXPECT_THAT(settings.warnings,
              ElementsAre(at + prefix + "missing' is no directory; Python finds nothing there",
                          at + dir.path() + "/gone' is no directory; Python finds nothing there"));
}

#if !defined(_WIN32)
// A settings file that another user could have written is refused, and none
// of it is read: whoever wrote it could put code on Python's path.
TEST(SettingsTrust, FilesOthersCouldWriteAreRefused) {
  // Each row gives the file's mode, its owner and the start of the refusal text expected, or null
  // when the file is accepted.
  struct Case {
    const char* name;
    mode_t mode;
    uid_t owner;  // -1: this process's user
    const char* refusedBecause;  // null: accepted
  } cases[] = {
      {"OwnersOnly", 0644, static_cast<uid_t>(-1), nullptr},
      {"GroupMayWrite", 0664, static_cast<uid_t>(-1), nullptr},  // user-private groups
      {"EveryoneMayWrite", 0666, static_cast<uid_t>(-1), "every user may write it"},
      {"RootsFile", 0644, 0, nullptr},
      {"AnotherUsersFile", 0644, 65534, "it belongs to another user (uid 65534)"},
  };
  for (const Case& c : cases) {
    if (c.owner != static_cast<uid_t>(-1) && c.owner != geteuid() && geteuid() != 0) {
      continue;  // only root can give a file away
    }
    TempDir dir;
    dir.Write("qorv_python.ini", "[QORV_PYTHON]\nprefix=/srv\npythonpath=lib\n");
    const std::string file = dir.File("qorv_python.ini");
    // chmod sets the exact mode, whatever umask applied when the file was written.
    ASSERT_EQ(chmod(file.c_str(), c.mode), 0) << c.name;
    // An owner of -1 leaves the owner unchanged, and the group of -1 is never changed.
    ASSERT_EQ(chown(file.c_str(), c.owner, static_cast<gid_t>(-1)), 0) << c.name;
    const PluginSettings settings = ReadPluginSettings(file, "/");
    if (c.refusedBecause == nullptr) {
      EXPECT_EQ(settings.refused, "") << c.name;
      EXPECT_THAT(settings.pythonPath, ElementsAre("/srv/lib")) << c.name;
      continue;
    }
    EXPECT_THAT(settings.refused, StartsWith("the settings file '" + file + "' is refused: " +
                                             c.refusedBecause))
        << c.name;
    // A refused file counts as not read, and its pythonpath is not used.
    EXPECT_FALSE(settings.fileRead) << c.name;
    EXPECT_THAT(settings.pythonPath, IsEmpty()) << c.name;
  }
}

// The directories the settings run scripts from or put on Python's path are
// judged as the file is: "shared" is made with the row's mode and owner,
// "fine" beside it is the owner's alone.
TEST(SettingsTrust, DirectoriesOthersCouldWriteAreRefused) {
  // Each row gives one setting line naming "shared", the mode and owner given to "shared", and the
  // refusal text expected, or "" when it is accepted.
  struct Case {
    const char* name;
    const char* line;  // "shared" and "fine" below prefix=$DIR
    mode_t mode;       // of "shared"; 0: it is not made
    uid_t owner;          // -1: this process's user
    const char* refused;  // "" : accepted; "$DIR" as in Expand
  } cases[] = {
      {"EveryoneMayWrite", "scriptdir=shared", 0777, static_cast<uid_t>(-1),
       "the script directory '$DIR/shared' is refused: every user may write it, and so put code in "
       "the host (chmod o-w it)"},
      {"GroupMayWrite", "scriptdir=shared", 0775, static_cast<uid_t>(-1), ""},
      {"OwnersOnly", "pythonpath=shared", 0755, static_cast<uid_t>(-1), ""},
      {"RootsDirectory", "venv=shared", 0755, 0, ""},
      // Behind an accepted entry: every item of a list is judged.
      {"AnotherUsersPathEntry", "pythonpath=fine, shared", 0755, 12345,
       "the pythonpath entry '$DIR/shared' is refused: it belongs to another user (uid 12345), who "
       "could put code on Python's path"},
      // The sticky bit of /tmp keeps others from removing files, not from adding them.
      {"StickyLikeTmp", "venv=shared", 01777, static_cast<uid_t>(-1),
       "the virtual environment '$DIR/shared' is refused: every user may write it, and so put code "
       "on Python's path (chmod o-w it)"},
      {"ScriptListGoesOn", "scriptdir=fine, shared", 0777, static_cast<uid_t>(-1),
       "the script directory '$DIR/shared' is refused: every user may write it, and so put code in "
       "the host (chmod o-w it)"},
      // Not there: the pythonpath warning says so, and nothing is refused.
      {"Missing", "pythonpath=gone\nscriptdir=gone\nvenv=gone", 0, static_cast<uid_t>(-1), ""},
  };
  for (const Case& c : cases) {
    if (c.owner != static_cast<uid_t>(-1) && c.owner != geteuid() && geteuid() != 0) {
      continue;  // only root can give a directory away
    }
    TempDir dir;
    std::filesystem::create_directory(dir.File("fine"));
    // A mode of 0 leaves "shared" absent, which the Missing row relies on while naming "gone".
    if (c.mode != 0) {
      std::filesystem::create_directory(dir.File("shared"));
      ASSERT_EQ(chmod(dir.File("shared").c_str(), c.mode), 0) << c.name;
      ASSERT_EQ(chown(dir.File("shared").c_str(), c.owner, static_cast<gid_t>(-1)), 0) << c.name;
    }
    // Write returns the path of the file it wrote, which is then read by that path.
    const std::string file =
        dir.Write("qorv_python.ini", Expand(std::string("[QORV_PYTHON]\nprefix=$DIR\n") + c.line + "\n",
                                            dir.path()));
    const PluginSettings settings = ReadPluginSettings(file, "/");
    EXPECT_EQ(settings.refused, Expand(c.refused, dir.path())) << c.name;
    // Unlike a refused file, a refused directory still leaves the file counted as read.
    EXPECT_TRUE(settings.fileRead) << c.name;
  }
}
#endif

// Where the debug server listens and how long Open waits for an editor;
// an address or wait that cannot be read starts no debugger, or waits not.
TEST(PluginSettings, DebugAddressAndWait) {
  // A bare port listens on 127.0.0.1. A bracketed IPv6 host is unwrapped. A port above 65535, an
  // empty host or an empty port gives host "" and port 0. A debugwait of yes gives
  // kDefaultDebugWaitSeconds, a number gives that many seconds, and no, -1 or a missing key gives
  // 0.
  const struct {
    const char* lines;
    const char* host;
    int port;
    double wait;
  } kCases[] = {
      {"debug=5678", "127.0.0.1", 5678, 0},
      {"debug=0.0.0.0:5678\ndebugwait=yes", "0.0.0.0", 5678, kDefaultDebugWaitSeconds},
      {"debug=[::1]:9\ndebugwait=2.5", "::1", 9, 2.5},
      {"debug=build-box:65535\ndebugwait=no", "build-box", 65535, 0},
      {"debug=", "", 0, 0},
      {"debug=65536", "", 0, 0},
      {"debug=host:", "", 0, 0},
      {"debug=:5678", "", 0, 0},
      {"debug=5678x\ndebugwait=-1", "", 0, 0},
  };
  for (const auto& c : kCases) {
    const PluginSettings settings = FromText(std::string("[QORV_PYTHON]\n") + c.lines);
    EXPECT_EQ(settings.debugHost, c.host) << c.lines;
    EXPECT_EQ(settings.debugPort, c.port) << c.lines;
    EXPECT_EQ(settings.debugWaitSeconds, c.wait) << c.lines;
  }
}

// The settings page's example is meant to be copied: it must read without a
// warning.
TEST(SettingsWarnings, DocumentedExampleReadsCleanly) {
  // Reads the documentation page from the source tree, next to the fixtures, so this test runs
  // against the checked-out files.
  const std::string readme = ReadFile(QORV_FIXTURES "/../../docs/settings.md");
  const std::size_t section = readme.find("# The settings file");
  ASSERT_NE(section, std::string::npos);
  // Takes the first ini block after the heading; 7 is the length of the opening marker "```ini\n".
  const std::size_t start = readme.find("```ini\n", section);
  ASSERT_NE(start, std::string::npos);
  const std::size_t end = readme.find("```", start + 7);
  ASSERT_NE(end, std::string::npos);
  // The expectations below mirror that example, so a change to the documented example must keep
  // these values or update them here.
  const PluginSettings settings = FromText(readme.substr(start + 7, end - start - 7));
  EXPECT_THAT(settings.warnings, IsEmpty());
  // The example's prefix must be /srv/qorv for these joined paths.
  EXPECT_THAT(settings.scriptDirectories, ElementsAre("/srv/qorv/scripts", "/srv/qorv/tools"));
  EXPECT_EQ(settings.log, LogDetail::Errors);
  EXPECT_EQ(settings.timeoutSeconds, 30);
  EXPECT_THAT(settings.pythonPath, ElementsAre("/srv/qorv/lib", "/srv/qorv/vendor"));
  EXPECT_TRUE(settings.reloadChanged);
}

}  // namespace
