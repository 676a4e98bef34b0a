// A landscape A3 page at 600 dpi in colour (7016 x 9921 pixels, about 209 MB as a
// raster) rendered, split into its halves and saved inside this 32-bit process, with
// the process's memory staying well below a single raster of that page.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "fixtures.h"

using namespace xdwtest;

namespace {

// Private committed memory of this process, from its address map: Wine answers the
// memory counters with fixed values, so the map is walked instead.
uint64_t CommittedPrivate() {
  uint64_t total = 0;
  MEMORY_BASIC_INFORMATION m;
  for (auto* at = reinterpret_cast<const char*>(0x10000); VirtualQuery(at, &m, sizeof m);) {
    if (m.State == MEM_COMMIT && m.Type == MEM_PRIVATE) total += m.RegionSize;
    const char* next = static_cast<const char*>(m.BaseAddress) + m.RegionSize;
    if (next <= at) break;
    at = next;
  }
  return total;
}

// The highest private commitment seen while it lives, sampled every few milliseconds.
class PeakSampler {
 public:
  PeakSampler() : base_(CommittedPrivate()), peak_(base_), thread_([this] {
    while (!stop_) {
      const uint64_t now = CommittedPrivate();
      if (now > peak_) peak_ = now;
      ++samples_;
      Sleep(2);
    }
  }) {}
  ~PeakSampler() { Stop(); }
  uint64_t Growth() {
    Stop();
    return peak_ - base_;
  }
  // Returns once a whole sample has been taken after the call began, however slowly the
  // sampler runs: the second sample completed after the call started after the first.
  void WaitForASampleFromNow() const {
    const uint64_t seen = samples_;
    while (samples_ < seen + 2) Sleep(1);
  }

 private:
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  const uint64_t base_;
  std::atomic<uint64_t> peak_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> samples_{0};
  std::thread thread_;
};

}  // namespace

TEST(Scale, PeakSamplerSeesABigAllocation) {
  PeakSampler sampler;
  {
    std::vector<char> block(64 << 20, 1);
    sampler.WaitForASampleFromNow();
  }
  EXPECT_GE(sampler.Growth(), 64u << 20);
}

TEST(Scale, A3At600DpiColourIsSplitWithoutHoldingAWholeRaster) {
  TempFolder dir;
  const std::string doc = dir.File("a3.xdw");
  std::string err;
  ASSERT_EQ(0, RunProcess("\"" + BesideThisProgram("xdwdoc.exe") + "\" new \"" + doc + "\" A3L@600:colour A4P@100",
                          {}, nullptr, &err))
      << err;
  PeakSampler sampler;
  const uint64_t raster = 9921ull * 7016 * 3;
  {
    Doc d(doc);
    const XDW_PAGE_INFO info = d.Page(1);
    ASSERT_EQ(600, info.resolution);
    const std::string bmp = dir.File("work.bmp");
    XDW_IMAGE_OPTION render{12, 600, XDW_IMAGE_COLOUR};
    ASSERT_EQ(0, XDW_ConvertPageToImageFile(d.Get(), 1, bmp.c_str(), &render));
    WIN32_FILE_ATTRIBUTE_DATA attributes;
    ASSERT_TRUE(GetFileAttributesExA(bmp.c_str(), GetFileExInfoStandard, &attributes));
    EXPECT_GE(attributes.nFileSizeLow, raster);
    ASSERT_EQ(0, XDW_DeletePage(d.Get(), 1, nullptr));
    for (int half = 0; half < 2; ++half) {
      XDW_CREATE_OPTION o{32, XDW_SIZE_GIVEN, 1, 100, 21000, 29700, half + 1, 0};
      ASSERT_EQ(0, XDW_CreateXdwFromImageFileAndInsertDocument(d.Get(), half + 1, bmp.c_str(), &o, nullptr));
    }
    ASSERT_EQ(0, XDW_SaveDocument(d.Get(), nullptr));
  }
  const uint64_t growth = sampler.Growth();
  EXPECT_LT(growth, raster / 2) << "peak grew by " << (growth >> 20) << " MB";

  Doc d(doc, XDW_OPEN_READ);
  ASSERT_EQ(3, d.PageCount());
  for (int page = 1; page <= 2; ++page) {
    const XDW_PAGE_INFO info = d.Page(page);
    EXPECT_EQ(21000, info.width);
    EXPECT_EQ(600, info.resolution);
    EXPECT_EQ(1, d.Colour(page));
  }
  EXPECT_EQ(100, d.Page(3).resolution) << "the page after the split moved up untouched";
}
