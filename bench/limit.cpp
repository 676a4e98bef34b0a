// The benchmark's all-core limit: the per-page work of a split done with zlib alone, on
// every core. For each page of a document it inflates the stored pieces, cuts each row
// in two halves and deflates both halves into a file, with no document calls, no image
// files and no dialogs around it. Prints seconds per page and the CPU time taken. The
// deflate settings are the document stand-in's unless given.
//   limit.exe DOC OUT [--level N] [--strategy default|rle|huffman] [--strip KiB] [--threads N]
#include <windows.h>
#include <zlib.h>

#include "Codec.h"

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Defaults for a run without switches; Run overwrites them from the command line. The strip size
// counts raw bytes of one half before compression, so 256 << 10 is 262144 bytes.
struct Options {
  int level = xdw::kDeflateLevel;
  int strategy = xdw::kDeflateStrategy;
  size_t strip = 256 << 10;
  unsigned threads = std::thread::hardware_concurrency();
};

// One directory entry as ReadDirectory decodes it. The index is the tail of the page's stored
// bytes, so length includes indexBytes.
struct Page {
  uint32_t width = 0, height = 0, channels = 1;
  uint64_t offset = 0, length = 0;
  uint32_t indexBytes = 0;
};

uint32_t Get32(const uint8_t* p) {
  // Little-endian: bytes 78 56 34 12 give 0x12345678. The top byte is widened to unsigned first,
  // because shifting it as an int could reach the sign bit.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t Get64(const uint8_t* p) { return Get32(p) | (static_cast<uint64_t>(Get32(p + 4)) << 32); }

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what); }

// Seeks with 64-bit offsets, so pages beyond 2 GB can be reached. Fewer bytes than asked for is an
// error, never a partial result.
void ReadExactly(FILE* f, uint64_t at, void* data, size_t size) {
  if (_fseeki64(f, static_cast<int64_t>(at), SEEK_SET) != 0 || fread(data, 1, size, f) != size)
    Fail("short read");
}

// The page count sits at byte 12 of the 32-byte header, and entries of 64 bytes each follow
// directly. Entry 2, for example, starts 128 bytes into dir.
std::vector<Page> ReadDirectory(FILE* f) {
  uint8_t header[32];
  ReadExactly(f, 0, header, sizeof header);
  if (std::memcmp(header, "TLXDW\r\n\x1a", 8) != 0) Fail("not a document");
  std::vector<Page> pages(Get32(header + 12));
  std::vector<uint8_t> dir(pages.size() * 64);
  ReadExactly(f, 32, dir.data(), dir.size());
  for (size_t i = 0; i < pages.size(); ++i) {
    const uint8_t* e = dir.data() + 64 * i;
    pages[i].channels = Get32(e + 16) ? 3 : 1;
    pages[i].width = Get32(e + 20);
    pages[i].height = Get32(e + 24);
    pages[i].offset = Get64(e + 32);
    pages[i].length = Get64(e + 40);
    pages[i].indexBytes = Get32(e + 48);
  }
  return pages;
}

// Threads started once, as a program that splits page after page would keep them.
class Pool {
 public:
  explicit Pool(unsigned threads) {
    for (unsigned t = 0; t < threads; ++t) threads_.emplace_back([this, t] { Serve(t); });
  }
  ~Pool() {
    {
      // Set under the lock so that a worker between testing its condition and going to sleep
      // cannot miss it. The lock must be released again before the joins, since workers need it to
      // wake and leave.
      std::lock_guard<std::mutex> hold(lock_);
      stopping_ = true;
    }
    posted_.notify_all();
    for (std::thread& t : threads_) t.join();
  }
  unsigned Size() const { return static_cast<unsigned>(threads_.size()); }
  // Runs job(i, worker) for i in [0, count) on the threads and returns when all have run.
  void ForAll(size_t count, const std::function<void(size_t, unsigned)>& job) {
    // The caller's job is kept only as a pointer; that works because this call blocks until the
    // last index has finished. A count of 0 returns at once, as finished_ already equals count_.
    // One call at a time: the counters describe a single round.
    std::unique_lock<std::mutex> hold(lock_);
    job_ = &job;
    count_ = count;
    next_ = finished_ = 0;
    ++round_;
    posted_.notify_all();
    done_.wait(hold, [&] { return finished_ == count_; });
    job_ = nullptr;
  }

 private:
  void Serve(unsigned worker) {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      // Sleeps until an index is unclaimed. With a count of 3 and 8 workers, three claim indexes
      // and the other five go back to waiting.
      posted_.wait(hold, [&] { return stopping_ || (job_ && next_ < count_); });
      if (stopping_) return;
      const size_t i = next_++;
      const std::function<void(size_t, unsigned)>* job = job_;
      // The job runs unlocked, or the workers would take turns instead of running in parallel.
      // Index and job pointer are copied beforehand, while the lock protects them.
      hold.unlock();
      (*job)(i, worker);
      hold.lock();
      // Counts completed jobs, not claimed ones, so ForAll wakes only after the last job has
      // returned.
      if (++finished_ == count_) done_.notify_all();
    }
  }

  std::mutex lock_;
  std::condition_variable posted_, done_;
  const std::function<void(size_t, unsigned)>* job_ = nullptr;
  size_t count_ = 0, next_ = 0, finished_ = 0, round_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// The raster of a page: its pieces (or its one stream) inflated side by side.
