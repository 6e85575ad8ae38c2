// What the README shows is what the plugin and qorv-host do: its loading
// example builds and runs, and its demo transcript is what the demo prints.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "e2e/host_process.h"
#include "support/temp_dir.h"

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The block of the README that follows `marker` (a comment line), without
// its fences.
std::string ReadmeBlock(const std::string& marker) {
  const std::string readme = ReadFile(QORV_SOURCE_DIR "/README.md");
  const std::size_t at = readme.find(marker);
  if (at == std::string::npos) return "";
  const std::size_t open = readme.find("```", at);
  const std::size_t start = readme.find('\n', open) + 1;
  const std::size_t close = readme.find("\n```", start);
  return readme.substr(start, close + 1 - start);
}

void ReplaceAll(std::string* text, const std::string& from, const std::string& to) {
  for (std::size_t at = text->find(from); at != std::string::npos; at = text->find(from, at + to.size())) {
    text->replace(at, from.size(), to);
  }
}

TEST(Readme, TheLoadingExampleRunsAsAHost) {
  const TempDir dir;
  const HostRun run = RunProgram(QORV_README_HOST_PATH, {QORV_PLUGIN_PATH}, {"", dir.path()});
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string here = std::filesystem::canonical(dir.path()).string();
  EXPECT_THAT(run.out, HasSubstr("cwd: " + here + "\n"));
  EXPECT_THAT(run.out, HasSubstr("failed:\nTraceback (most recent call last):\n"));
  EXPECT_THAT(run.out, HasSubstr("ZeroDivisionError"));
  // What PyLastError answered is what the plugin printed.
  const std::size_t failed = run.out.find("failed:\n");
  ASSERT_NE(failed, std::string::npos);
  EXPECT_THAT(run.err, HasSubstr(run.out.substr(failed + 8, run.out.find("ZeroDivisionError") - failed - 8)));
  EXPECT_TRUE(std::filesystem::exists(dir.File("qorv_python.txt")));
}

// The transcript names the repository's place as /path/to/qorv_python.
TEST(Readme, TheDemoTranscriptIsWhatTheDemoPrints) {
  const std::string transcript = ReadmeBlock("<!-- The demo's transcript:");
  ASSERT_THAT(transcript, StartsWith("$ build/demo/qorv-host -C examples --echo -f session.txt\n"));
  const HostRun run = RunProgram(QORV_HOST_PATH, {"-C", "examples", "--echo", "-f", "session.txt"},
                   {"", QORV_SOURCE_DIR, true});
  EXPECT_EQ(run.status, 0);
  std::string printed = "$ build/demo/qorv-host -C examples --echo -f session.txt\n" + run.out;
  ReplaceAll(&printed, QORV_SOURCE_DIR, "/path/to/qorv_python");
  EXPECT_EQ(printed, transcript);
}

}  // namespace
