// What the README and docs/ show is what the plugin and qorv-host do: the
// loading example builds and runs, each transcript is what its command
// prints, and every option of qorv-host is in its guide and its manual page.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "e2e/host_process.h"
#include "support/temp_dir.h"

namespace {

using ::testing::HasSubstr;

// The block of `page` (below the source directory) that follows `marker` (a
// comment line), without its fences.
std::string Block(const std::string& page, const std::string& marker) {
  const std::string text = ReadFile(QORV_SOURCE_DIR "/" + page);
  const std::size_t at = text.find(marker);
  if (at == std::string::npos) return "";
  const std::size_t open = text.find("```", at);
  const std::size_t start = text.find('\n', open) + 1;
  const std::size_t close = text.find("\n```", start);
  return text.substr(start, close + 1 - start);
}

void ReplaceAll(std::string* text, const std::string& from, const std::string& to) {
  for (std::size_t at = text->find(from); at != std::string::npos; at = text->find(from, at + to.size())) {
    text->replace(at, from.size(), to);
  }
}

TEST(Docs, TheLoadingExampleRunsAsAHost) {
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

// A transcript starts with its command, `$ build/demo/qorv-host ...`, whose
// lines end in ` \` while it goes on; the rest is what it prints, standard
// error included, with the repository's place as /path/to/qorv_python.
struct Transcript {
  const char* page;
  const char* marker;
};

class Transcripts : public ::testing::TestWithParam<Transcript> {};

TEST_P(Transcripts, AreWhatTheCommandPrints) {
  const std::string block = Block(GetParam().page, GetParam().marker);
  ASSERT_EQ(block.compare(0, 24, "$ build/demo/qorv-host -"), 0) << block;
  std::size_t end = 0;
  while (end < block.size()) {
    const std::size_t newline = block.find('\n', end);
    const bool goesOn = newline >= 2 && block.compare(newline - 2, 2, " \\") == 0;
    end = newline + 1;
    if (!goesOn) break;
  }
  std::string command = block.substr(2, end - 2);
  ReplaceAll(&command, "build/demo/qorv-host", QORV_HOST_PATH);
  const HostRun run = RunProgram("/bin/sh", {"-c", command}, {"", QORV_SOURCE_DIR, true});
  EXPECT_EQ(run.status, 0) << run.out;
  std::string printed = run.out;
  ReplaceAll(&printed, QORV_SOURCE_DIR, "/path/to/qorv_python");
  EXPECT_EQ(printed, block.substr(end));
}

INSTANTIATE_TEST_SUITE_P(
    Docs, Transcripts,
    ::testing::Values(Transcript{"README.md", "<!-- The tour:"},
                      Transcript{"docs/qorv-host.md", "<!-- The demo's transcript:"}),
    [](const ::testing::TestParamInfo<Transcript>& info) {
      return std::string(info.index == 0 ? "ReadmeTour" : "DemoSession");
    });

// Every option that --help lists (a word starting with '-' at the start of
// a help line, or after ", ") is in the guide and in the manual page, where
// roff writes each '-' as "\-".
TEST(Docs, EveryOptionOfHelpIsInTheGuideAndTheManual) {
  const HostRun help = RunHost({"--help"});
  ASSERT_EQ(help.status, 0);
  const std::string guide = ReadFile(QORV_SOURCE_DIR "/docs/qorv-host.md");
  const std::string manual = ReadFile(QORV_SOURCE_DIR "/docs/qorv-host.1");
  int options = 0;
  std::size_t at = 0;
  while ((at = help.out.find('-', at)) != std::string::npos) {
    const bool listed = (at >= 3 && help.out.compare(at - 3, 3, "\n  ") == 0) ||
                        (at >= 2 && help.out.compare(at - 2, 2, ", ") == 0);
    const std::size_t end = help.out.find_first_of(" ,\n", at);
    const std::string option = help.out.substr(at, end - at);
    at = end;
    if (!listed) continue;
    ++options;
    std::string roff = option;
    ReplaceAll(&roff, "-", "\\-");
    EXPECT_THAT(guide, HasSubstr(option)) << "docs/qorv-host.md";
    EXPECT_THAT(manual, HasSubstr(roff)) << "docs/qorv-host.1";
  }
  EXPECT_GE(options, 9) << help.out;
}

}  // namespace