void Inflate(const std::vector<uint8_t>& data, const Page& page, Pool& pool,
             std::vector<uint8_t>* raster) {
  const uint64_t rasterBytes = static_cast<uint64_t>(page.width) * page.height * page.channels;
  raster->resize(rasterBytes);
  // The page's bytes are the zlib stream followed by an index of 8-byte piece offsets, counted
  // from the start of the page's data.
  const size_t streamBytes = data.size() - page.indexBytes;
  std::vector<uint64_t> starts;
  for (uint32_t i = 0; i < page.indexBytes / 8; ++i) starts.push_back(Get64(&data[streamBytes + 8 * i]));
  // Without an index the stream is one piece, starting after the 2-byte zlib header.
  if (starts.empty()) starts.push_back(2);
  // Raw size of every piece but the last. It fixes where each piece lands: a 5 MiB raster in three
  // pieces is written at 0, 2 and 4 MiB, the last being 1 MiB. No two workers write the same
  // bytes.
  const uint64_t pieceBytes = 2 << 20;
  pool.ForAll(starts.size(), [&](size_t k, unsigned) {
    // A piece ends where the next begins; the last one stops before the 4-byte Adler-32 trailer.
    // One piece in a 1000-byte stream covers bytes 2 to 996.
    const uint64_t from = starts[k], to = k + 1 < starts.size() ? starts[k + 1] : streamBytes - 4;
    z_stream z{};
    // Negative window bits mean raw deflate, as a piece has no zlib header or checksum of its own.
    inflateInit2(&z, -15);
    z.next_in = const_cast<uint8_t*>(&data[from]);
    z.avail_in = static_cast<uInt>(to - from);
    const uint64_t outAt = k * pieceBytes;
    z.next_out = raster->data() + outAt;
    z.avail_out = static_cast<uInt>(starts.size() == 1 ? rasterBytes : std::min(pieceBytes, rasterBytes - outAt));
    int rc = Z_OK;
    while (rc == Z_OK && z.avail_in > 0 && z.avail_out > 0) rc = inflate(&z, Z_SYNC_FLUSH);
    inflateEnd(&z);
    if (z.avail_out != 0) Fail("page data do not inflate to the raster");
  });
}

// Owns one raw deflate state. The member z is zeroed before the constructor body runs, which makes
// zlib use its default allocator.
struct Deflate {
  Deflate(int level, int strategy) { deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy); }
  ~Deflate() { deflateEnd(&z); }
  z_stream z{};
};

// Buffers and zlib states kept from page to page: one of each per worker, and the
// output of every strip of a page.
struct Buffers {
  // Input buffers and zlib states are indexed by worker, so jobs need no locking. The states are
  // held by pointer because zlib's internal state points back to its z_stream, which must not
  // move.
  Buffers(const Options& o, unsigned workers) : ins(workers) {
    for (unsigned w = 0; w < workers; ++w) zs.push_back(std::make_unique<Deflate>(o.level, o.strategy));
  }
  std::vector<std::vector<uint8_t>> ins, outs;
  std::vector<std::unique_ptr<Deflate>> zs;
};

