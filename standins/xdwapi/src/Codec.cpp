// Streaming zlib compression of page rasters into files and back.
#include "Codec.h"

#include <cstring>
#include <memory>

#include "Win32.h"
#include "xdwapi.h"

namespace xdw {

namespace {

constexpr size_t kBufferSize = 1 << 20;  // input of the inflater read at a time
constexpr size_t kStripBytes = kPieceBytes;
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
  pieces_.push_back(pos_ - start_);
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

int Deflater::End(uint64_t* length, uint32_t* indexBytes) {
  // The strip being filled (even empty) ends the deflate stream; it is the newest, so
  // it is compressed beside the others in flight and written after them.
  Strip& last = strips_[filling_];
  last.last = true;
  last.busy = true;
  if (last.served) SetEvent(last.ready);
  else CompressStrip(&last);
  int result = 0;
  for (size_t i = 1; i <= strips_.size(); ++i) {
    const size_t index = (filling_ + i) % strips_.size();
    if (int e = Collect(strips_[index]); e && !result) result = e;
  }
  if (result) return result;
  StopWorkers();
  const unsigned char trailer[4] = {
      static_cast<unsigned char>(adler_ >> 24), static_cast<unsigned char>(adler_ >> 16),
      static_cast<unsigned char>(adler_ >> 8), static_cast<unsigned char>(adler_)};
  if (int e = WriteAt(file_, pos_, trailer, 4)) return e;
  pos_ += 4;
  *indexBytes = 0;
  if (pieces_.size() >= 2) {
    std::vector<unsigned char> index(pieces_.size() * 8);
    for (size_t i = 0; i < pieces_.size(); ++i)
      for (int b = 0; b < 8; ++b) index[8 * i + b] = static_cast<unsigned char>(pieces_[i] >> (8 * b));
    if (int e = WriteAt(file_, pos_, index.data(), index.size())) return e;
    pos_ += index.size();
    *indexBytes = static_cast<uint32_t>(index.size());
  }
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

namespace {

// Inflates one piece: raw deflate data that must give exactly its output size and end
// right there (on a flush point, or with the stream's final block for the last piece).
void InflatePieceOrThrow(PieceInflater::Piece* piece, bool last) {
  piece->in.resize(static_cast<size_t>(piece->to - piece->from));
  size_t got = 0;
  if ((piece->result = ReadAt(piece->file, piece->from, piece->in.data(), piece->in.size(), &got))) return;
  if (got != piece->in.size()) {
    piece->result = XDW_E_TRUNCATED;
    return;
  }
  piece->out.resize(piece->rawSize + 1);  // one byte more, to see that nothing follows
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) {
    piece->result = XDW_E_OUT_OF_MEMORY;
    return;
  }
  z.next_in = piece->in.data();
  z.avail_in = static_cast<uInt>(piece->in.size());
  z.next_out = piece->out.data();
  z.avail_out = static_cast<uInt>(piece->out.size());
  int rc = Z_OK;
  while (rc == Z_OK && z.avail_in > 0) rc = inflate(&z, Z_SYNC_FLUSH);
  const bool ended = rc == Z_STREAM_END;
  const bool sound = (rc == Z_OK || rc == Z_STREAM_END || rc == Z_BUF_ERROR) && ended == last &&
                     z.avail_in == 0 && z.total_out == piece->rawSize;
  inflateEnd(&z);
  piece->out.resize(piece->rawSize);
  piece->result = sound ? 0 : XDW_E_CORRUPT;
  if (sound) piece->adler = adler32(adler32(0, Z_NULL, 0), piece->out.data(), static_cast<uInt>(piece->rawSize));
}

void InflatePiece(PieceInflater::Piece* piece) {
  try {
    InflatePieceOrThrow(piece, piece->last);
  } catch (...) {
    piece->result = XDW_E_OUT_OF_MEMORY;
  }
}

struct PieceWorker {
  PieceInflater::Piece* piece;
  HANDLE stop;
};

DWORD WINAPI PieceWorkerThread(void* param) {
  std::unique_ptr<PieceWorker> job(static_cast<PieceWorker*>(param));
  HANDLE waits[2] = {job->stop, job->piece->start};
  while (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
    InflatePiece(job->piece);
    SetEvent(job->piece->done);
  }
  return 0;
}

}  // namespace

PieceInflater::~PieceInflater() {
  if (stop_) SetEvent(stop_);
  if (!threads_.empty()) {
    WaitForMultipleObjects(static_cast<DWORD>(threads_.size()), threads_.data(), TRUE, INFINITE);
    for (HANDLE t : threads_) CloseHandle(t);
  }
  if (stop_) CloseHandle(stop_);
  for (Piece& p : batch_) {
    if (p.start) CloseHandle(p.start);
    if (p.done) CloseHandle(p.done);
  }
}

// Threads that live as long as the decoder: starting threads is slow enough under
// some systems to cost more than it saves when done for every batch.
void PieceInflater::StartWorkers() {
  stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!stop_) return;
  for (size_t i = 1; i < batch_.size(); ++i) {
    Piece& p = batch_[i];
    p.start = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    p.done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!p.start || !p.done) return;
    auto job = std::make_unique<PieceWorker>(PieceWorker{&p, stop_});
    HANDLE t = CreateThread(nullptr, 0, PieceWorkerThread, job.get(), 0, nullptr);
    if (!t) return;
    job.release();
    threads_.push_back(t);
  }
}

