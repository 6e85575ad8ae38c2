#include "python/file_watch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "config/file_clock.h"
#include "support/temp_dir.h"

namespace {

using ::testing::ElementsAre;

// Whether `watch` tells of a change within two seconds.
bool ChangeTold(const FileWatch& watch) {
  for (int i = 0; i < 200 && !watch.AnyChanged(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return watch.AnyChanged();
}

TEST(FileWatch, TellsWritesAndRenamesOfTheFilesItWatches) {
  TempDir dir;
  const std::string a = dir.Write("a.py", "one");
  const std::string b = dir.Write("b.py", "one");
  const std::string other = dir.Write("other.txt", "one");
  // Read after they were written: their state now is the one read.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const std::int64_t read = FileClockNow();
  FileWatch watch;
  watch.Add(a, read);
  watch.Add(b, read);
  watch.Add(a, read);  // once is enough
  WriteFile(other, "two");  // not watched
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_FALSE(watch.AnyChanged());
  EXPECT_THAT(watch.TakeChanged(), ElementsAre());

  WriteFile(a, "two");  // the same size, at once
  ASSERT_TRUE(ChangeTold(watch));
  EXPECT_THAT(watch.TakeChanged(), ElementsAre(a));
  EXPECT_FALSE(watch.AnyChanged());

  // An editor's save: a new file renamed over the old one.
  const std::string saved = dir.Write("b.py.new", "three");
  std::filesystem::rename(saved, b);
  ASSERT_TRUE(ChangeTold(watch));
  EXPECT_THAT(watch.TakeChanged(), ElementsAre(b));
}

}  // namespace
