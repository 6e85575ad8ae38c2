#include "config/python_choice.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_dir.h"

namespace {

using ::testing::HasSubstr;

TEST(PythonChoice, VersionOfASettingIsTakenFromAVersionOrAProgramName) {
  struct Case {
    const char* value;
    const char* version;
  };
  const Case cases[] = {
      {"3.12", "3.12"},          {"3.12.1", "3.12"},   {"2.7", "2.7"},
      {"python3.10", "3.10"},    {"python2.7", "2.7"}, {"/opt/py/bin/python3.9", "3.9"},
      {"3", ""},                 {"python3", ""},      {"pypy", ""},
      {"3.x", ""},               {"", ""},             {"/opt/py/bin/python", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(VersionOfPythonSetting(c.value), c.version) << c.value;
}

#if !defined(_WIN32)
TEST(PythonChoice, ProgramLinkIsFollowedToItsRealName) {
  const TempDir dir;
  const std::filesystem::path real = std::filesystem::path(dir.path()) / "python3.12";
  std::ofstream(real) << "";
  const std::filesystem::path link = std::filesystem::path(dir.path()) / "python3";
  std::filesystem::create_symlink(real, link);
  EXPECT_EQ(VersionOfPythonSetting(link.string()), "3.12");
}
#endif

// The install serves 2.7, 3.11 (the default) and 3.13.
class ChoosePythonTest : public ::testing::Test {
 protected:
  ChoosePythonTest() {
    pythons_.served = {"2.7", "3.11", "3.13"};
    pythons_.defaultVersion = "3.11";
  }

  std::string MakeEnvironment(const std::string& version) {
    const std::filesystem::path env = std::filesystem::path(dir_.path()) / ("env" + version);
    std::filesystem::create_directories(env);
    std::ofstream(env / "pyvenv.cfg") << "home = /usr/bin\nversion = " << version << ".1\n";
    return env.string();
  }

  // The version chosen, or "refused: " and the reason.
  std::string Choose(const std::string& python, const std::string& venv, const std::string& inProcess = "") {
    PluginSettings settings;
    settings.python = python;
    settings.venv = venv;
    pythons_.inProcess = inProcess;
    PythonChoice choice;
    std::string reason;
    if (!ChoosePython(settings, pythons_, &choice, &reason)) return "refused: " + reason;
    return choice.version;
  }

  TempDir dir_;
  PythonsAtHand pythons_;
};

TEST_F(ChoosePythonTest, SettingThenEnvironmentThenDefault) {
  EXPECT_EQ(Choose("", ""), "3.11");
  EXPECT_EQ(Choose("2.7", ""), "2.7");
  EXPECT_EQ(Choose("", MakeEnvironment("3.13")), "3.13");
  EXPECT_EQ(Choose("3.13", MakeEnvironment("3.13")), "3.13");
  // An environment without pyvenv.cfg is left to the run to refuse, with its reason.
  EXPECT_EQ(Choose("", dir_.path()), "3.11");
}

TEST_F(ChoosePythonTest, APythonInTheProcessDecides) {
  EXPECT_EQ(Choose("", "", "3.13"), "3.13");
  EXPECT_EQ(Choose("3.13", "", "3.13"), "3.13");
  EXPECT_THAT(Choose("3.11", "", "3.13"),
              HasSubstr("python=3.11 asks for Python 3.11, and Python 3.13 is loaded in this process already"));
  EXPECT_THAT(Choose("", MakeEnvironment("2.7"), "3.13"), HasSubstr("asks for Python 2.7, and Python 3.13 is loaded"));
  EXPECT_EQ(Choose("", "", "3.7"), "refused: Python 3.7 runs in this process, and this install serves Python 2.7, 3.11 and 3.13");
}

TEST_F(ChoosePythonTest, AnUnservedOrUnclearPythonIsRefusedWithTheList) {
  EXPECT_EQ(Choose("3.12", ""), "refused: python=3.12 asks for Python 3.12, and this install serves Python 2.7, 3.11 and 3.13");
  const std::string env = MakeEnvironment("3.9");
  EXPECT_EQ(Choose("", env), "refused: the virtual environment '" + env +
                                 "' asks for Python 3.9, and this install serves Python 2.7, 3.11 and 3.13");
  EXPECT_THAT(Choose("newest", ""), HasSubstr("python=newest: cannot tell which Python that is"));
  EXPECT_THAT(Choose("newest", ""), HasSubstr("serves Python 2.7, 3.11 and 3.13"));
  EXPECT_EQ(Choose("/no/such/python3.11", ""), "refused: python=/no/such/python3.11: there is no such program");
}

}  // namespace