// Both halves of the page, deflated in strips of rows, each strip on its own.
uint64_t DeflateHalves(const std::vector<uint8_t>& raster, const Page& page, const Options& o,
                       Pool& pool, Buffers& work, FILE* out) {
  const size_t rowBytes = static_cast<size_t>(page.width) * page.channels;
  const size_t leftBytes = static_cast<size_t>(page.width / 2) * page.channels;
  // Measured from the right edge so both halves are equally wide. At width 1001 with 3 channels,
  // each half is 1500 bytes, the right one starts at byte 1503, and the middle pixel belongs to
  // neither.
  const size_t rightFrom = static_cast<size_t>(page.width - page.width / 2) * page.channels;
  const size_t rightBytes = rowBytes - rightFrom;
  // At least one row, even if a row exceeds the strip size. With 1500-byte halves and the default
  // strip this gives 174 rows; a page 1000 rows high then needs 6 strips per half, the last with
  // 130 rows.
  const uint32_t rowsPerStrip = static_cast<uint32_t>(std::max<size_t>(1, o.strip / leftBytes));
  const uint32_t stripsPerHalf = (page.height + rowsPerStrip - 1) / rowsPerStrip;
  std::vector<std::vector<uint8_t>>& outs = work.outs;
  outs.resize(2 * stripsPerHalf);
  std::vector<std::vector<uint8_t>>& ins = work.ins;
  std::vector<std::unique_ptr<Deflate>>& zs = work.zs;
  pool.ForAll(outs.size(), [&](size_t i, unsigned w) {
    // Left strips come first: with 6 per half, jobs 0 to 5 are left and 6 to 11 right, and job 7
    // is the right half's second strip.
    const bool right = i >= stripsPerHalf;
    const uint32_t first = static_cast<uint32_t>(i % stripsPerHalf) * rowsPerStrip;
    const uint32_t rows = std::min(rowsPerStrip, page.height - first);
    const size_t half = right ? rightBytes : leftBytes;
    std::vector<uint8_t>& in = ins[w];
    Deflate& z = *zs[w];
    in.resize(half * rows);
    for (uint32_t y = 0; y < rows; ++y)
      std::memcpy(&in[y * half], &raster[(first + y) * rowBytes + (right ? rightFrom : 0)], half);
    // Forgets the previous strip but keeps the allocated memory and settings. It also zeroes
    // total_out, which gives the result's size below.
    deflateReset(&z.z);
    std::vector<uint8_t>& result = outs[i];
    // deflateBound assumes a finished stream; the extra 16 bytes leave room for the marker a sync
    // flush appends.
    result.resize(deflateBound(&z.z, static_cast<uLong>(in.size())) + 16);
    z.z.next_in = in.data();
    z.z.avail_in = static_cast<uInt>(in.size());
    z.z.next_out = result.data();
    z.z.avail_out = static_cast<uInt>(result.size());
    deflate(&z.z, Z_SYNC_FLUSH);
    result.resize(z.z.total_out);
  });
  uint64_t bytes = 0;
  // Written by the calling thread after all jobs are done, so the order in the file does not
  // depend on which worker finished first.
  for (const std::vector<uint8_t>& s : outs) {
    if (fwrite(s.data(), 1, s.size(), out) != s.size()) Fail("cannot write the output");
    bytes += s.size();
  }
  return bytes;
}

double Seconds(const FILETIME& t) {
  // FILETIME counts units of 100 nanoseconds, 1e7 to the second.
  return (static_cast<uint64_t>(t.dwHighDateTime) << 32 | t.dwLowDateTime) / 1e7;
}

int Run(int argc, char** argv) {
  if (argc < 3) Fail("usage: limit.exe DOC OUT [--level N] [--strategy S] [--strip KiB] [--threads N]");
  Options o;
  for (int i = 3; i + 1 < argc; i += 2) {
    const std::string key = argv[i], value = argv[i + 1];
    if (key == "--level") o.level = std::atoi(value.c_str());
    else if (key == "--strip") o.strip = static_cast<size_t>(std::atoi(value.c_str())) << 10;
    else if (key == "--threads") o.threads = static_cast<unsigned>(std::atoi(value.c_str()));
    else if (key == "--strategy")
      o.strategy = value == "rle" ? Z_RLE : value == "huffman" ? Z_HUFFMAN_ONLY
                   : value == "default" ? Z_DEFAULT_STRATEGY : (Fail("unknown strategy " + value), 0);
    else Fail("unknown option " + key);
  }
  // hardware_concurrency may return 0, and a pool without threads would leave ForAll waiting
  // forever.
  o.threads = std::max(1u, o.threads);
  FILE* doc = std::fopen(argv[1], "rb");
  FILE* out = std::fopen(argv[2], "wb");
  if (!doc || !out) Fail("cannot open the files");
  const std::vector<Page> pages = ReadDirectory(doc);
  LARGE_INTEGER start, end, frequency;
  // The clock starts after the directory is read but before the threads are created, so their
  // start-up, the page reads and the writes are all timed.
  QueryPerformanceCounter(&start);
  Pool pool(o.threads);
  Buffers work(o, pool.Size());
  uint64_t rawBytes = 0, outBytes = 0;
  std::vector<uint8_t> data, raster;
  for (const Page& page : pages) {
    data.resize(page.length);
    ReadExactly(doc, page.offset, data.data(), data.size());
    Inflate(data, page, pool, &raster);
    outBytes += DeflateHalves(raster, page, o, pool, work, out);
    rawBytes += raster.size();
  }
  // Closed before the clock stops, so flushing the buffered output counts too.
  std::fclose(out);
  std::fclose(doc);
  QueryPerformanceCounter(&end);
  QueryPerformanceFrequency(&frequency);
  FILETIME created, exited, kernel, user;
  GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
  const double wall = static_cast<double>(end.QuadPart - start.QuadPart) / frequency.QuadPart;
  // Seconds is the wall time of all pages together. The CPU figure covers the whole process and
  // adds up its threads, so it can exceed the wall time.
  std::printf("pages %zu seconds %.3f cpu %.3f threads %u raw %llu out %llu\n", pages.size(), wall,
              Seconds(kernel) + Seconds(user), o.threads, static_cast<unsigned long long>(rawBytes),
              static_cast<unsigned long long>(outBytes));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "limit: %s\n", e.what());
    return 1;
  }
}