int PieceInflater::Begin(HANDLE file, uint64_t offset, uint64_t streamLength, uint32_t indexBytes,
                         uint64_t rawBytes) {
  file_ = file;
  streamEnd_ = offset + streamLength;
  rawLeft_ = rawBytes;
  const size_t count = indexBytes / 8;
  if (count < 2 || count != rawBytes / kPieceBytes + 1 || streamLength < 6) return XDW_E_CORRUPT;
  std::vector<unsigned char> index(indexBytes);
  size_t got = 0;
  if (int e = ReadAt(file, streamEnd_, index.data(), index.size(), &got)) return e;
  if (got != index.size()) return XDW_E_TRUNCATED;
  starts_.resize(count);
  uint64_t previous = 1;
  for (size_t i = 0; i < count; ++i) {
    uint64_t v = 0;
    for (int b = 7; b >= 0; --b) v = (v << 8) | index[8 * i + b];
    // Pieces follow the 2-byte zlib header in order and end before the checksum.
    if (v <= previous || v > streamLength - 4 || (i == 0 && v != 2)) return XDW_E_CORRUPT;
    previous = v;
    starts_[i] = offset + v;
  }
  unsigned char header[2];
  if (int e = ReadAt(file, offset, header, 2, &got)) return e;
  if (got != 2 || (header[0] & 0x0F) != Z_DEFLATED || (header[1] & 0x20) || ((header[0] << 8) | header[1]) % 31)
    return XDW_E_CORRUPT;
  adler_ = adler32(0, Z_NULL, 0);
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  workers_ = std::max(1u, std::min<unsigned>({4, info.dwNumberOfProcessors, static_cast<unsigned>(count)}));
  batch_.resize(workers_);
  StartWorkers();
  return 0;
}

// Inflates the next few pieces at once: one here, the others on threads of their own.
int PieceInflater::DecodeBatch() {
  batchCount_ = std::min<size_t>(workers_, starts_.size() - next_);
  if (batchCount_ == 0) return XDW_E_CORRUPT;  // asked for more than the page holds
  for (size_t i = 0; i < batchCount_; ++i) {
    const size_t k = next_ + i;
    Piece& p = batch_[i];
    p.file = file_;
    p.from = starts_[k];
    p.to = k + 1 < starts_.size() ? starts_[k + 1] : streamEnd_ - 4;
    p.last = k + 1 == starts_.size();
  }
  // Each piece holds kPieceBytes of the output, the last one what is left.
  uint64_t left = rawLeft_;
  for (size_t i = 0; i < batchCount_; ++i) {
    batch_[i].rawSize = static_cast<size_t>(std::min<uint64_t>(kPieceBytes, left));
    left -= batch_[i].rawSize;
  }
  // Pieces without a worker (none could be started) are inflated here.
  std::vector<HANDLE> waits;
  for (size_t i = 1; i < batchCount_; ++i) {
    if (i <= threads_.size()) {
      SetEvent(batch_[i].start);
      waits.push_back(batch_[i].done);
    } else {
      InflatePiece(&batch_[i]);
    }
  }
  InflatePiece(&batch_[0]);
  if (!waits.empty()) WaitForMultipleObjects(static_cast<DWORD>(waits.size()), waits.data(), TRUE, INFINITE);
  for (size_t i = 0; i < batchCount_; ++i) {
    if (batch_[i].result) return batch_[i].result;
    adler_ = adler32_combine(adler_, batch_[i].adler, static_cast<z_off_t>(batch_[i].rawSize));
  }
  next_ += batchCount_;
  current_ = used_ = 0;
  return 0;
}

int PieceInflater::Read(void* data, size_t size) {
  auto* out = static_cast<unsigned char*>(data);
  while (size > 0) {
    if (current_ >= batchCount_) {
      if (int e = DecodeBatch()) return e;
    }
    Piece& p = batch_[current_];
    const size_t n = std::min(size, p.rawSize - used_);
    std::memcpy(out, p.out.data() + used_, n);
    out += n;
    size -= n;
    used_ += n;
    rawLeft_ -= n;
    if (used_ == p.rawSize) {
      ++current_;
      used_ = 0;
    }
  }
  return 0;
}

int PieceInflater::End() {
  // The empty last piece of a raster that fills its pieces exactly is still checked.
  while (next_ < starts_.size()) {
    if (rawLeft_ != 0) return XDW_E_CORRUPT;
    if (int e = DecodeBatch()) return e;
  }
  if (rawLeft_ != 0) return XDW_E_CORRUPT;
  unsigned char trailer[4];
  size_t got = 0;
  if (int e = ReadAt(file_, streamEnd_ - 4, trailer, 4, &got)) return e;
  const uLong stored = (static_cast<uLong>(trailer[0]) << 24) | (trailer[1] << 16) | (trailer[2] << 8) | trailer[3];
  return got == 4 && stored == adler_ ? 0 : XDW_E_CORRUPT;
}

}  // namespace xdw
