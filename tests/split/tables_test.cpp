// The data that drives a split: resolution rule, colour value and the bounded work
// image path. The compression codes and the layout of the halves are judged by the
// documents that splits leave (splitter_test, chopper_test).
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "PageImageChopper.h"
#include "PageSplitter.h"

namespace {

struct IntCase {
  int in;
  int out;
};

TEST(SplitTables, ResolutionRule) {
  const IntCase cases[] = {
      {0, 400},   {1, 10},     {5, 10},       {9, 10},    {-3, 10},       {INT_MIN, 10},
      {10, 10},   {300, 300},  {600, 600},    {601, 600}, {INT_MAX, 600},
  };
  for (const IntCase& c : cases) EXPECT_EQ(c.out, ImageResolutionFor(c.in)) << c.in;
}

TEST(SplitTables, ImageColourValue) {
  const IntCase cases[] = {{0, 2}, {1, 1}, {7, 1}, {-1, 1}};
  for (const IntCase& c : cases) EXPECT_EQ(c.out, ImageColourFor(c.in)) << c.in;
}

TEST(SplitTables, WorkImagePathIsBounded) {
  char path[MAX_PATH];
  struct Case {
    const char* folder;
    const char* expected;
  } cases[] = {
      {"C:\\Temp\\", "C:\\Temp\\dwPageSplitWork.tmp"},
      {"C:\\Temp", "C:\\Temp\\dwPageSplitWork.tmp"},
      // Taken as written by the system: a doubled backslash would name no file.
      {"\\\\?\\C:\\Temp\\", "\\\\?\\C:\\Temp\\dwPageSplitWork.tmp"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(FormWorkImagePath(c.folder, path)) << c.folder;
    EXPECT_STREQ(c.expected, path);
  }
  // The second byte of a double-byte character at the end is no backslash (cp932 only).
  if (GetACP() == 932) {
    EXPECT_TRUE(FormWorkImagePath("C:\\\x83\x5c", path));
    EXPECT_STREQ("C:\\\x83\x5c\\dwPageSplitWork.tmp", path);
  }

  // The longest folder that still fits, and one character more.
  const std::string longest = "C:\\" + std::string(kMaxTempFolderLength - 4, 'a') + "\\";
  ASSERT_EQ(240u, longest.size());
  ASSERT_TRUE(FormWorkImagePath(longest.c_str(), path));
  EXPECT_EQ(longest + "dwPageSplitWork.tmp", std::string(path));
  EXPECT_EQ(MAX_PATH - 1, static_cast<int>(std::string(path).size()));

  const std::string tooLong = "C:\\" + std::string(kMaxTempFolderLength - 3, 'a') + "\\";
  EXPECT_FALSE(FormWorkImagePath(tooLong.c_str(), path));
  EXPECT_STREQ("", path);
  EXPECT_FALSE(FormWorkImagePath(std::string(5000, 'x').c_str(), path));
}

}  // namespace
