/*
 * Tests how a Python version is read from a plugin setting and how ChoosePython picks one from the
 * python= and venv= settings, the versions the install serves and a Python already in the process.
 * The fixture builds base programs and virtual environments under a temporary directory. Choose
 * fills PluginSettings and the fixture's shared PythonsAtHand, then folds success and refusal into
 * one string, so each expectation is a plain string compare.
 */
#include "config/python_choice.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_dir.h"

namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(PythonChoice, VersionOfASettingIsTakenFromAVersionOrAProgramName) {
  struct Case {
    const char* value;
    const char* version;
  };
  // Only major.minor is kept, as "3.12.1" gives "3.12" shows; a bare major, a name without X.Y, or
  // text after the dot gives "".
  const Case cases[] = {
      {"3.12", "3.12"},          {"3.12.1", "3.12"},   {"2.7", "2.7"},
      {"python3.10", "3.10"},    {"python2.7", "2.7"}, {"/opt/py/bin/python3.9", "3.9"},
      {"3", ""},                 {"python3", ""},      {"pypy", ""},
      {"3.x", ""},               {"", ""},             {"/opt/py/bin/python", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(VersionOfPythonSetting(c.value), c.version) << c.value;
}

#if !defined(_WIN32)
// The link's own name "python3" yields "" by the table above, so "3.12" can only come from the
// target's name.
TEST(PythonChoice, ProgramLinkIsFollowedToItsRealName) {
  const TempDir dir;
  const std::filesystem::path real = std::filesystem::path(dir.path()) / "python3.12";
  // The target file is created so the link points at something that exists.
  std::ofstream(real) << "";
  const std::filesystem::path link = std::filesystem::path(dir.path()) / "python3";
  std::filesystem::create_symlink(real, link);
  EXPECT_EQ(VersionOfPythonSetting(link.string()), "3.12");
}
#endif

// The install serves 2.7, 3.11 (the default) and 3.13. The directory holds
// a base installation's programs, base/bin/pythonX.Y, and environments made
// from them.
class ChoosePythonTest : public ::testing::Test {
 protected:
  ChoosePythonTest() {
    pythons_.served = {"2.7", "3.11", "3.13"};
    pythons_.defaultVersion = "3.11";
    // Base programs are written straight into this directory by ofstream, which makes no
    // directories, so it must exist first.
    std::filesystem::create_directories(Base());
  }

  std::string Base() const { return dir_.File("base/bin"); }

  // An empty file is enough for the path to exist. Writing it again only truncates it, so asking
  // twice for a version returns the same path.
  std::string BaseProgram(const std::string& version) const {
    const std::string program = Base() + "/python" + version;
    std::ofstream(program) << "";
    return program;
  }

  // envX.Y: its pyvenv.cfg, and its program bin/pythonX.Y, a link to the base one.
  std::string MakeEnvironment(const std::string& version, const std::string& home = "") {
    const std::filesystem::path env = std::filesystem::path(dir_.path()) / ("env" + version);
    std::filesystem::create_directories(env / "bin");
    // For version "3.13" this writes "version = 3.13.1", so a chooser that gives "3.13" must drop
    // the patch number.
    std::ofstream(env / "pyvenv.cfg") << "home = " << (home.empty() ? Base() : home) << "\nversion = " << version
                                      << ".1\n";
#if defined(_WIN32)
    // A Windows environment's program is a copy, Scripts\python.exe.
    std::filesystem::create_directories(env / "Scripts");
    std::ofstream(env / "Scripts" / "python.exe") << "";
#else
    const std::filesystem::path program = env / "bin" / ("python" + version);
    std::error_code made;  // an environment asked for again is the one there
    // The error_code overload reports an existing link in `made` instead of throwing.
    std::filesystem::create_symlink(BaseProgram(version), program, made);
#endif
    return env.string();
  }

  // The version chosen, or "refused: " and the reason.
  std::string Choose(const std::string& python, const std::string& venv, const std::string& inProcess = "") {
    PluginSettings settings;
    settings.python = python;
    settings.venv = venv;
    // Set on every call because pythons_ lasts for the whole test; empty means no Python is
    // loaded.
    pythons_.inProcess = inProcess;
    PythonChoice choice;
    std::string reason;
    // On false, ChoosePython has put its explanation in `reason`.
    if (!ChoosePython(settings, pythons_, &choice, &reason)) return "refused: " + reason;
    return choice.version;
  }

  TempDir dir_;
  PythonsAtHand pythons_;
};

// No setting gives the default; python= beats it; a lone venv gives its own version; a python=
// that agrees with the venv, by version or by base program, is accepted.
TEST_F(ChoosePythonTest, SettingThenEnvironmentThenDefault) {
  EXPECT_EQ(Choose("", ""), "3.11");
  EXPECT_EQ(Choose("2.7", ""), "2.7");
  EXPECT_EQ(Choose("", MakeEnvironment("3.13")), "3.13");
  EXPECT_EQ(Choose("3.13", MakeEnvironment("3.13")), "3.13");
  EXPECT_EQ(Choose(BaseProgram("3.13"), MakeEnvironment("3.13")), "3.13");
}

#if !defined(_WIN32)  // the table names POSIX programs and paths
// What the settings contradict is refused while no Python is in the process
// yet: one loaded for a run that then fails would stay, and serve every
// later run in its place.
TEST_F(ChoosePythonTest, WhatTheSettingsContradictIsRefusedBeforeAnyLoad) {
  // env311's home is Base(), elsewhere's is another directory; both are made by the fixture.
  const std::string env311 = MakeEnvironment("3.11");
  const std::string elsewhere = MakeEnvironment("3.13", "/opt/elsewhere/bin");
  // A pyvenv.cfg with no version line; its parent directory is used as the venv.
  const std::string noVersion = dir_.Write("noversion/pyvenv.cfg", "home = /usr/bin\n");
  // base holds only bin, so it has no pyvenv.cfg.
  const std::string notEnvironment = dir_.File("base");
  struct Case {
    std::string python;
    std::string venv;
    std::string refusal;
  };
  const Case cases[] = {
      {"3.13", env311,
       "python=3.13 asks for Python 3.13, and the virtual environment '" + env311 + "' was made by Python 3.11"},
      {BaseProgram("3.13"), env311, "asks for Python 3.13, and the virtual environment '" + env311 +
                                        "' was made by Python 3.11"},
      // The program is a link to the base one: run as it is, the environment would be left out.
      {env311 + "/bin/python3.11", "",
       "python= names the program of the virtual environment " + env311 + ": use venv=" + env311},
      {env311 + "/bin/../bin/python3.11", env311,
       "python= names the program of the virtual environment " + env311 + ": use venv=" + env311},
      {BaseProgram("3.13"), elsewhere,
       "the virtual environment '" + elsewhere + "' was made by the Python in '/opt/elsewhere/bin', and the "
       "plugin runs the one in '" + Base() + "'"},
      {"", notEnvironment, "'" + notEnvironment + "' is no virtual environment: it has no pyvenv.cfg"},
      {"", dir_.File("missing"), "the virtual environment '" + dir_.File("missing") + "' does not exist"},
      {"", std::filesystem::path(noVersion).parent_path().string(), "was made by Python of an unknown version"},
  };
  for (const Case& c : cases) {
    // Some cases give only part of the reason, so a substring is checked.
    EXPECT_THAT(Choose(c.python, c.venv), AllOf(StartsWith("refused: "), HasSubstr(c.refusal)))
        << c.python << " " << c.venv;
  }
}
#endif

// A loaded Python wins when nothing is set or the setting agrees; otherwise the refusal names who
// loaded it.
TEST_F(ChoosePythonTest, APythonInTheProcessDecides) {
  EXPECT_EQ(Choose("", "", "3.13"), "3.13");
  EXPECT_EQ(Choose("3.13", "", "3.13"), "3.13");
  EXPECT_EQ(Choose("3.11", "", "3.13"),
            "refused: python=3.11 asks for Python 3.11, and Python 3.13 is loaded in this process already, by the "
            "host or another plugin; a Python library cannot be unloaded, so Python 3.11 needs a new process");
  // loadedByPlugin only changes who the reason says loaded it; it is reset because pythons_
  // carries over to later calls.
  pythons_.loadedByPlugin = true;
  EXPECT_THAT(Choose("3.11", "", "3.13"),
              HasSubstr("Python 3.13 is loaded in this process already, by an earlier Open;"));
  pythons_.loadedByPlugin = false;
  EXPECT_THAT(Choose("", MakeEnvironment("2.7"), "3.13"), HasSubstr("asks for Python 2.7, and Python 3.13 is loaded"));
  // A loaded version the install does not serve is refused even with no setting.
  EXPECT_EQ(Choose("", "", "3.7"), "refused: Python 3.7 runs in this process, and this install serves Python 2.7, 3.11 and 3.13");
}

TEST_F(ChoosePythonTest, AnUnservedOrUnclearPythonIsRefusedWithTheList) {
  EXPECT_EQ(Choose("3.12", ""), "refused: python=3.12 asks for Python 3.12, and this install serves Python 2.7, 3.11 and 3.13");
  const std::string env = MakeEnvironment("3.9");
  EXPECT_EQ(Choose("", env), "refused: the virtual environment '" + env +
                                 "' asks for Python 3.9, and this install serves Python 2.7, 3.11 and 3.13");
  EXPECT_THAT(Choose("newest", ""), HasSubstr("python=newest: cannot tell which Python that is"));
  EXPECT_THAT(Choose("newest", ""), HasSubstr("serves Python 2.7, 3.11 and 3.13"));
  // The name would give 3.11, which is served, so the refusal shows the program's existence is
  // checked.
  EXPECT_EQ(Choose("/no/such/python3.11", ""), "refused: python=/no/such/python3.11: there is no such program");
}

}  // namespace
