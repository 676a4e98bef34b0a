// Damaged documents: every way a file can be cut short or altered gives its error code
// on opening (or, for damaged page data, on rendering), never a crash, a hang or a huge
// allocation. Fields are altered with their checksums made right again, so the checks
// behind the checksums are reached too.
#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <random>

#include "fixtures.h"

using namespace xdwtest;

namespace {

using Bytes = std::vector<uint8_t>;

// Page n's entry starts at 32 + (n - 1) * 64, so the page data of a two-page document can't begin
// before byte 32 + 128 = 160.
constexpr size_t kHeader = 32, kEntry = 64;

// Little-endian and without a bounds check: the caller makes sure that at + 3 is inside b. The top
// byte is widened to unsigned first, because as an int a value of 0x80 or more would be shifted
// into the sign bit.
uint32_t Get32(const Bytes& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
void Put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put64(Bytes& b, size_t at, uint64_t v) {
  Put32(b, at, static_cast<uint32_t>(v));
  Put32(b, at + 4, static_cast<uint32_t>(v >> 32));
}

// Makes both checksums match the (altered) header and directory again.
void Reseal(Bytes& b) {
  // The page count comes from the header as altered, so a changed count also changes how much is
  // summed. The buffer must hold at least kHeader bytes, or the subtraction below wraps.
  const uint32_t pages = Get32(b, 12);
  // Clamped to the bytes present: a count of 90000 asks for 5,760,000 bytes of directory, far more
  // than the buffer holds.
  const size_t dirBytes = std::min<size_t>(static_cast<size_t>(pages) * kEntry, b.size() - kHeader);
  // The directory checksum goes in first. It sits at byte 20, inside the 24 bytes that the header
  // checksum covers, so the reverse order would leave the header checksum stale.
  Put32(b, 20, static_cast<uint32_t>(crc32(0, b.data() + kHeader, static_cast<uInt>(dirBytes))));
  Put32(b, 24, static_cast<uint32_t>(crc32(0, b.data(), 24)));
}

// Opens the file and returns the code, checking on the way that a handle is given exactly when the
// code is 0.
int OpenResult(const std::string& path) {
  Doc doc;
  const int rc = doc.Open(path);
  EXPECT_EQ(rc == 0, doc.Get() != nullptr);
  return rc;
}

// One way to spoil a good file. apply edits a private copy and has to call Reseal itself when a
// check behind the checksums is the target; without Reseal the checksum test is what answers.
struct Damage {
  const char* name;
  int expected;
  std::function<void(Bytes&)> apply;
};

// Pages count from 1: EntryAt(1) is 32 and EntryAt(2) is 96.
size_t EntryAt(int page) { return kHeader + static_cast<size_t>(page - 1) * kEntry; }

// The offsets assume the two-page document of the Corrupt fixture. Neighbouring cases pin down
// which check answers: 100001 pages is refused as corrupt by the count itself, while 90000 is
// expected to pass that limit and then fail because the directory runs past the end of the file.
const Damage kDamages[] = {
    {"empty file", XDW_E_NOT_DOCUMENT, [](Bytes& b) { b.clear(); }},
    {"first five bytes", XDW_E_TRUNCATED, [](Bytes& b) { b.resize(5); }},
    {"header cut", XDW_E_TRUNCATED, [](Bytes& b) { b.resize(20); }},
    {"directory cut", XDW_E_TRUNCATED, [](Bytes& b) { b.resize(kHeader + kEntry + 10); }},
    {"second page's data cut", XDW_E_TRUNCATED, [](Bytes& b) { b.resize(b.size() - 10); }},
    {"wrong magic", XDW_E_NOT_DOCUMENT, [](Bytes& b) { b[1] = 'X'; }},
    {"text file", XDW_E_NOT_DOCUMENT,
     [](Bytes& b) {
       // These 24 bytes are fewer than a header, yet the code expected is not XDW_E_TRUNCATED: a
       // wrong beginning counts before a short length. The five-byte case is the opposite, as its
       // bytes match as far as they go.
       const std::string text = "this is not a document\r\n";
       b.assign(text.begin(), text.end());
     }},
    {"random bytes", XDW_E_NOT_DOCUMENT,
     [](Bytes& b) {
       // The fixed seed gives the same bytes on each run, so a failure can be repeated.
       std::mt19937 random(7);
       for (uint8_t& v : b) v = static_cast<uint8_t>(random());
     }},
    {"version 2", XDW_E_BAD_VERSION, [](Bytes& b) { Put32(b, 8, 2); Reseal(b); }},
    {"header checksum", XDW_E_CORRUPT, [](Bytes& b) { b[24] ^= 1; }},
    {"directory checksum", XDW_E_CORRUPT, [](Bytes& b) { b[EntryAt(2) + 1] ^= 1; }},
    {"reserved header field", XDW_E_CORRUPT, [](Bytes& b) { b[29] = 1; }},
    {"entry size 32", XDW_E_CORRUPT, [](Bytes& b) { Put32(b, 16, 32); Reseal(b); }},
    {"page count 2^32 - 1", XDW_E_CORRUPT, [](Bytes& b) { Put32(b, 12, 0xFFFFFFFF); Reseal(b); }},
    {"page count 100001", XDW_E_CORRUPT, [](Bytes& b) { Put32(b, 12, 100001); Reseal(b); }},
    {"page count past the end", XDW_E_TRUNCATED, [](Bytes& b) { Put32(b, 12, 90000); Reseal(b); }},
    {"width 0", XDW_E_CORRUPT, [](Bytes& b) { Put32(b, EntryAt(1), 0); Reseal(b); }},
    {"negative height", XDW_E_CORRUPT, [](Bytes& b) { Put32(b, EntryAt(1) + 4, static_cast<uint32_t>(-29700)); Reseal(b); }},
    {"width of 20 m", XDW_E_CORRUPT, [](Bytes& b) { Put32(b, EntryAt(2), 2000000); Reseal(b); }},
    {"resolution 0", XDW_E_CORRUPT, [](Bytes& b) { Put32(b, EntryAt(1) + 8, 0); Reseal(b); }},
    {"resolution 100000", XDW_E_CORRUPT, [](Bytes& b) { Put32(b, EntryAt(1) + 8, 100000); Reseal(b); }},
    {"colour 2", XDW_E_CORRUPT, [](Bytes& b) { Put32(b, EntryAt(1) + 16, 2); Reseal(b); }},
    {"raster 70000 pixels wide", XDW_E_CORRUPT, [](Bytes& b) { Put32(b, EntryAt(1) + 20, 70000); Reseal(b); }},
    {"raster 0 pixels high", XDW_E_CORRUPT, [](Bytes& b) { Put32(b, EntryAt(2) + 24, 0); Reseal(b); }},
    {"raster of 60000 x 60000 colour pixels", XDW_E_CORRUPT,
     [](Bytes& b) {
       // 60000 * 60000 * 3 is 10,800,000,000 bytes. Worked out in 32 bits that would wrap to
       // 2,210,065,408, so the size has to be checked in wider arithmetic.
       Put32(b, EntryAt(2) + 20, 60000);
       Put32(b, EntryAt(2) + 24, 60000);
       Reseal(b);
     }},
    {"data inside the directory", XDW_E_CORRUPT, [](Bytes& b) { Put64(b, EntryAt(1) + 32, 40); Reseal(b); }},
    {"data past the end", XDW_E_TRUNCATED, [](Bytes& b) { Put64(b, EntryAt(2) + 32, b.size()); Reseal(b); }},
    {"data offset near 2^64", XDW_E_CORRUPT, [](Bytes& b) { Put64(b, EntryAt(2) + 32, ~0ull - 4); Reseal(b); }},
    {"data length near 2^64", XDW_E_CORRUPT, [](Bytes& b) { Put64(b, EntryAt(2) + 40, ~0ull - 4); Reseal(b); }},
    {"data length 0", XDW_E_CORRUPT, [](Bytes& b) { Put64(b, EntryAt(1) + 40, 0); Reseal(b); }},
};

// Gives each test a fresh two-page document, both as the file good and as its bytes. Tests damage
// copies of bytes and write them to bad.
class Corrupt : public ::testing::Test {
 protected:
  void SetUp() override {
    // At 10 dpi page 1 is a grey raster of 83 x 117 pixels and page 2 a colour one of 165 x 117,
    // small enough to rewrite and open hundreds of times.
    MakeDocument(good, {{21000, 29700, 10, false, 1, 1}, {42000, 29700, 10, true, 2, 2}});
    bytes = ReadFileBytes(good);
    // The tests index the header and both entries without bounds checks. A fatal failure in SetUp
    // makes googletest skip the test body, so they don't run on a short buffer.
    ASSERT_GT(bytes.size(), kHeader + 2 * kEntry);
  }
  // Must stay ahead of good and bad, whose initialisers call it; members are initialised in order
  // of declaration.
  TempFolder dir;
  const std::string good = dir.File("good.xdw");
  const std::string bad = dir.File("bad.xdw");
  Bytes bytes;
};

// Renders every page of an opened document; each either works or fails with a code.
void RenderEveryPage(const std::string& path, const std::string& bmp, int* failures) {
  Doc doc;
  // A failed open leaves failures untouched, so callers notice it through their own count.
  if (doc.Open(path, XDW_OPEN_READ) != 0) return;
  for (int p = 1; p <= doc.PageCount(); ++p) {
    // The 12 stands in the size field, which RenderPage fills with sizeof; 10 is the resolution in
    // dpi.
    XDW_IMAGE_OPTION o{12, 10, XDW_IMAGE_COLOUR};
    const int rc = XDW_ConvertPageToImageFile(doc.Get(), p, bmp.c_str(), &o);
    EXPECT_LE(rc, 0);
    if (rc != 0) {
      ++*failures;
      // The same path serves each page in turn. When page 1 has rendered and page 2 fails, this
      // also demands that page 1's image is gone.
      EXPECT_FALSE(Exists(bmp)) << "a failed render leaves no half-written image";
    }
  }
}

}  // namespace

TEST_F(Corrupt, DamagedFilesAreRefusedWithTheirCodes) {
  for (const Damage& d : kDamages) {
    SCOPED_TRACE(d.name);
    // A fresh copy for each case, so damages don't add up.
    Bytes damaged = bytes;
    d.apply(damaged);
    WriteFileBytes(bad, damaged);
    EXPECT_EQ(d.expected, OpenResult(bad));
  }
  // Refused opens must not leave a handle behind in the library.
  EXPECT_EQ(0, XdwTest_OpenHandleCount());
}

TEST_F(Corrupt, EveryCutOfTheFileIsRefused) {
  // Each length up to 168 is tried, which covers the header, both entries and the first bytes of
  // data; after that every 37th, to keep the number of opens down. The full length is left out,
  // since that file is valid.
  for (size_t length = 0; length < bytes.size(); length += (length < kHeader + 2 * kEntry + 8 ? 1 : 37)) {
    WriteFileBytes(bad, Bytes(bytes.begin(), bytes.begin() + length));
    const int rc = OpenResult(bad);
    EXPECT_TRUE(rc == XDW_E_TRUNCATED || (length == 0 && rc == XDW_E_NOT_DOCUMENT))
        << "length " << length << " gave " << rc;
  }
}

TEST_F(Corrupt, DamagedPageDataFailsOnRenderingOnly) {
  // Reads the low half of a 64-bit field, which is enough for a file this small.
  const size_t dataAt = static_cast<size_t>(Get32(bytes, EntryAt(2) + 32));
  const size_t dataLength = static_cast<size_t>(Get32(bytes, EntryAt(2) + 40));
  struct Case {
    const char* name;
    std::function<void(Bytes&)> apply;
  };
  // The checksums in the header cover only the header and directory, so changes to page data need
  // no Reseal and stay unseen on opening. The cases that also edit an entry do reseal.
  const Case cases[] = {
      {"garbage in the stream", [&](Bytes& b) { for (size_t i = 2; i < 40; ++i) b[dataAt + i] ^= 0x5A; }},
      {"checksum of the stream", [&](Bytes& b) { b[dataAt + dataLength - 1] ^= 0xFF; }},
      {"stream of too few pixels",
       [&](Bytes& b) {
         // A valid stream that ends early: 100 bytes where page 2 needs 165 * 117 * 3 = 57,915.
         uint8_t few[100] = {};
         // compress takes the buffer's capacity in size and replaces it with the length written,
         // which then becomes the entry's data length.
         uLongf size = compressBound(sizeof few);
         Bytes stream(size);
         compress(stream.data(), &size, few, sizeof few);
         std::copy(stream.begin(), stream.begin() + static_cast<long>(size), b.begin() + static_cast<long>(dataAt));
         Put64(b, EntryAt(2) + 40, size);
         Reseal(b);
       }},
      {"stream of too many pixels",
       [&](Bytes& b) {
         // The first page's stream is for a smaller raster; as page 2's data it is short.
         // Page 2's stream under page 1's entry gives more pixels than page 1 has.
         const uint64_t firstAt = Get32(b, EntryAt(1) + 32), firstLength = Get32(b, EntryAt(1) + 40);
         // Page 1's own offset and length were read above, before these writes replace them.
         Put64(b, EntryAt(1) + 32, dataAt);
         Put64(b, EntryAt(1) + 40, dataLength);
         Put64(b, EntryAt(2) + 32, firstAt);
         Put64(b, EntryAt(2) + 40, firstLength);
         // Page 1 now expects 83 * 117 * 3 = 29,133 bytes and its stream holds 57,915.
         Put32(b, EntryAt(1) + 16, 1);  // both colour, so only the pixel counts differ
         Reseal(b);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes damaged = bytes;
    c.apply(damaged);
    WriteFileBytes(bad, damaged);
    // This handle stays open while RenderEveryPage opens the same file again, so two readers must
    // be able to share it.
    Doc doc(bad, XDW_OPEN_READ);
    ASSERT_NE(nullptr, doc.Get()) << "the page table is sound";
    int failures = 0;
    RenderEveryPage(bad, dir.File("page.bmp"), &failures);
    // At least one, because the exchanged streams spoil both pages while the other cases touch
    // page 2 only.
    EXPECT_GE(failures, 1);
  }
}

TEST(CorruptPieces, DamagedPieceIndexOrPiecesAreRefused) {
  // A page big enough to be stored in several independently compressed pieces, with an
  // index of their offsets after the stream.
  TempFolder dir;
  const std::string good = dir.File("good.xdw"), bad = dir.File("bad.xdw");
  // At 100 dpi this is 1654 x 1169 colour pixels, about 5.8 million bytes before compression.
  MakeDocument(good, {{42000, 29700, 100, true, 1, 6}});
  const Bytes bytes = ReadFileBytes(good);
  const size_t entry = EntryAt(1);
  const uint32_t indexBytes = Get32(bytes, entry + 48);
  // Index entries are 8 bytes, so 16 means two pieces; the cases below alter the second entry at
  // indexAt + 8.
  ASSERT_GE(indexBytes, 16u) << "the page is stored in pieces";
  const size_t dataAt = Get32(bytes, entry + 32), dataLength = Get32(bytes, entry + 40);
  // The index is the tail of the page's data and is counted in its length.
  const size_t indexAt = dataAt + dataLength - indexBytes;
  {
    // The undamaged page must render correctly first, or the failures below would prove nothing.
    // The green value at (1000, 700) is (700 * 3 + 6 * 5) % 241 = 202.
    Doc doc(good, XDW_OPEN_READ);
    const Image page = RenderPage(doc.Get(), 1, 100, true, dir.File("page.bmp"));
    uint8_t bgr[3];
    PatternColour(6, 1000, 700, bgr);
    EXPECT_EQ(bgr[1], page.At(1000, 700)[1]);
  }
  struct Case {
    const char* name;
    int openResult;  // 0: opens, and rendering must fail
    std::function<void(Bytes&)> apply;
  };
  // Only the two cases that change the index size in the entry are caught on opening. Offsets
  // inside the index are page data, outside the header's checksums, so they are checked when the
  // page is rendered.
  const Case cases[] = {
      {"index one piece short", XDW_E_CORRUPT, [&](Bytes& b) { Put32(b, entry + 48, indexBytes - 8); Reseal(b); }},
      {"index longer than the data", XDW_E_CORRUPT, [&](Bytes& b) { Put32(b, entry + 48, 0x7FFFFFF8); Reseal(b); }},
      {"second piece moved", 0, [&](Bytes& b) { b[indexAt + 8] ^= 0x10; }},
      {"pieces out of order", 0,
       [&](Bytes& b) { std::swap_ranges(b.begin() + indexAt, b.begin() + indexAt + 8, b.begin() + indexAt + 8); }},
      {"piece past the stream", 0, [&](Bytes& b) { Put64(b, indexAt + 8, dataLength); }},
      {"bytes of the second piece", 0,
       [&](Bytes& b) {
         // Index offsets count from the start of the page's data, so dataAt is added to get a
         // place in the file.
         const size_t second = dataAt + Get32(b, indexAt + 8);
         for (size_t i = 0; i < 16; ++i) b[second + i] ^= 0xA5;
       }},
      {"stream checksum", 0, [&](Bytes& b) { b[indexAt - 1] ^= 1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes damaged = bytes;
    c.apply(damaged);
    WriteFileBytes(bad, damaged);
    EXPECT_EQ(c.openResult, OpenResult(bad));
    if (c.openResult == 0) {
      int failures = 0;
      RenderEveryPage(bad, dir.File("page.bmp"), &failures);
      // Exactly one, as the document has a single page; 0 would mean that it rendered or that the
      // second open failed.
      EXPECT_EQ(1, failures);
    }
  }
}

TEST_F(Corrupt, FlippedBytesAnywhereNeverCrash) {
  std::mt19937 random(11);
  // A flipped byte in page data belongs to one page, so a trial adds one either to refused or to
  // renderFailures.
  int refused = 0, renderFailures = 0;
  for (int trial = 0; trial < 300; ++trial) {
    Bytes damaged = bytes;
    const size_t at = random() % damaged.size();
    // The shift is 0 to 7, so exactly one bit changes and the file always differs from the good
    // one.
    damaged[at] = static_cast<uint8_t>(damaged[at] ^ (1u << (random() % 8)));
    WriteFileBytes(bad, damaged);
    const int rc = OpenResult(bad);
    EXPECT_LE(rc, 0);
    if (rc != 0) ++refused;
    else RenderEveryPage(bad, dir.File("page.bmp"), &renderFailures);
  }
  // Every flip lands in a checked header or directory field or in checked page data.
  EXPECT_EQ(300, refused + renderFailures);
}
