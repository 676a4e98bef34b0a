// Streaming zlib compression of page rasters into files and back.
#include "Codec.h"

#include <memory>

#include "Win32.h"
#include "xdwapi.h"

namespace xdw {

namespace {

constexpr size_t kBufferSize = 1 << 20;  // input of the inflater read at a time
constexpr size_t kStripBytes = 2 << 20;
constexpr unsigned kMaxWorkers = 4;
constexpr unsigned kStripsPerWorker = 2;  // one being compressed, one waiting

unsigned Processors() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return std::max(1u, static_cast<unsigned>(info.dwNumberOfProcessors));
}

// Compresses one strip as raw deflate data ending on a byte boundary (the last strip
// ends the deflate stream instead). Runs on worker threads, so nothing may escape it.
void CompressStripOrThrow(Deflater::Strip* strip) {
  strip->adler = adler32(adler32(0, Z_NULL, 0), strip->in.data(), static_cast<uInt>(strip->in.size()));
  z_stream z{};
  if (deflateInit2(&z, kDeflateLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    strip->result = XDW_E_OUT_OF_MEMORY;
    return;
  }
  strip->out.resize(deflateBound(&z, static_cast<uLong>(strip->in.size())) + 16);
  z.next_in = strip->in.data();
  z.avail_in = static_cast<uInt>(strip->in.size());
  z.next_out = strip->out.data();
  z.avail_out = static_cast<uInt>(strip->out.size());
  const int rc = deflate(&z, strip->last ? Z_FINISH : Z_SYNC_FLUSH);
  const bool done = strip->last ? rc == Z_STREAM_END : rc == Z_OK && z.avail_in == 0;
  strip->result = done ? 0 : XDW_E_OUT_OF_MEMORY;
  strip->out.resize(z.total_out);
  deflateEnd(&z);
}

void CompressStrip(Deflater::Strip* strip) {
  try {
    CompressStripOrThrow(strip);
  } catch (...) {
    strip->result = XDW_E_OUT_OF_MEMORY;
  }
}

// What one worker thread serves: its own strips of the ring, and the stop event.
struct WorkerJob {
  std::vector<Deflater::Strip*> strips;
  HANDLE stop;
};

DWORD WINAPI Worker(void* param) {
  std::unique_ptr<WorkerJob> job(static_cast<WorkerJob*>(param));
  std::vector<HANDLE> waits{job->stop};
  for (Deflater::Strip* s : job->strips) waits.push_back(s->ready);
  for (;;) {
    const DWORD w = WaitForMultipleObjects(static_cast<DWORD>(waits.size()), waits.data(), FALSE, INFINITE);
    if (w == WAIT_OBJECT_0 || w >= WAIT_OBJECT_0 + waits.size()) return 0;
    Deflater::Strip* strip = job->strips[w - WAIT_OBJECT_0 - 1];
    CompressStrip(strip);
    SetEvent(strip->done);
  }
}

}  // namespace

Deflater::~Deflater() {
  StopWorkers();
  for (Strip& s : strips_) {
    if (s.ready) CloseHandle(s.ready);
    if (s.done) CloseHandle(s.done);
  }
}

void Deflater::StopWorkers() {
  if (stop_) SetEvent(stop_);
  if (!workers_.empty()) {
    WaitForMultipleObjects(static_cast<DWORD>(workers_.size()), workers_.data(), TRUE, INFINITE);
    for (HANDLE t : workers_) CloseHandle(t);
    workers_.clear();
  }
  if (stop_) CloseHandle(stop_);
  stop_ = nullptr;
}

int Deflater::Begin(HANDLE file, uint64_t offset, uint64_t expected) {
  file_ = file;
  start_ = pos_ = offset;
  adler_ = adler32(0, Z_NULL, 0);
  // Workers only pay off for several strips; without them the caller compresses.
  const uint64_t stripCount = expected / kStripBytes;
  const unsigned workers = stripCount < 2 ? 0 : std::min<unsigned>(
      {kMaxWorkers, Processors(), static_cast<unsigned>(std::min<uint64_t>(stripCount, kMaxWorkers))});
  strips_ = std::vector<Strip>(workers ? workers * kStripsPerWorker : 1);
  if (workers) {
    stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    for (Strip& s : strips_) {
      s.ready = CreateEventW(nullptr, FALSE, FALSE, nullptr);
      s.done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    }
    bool ok = stop_ != nullptr;
    for (const Strip& s : strips_) ok = ok && s.ready && s.done;
    for (unsigned w = 0; ok && w < workers; ++w) {
      auto job = std::make_unique<WorkerJob>();
      job->stop = stop_;
      for (size_t i = w; i < strips_.size(); i += workers) job->strips.push_back(&strips_[i]);
      std::vector<Strip*> mine = job->strips;
      HANDLE t = CreateThread(nullptr, 0, Worker, job.get(), 0, nullptr);
      if (!t) break;  // fewer workers: their strips are compressed in this thread
      job.release();
      workers_.push_back(t);
      for (Strip* s : mine) s->served = true;
    }
  }
  // zlib header: deflate with a 32 KB window, fastest level, no preset dictionary.
  static const unsigned char kHeader[2] = {0x78, 0x01};
  if (int e = WriteAt(file_, pos_, kHeader, 2)) return e;
  pos_ += 2;
  return 0;
}

// Waits for a strip handed out and writes its piece; the ring keeps them in order.
int Deflater::Collect(Strip& strip) {
  if (!strip.busy) return 0;
  if (strip.served) WaitForSingleObject(strip.done, INFINITE);
  strip.busy = false;
  int result = strip.result;
  if (result == 0) result = WriteAt(file_, pos_, strip.out.data(), strip.out.size());
  pos_ += strip.out.size();
  adler_ = adler32_combine(adler_, strip.adler, static_cast<z_off_t>(strip.in.size()));
  strip.in.clear();
  strip.out.clear();
  return result;
}

// Hands the filled strip to its worker (or compresses it here) and moves to the next
// strip of the ring, whose earlier piece is written first.
int Deflater::Submit() {
  Strip& strip = strips_[filling_];
  strip.busy = true;
  if (strip.served) SetEvent(strip.ready);
  else CompressStrip(&strip);
  filling_ = (filling_ + 1) % strips_.size();
  return Collect(strips_[filling_]);
}

int Deflater::Write(const void* data, size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  while (size > 0) {
    Strip& strip = strips_[filling_];
    if (strip.in.capacity() < kStripBytes) strip.in.reserve(kStripBytes);
    const size_t n = std::min(size, kStripBytes - strip.in.size());
    strip.in.insert(strip.in.end(), p, p + n);
    p += n;
    size -= n;
    if (strip.in.size() == kStripBytes) {
      if (int e = Submit()) return e;
    }
  }
  return 0;
}

int Deflater::End(uint64_t* length) {
  // The strip being filled (even empty) ends the deflate stream; it is the newest, so
  // every other strip in flight is written before it.
  Strip& last = strips_[filling_];
  last.last = true;
  int result = 0;
  for (size_t i = 1; i <= strips_.size(); ++i) {
    const size_t index = (filling_ + i) % strips_.size();
    if (index == filling_) break;
    if (int e = Collect(strips_[index]); e && !result) result = e;
  }
  if (result) return result;
  CompressStrip(&last);
  last.served = false;  // compressed here, so Collect does not wait for a worker
  last.busy = true;
  if (int e = Collect(last)) return e;
  StopWorkers();
  const unsigned char trailer[4] = {
      static_cast<unsigned char>(adler_ >> 24), static_cast<unsigned char>(adler_ >> 16),
      static_cast<unsigned char>(adler_ >> 8), static_cast<unsigned char>(adler_)};
  if (int e = WriteAt(file_, pos_, trailer, 4)) return e;
  pos_ += 4;
  *length = pos_ - start_;
  return 0;
}

Inflater::~Inflater() {
  if (active_) inflateEnd(&z_);
}

int Inflater::Begin(HANDLE file, uint64_t offset, uint64_t length) {
  if (inflateInit(&z_) != Z_OK) return XDW_E_OUT_OF_MEMORY;
  active_ = true;
  file_ = file;
  pos_ = offset;
  end_ = offset + length;
  in_.resize(static_cast<size_t>(std::min<uint64_t>(kBufferSize, std::max<uint64_t>(length, 1))));
  return 0;
}

int Inflater::Refill() {
  const size_t want = static_cast<size_t>(std::min<uint64_t>(in_.size(), end_ - pos_));
  if (want == 0) return XDW_E_CORRUPT;  // the stream needs more bytes than it has
  size_t got = 0;
  if (int e = ReadAt(file_, pos_, in_.data(), want, &got)) return e;
  if (got != want) return XDW_E_TRUNCATED;
  pos_ += got;
  z_.next_in = in_.data();
  z_.avail_in = static_cast<uInt>(got);
  return 0;
}

int Inflater::Read(void* data, size_t size) {
  z_.next_out = static_cast<Bytef*>(data);
  z_.avail_out = static_cast<uInt>(size);
  while (z_.avail_out > 0) {
    if (streamEnded_) return XDW_E_CORRUPT;  // fewer pixels than the page needs
    if (z_.avail_in == 0) {
      if (int e = Refill()) return e;
    }
    const int rc = inflate(&z_, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) {
      streamEnded_ = true;
    } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
      return rc == Z_MEM_ERROR ? XDW_E_OUT_OF_MEMORY : XDW_E_CORRUPT;
    }
  }
  return 0;
}

int Inflater::End() {
  if (!streamEnded_) {
    // The last pixels may have come out before zlib saw its trailer: let it finish.
    unsigned char probe;
    z_.next_out = &probe;
    z_.avail_out = 1;
    for (;;) {
      if (z_.avail_in == 0 && pos_ < end_) {
        if (int e = Refill()) return e;
      }
      const int rc = inflate(&z_, Z_NO_FLUSH);
      if (rc == Z_STREAM_END && z_.avail_out == 1) break;
      if (rc != Z_OK || z_.avail_out == 0) return XDW_E_CORRUPT;  // more pixels than expected
      if (z_.avail_in == 0 && pos_ >= end_) return XDW_E_CORRUPT;
    }
  }
  if (z_.avail_in != 0 || pos_ != end_) return XDW_E_CORRUPT;
  inflateEnd(&z_);
  active_ = false;
  return 0;
}

}  // namespace xdw
