// Streaming zlib compression of page rasters into files and back.
#include "Codec.h"

#include <cstring>
#include <memory>

#include "Win32.h"
#include "xdwapi.h"

namespace xdw {

namespace {

constexpr size_t kBufferSize = 1 << 20;  // input of the inflater read at a time
// Strips small enough that even half a grey page at 300 dpi spreads over many cores;
// compressing each on its own costs about 0.1 % more output on scans.
constexpr size_t kStripBytes = 256 << 10;
constexpr uint64_t kStripsPerPiece = kPieceBytes / kStripBytes;
static_assert(kPieceBytes % kStripBytes == 0, "pieces are made of whole strips");
// Bounds the strips in flight (~0.8 MB each, two per worker) so that a grey page's
// split stays within about 120 MiB of a 32-bit process on any machine.
constexpr unsigned kMaxWorkers = 16;
constexpr unsigned kStripsPerWorker = 2;  // one being compressed, one waiting
constexpr size_t kMaxPiecesAhead = 12;    // bounds the pieces in flight: ~4 MiB each

}  // namespace

unsigned CodecWorkerCount() { return std::min(Processors(), kMaxWorkers); }

Deflater::Strip::~Strip() {
  if (zReady) deflateEnd(&z);
}

// Compresses the strip as raw deflate data ending on a byte boundary (the last strip
// ends the deflate stream instead), with nothing referring back into earlier strips.
void Deflater::Strip::Run() {
  try {
    if (source) {
      in.resize(sourceBytes);
      result = source->Fill(sourceAt, in.data(), sourceBytes);
      source = nullptr;
      if (result) return;
    }
    adler = adler32(adler32(0, Z_NULL, 0), in.data(), static_cast<uInt>(in.size()));
    if (!zReady) {
      if (deflateInit2(&z, kDeflateLevel, Z_DEFLATED, -15, 8, kDeflateStrategy) != Z_OK) {
        result = XDW_E_OUT_OF_MEMORY;
        return;
      }
      zReady = true;
    } else if (deflateReset(&z) != Z_OK) {
      result = XDW_E_OUT_OF_MEMORY;
      return;
    }
    out.resize(deflateBound(&z, static_cast<uLong>(in.size())) + 16);
    z.next_in = in.data();
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
    const bool done = last ? rc == Z_STREAM_END : rc == Z_OK && z.avail_in == 0;
    result = done ? 0 : XDW_E_OUT_OF_MEMORY;
    out.resize(z.total_out);
  } catch (...) {
    result = XDW_E_OUT_OF_MEMORY;
  }
}

void Deflater::Post(Strip& strip) {
  strip.busy = true;
  if (parallel_) workers_->Post(&strip);
  else strip.Run();
}

void Deflater::Drain() {
  for (auto& s : strips_) {
    if (s->busy) workers_->Wait(s.get());
    s->busy = false;
  }
}

int Deflater::Begin(HANDLE file, uint64_t offset, uint64_t expected) {
  Drain();
  file_ = file;
  start_ = pos_ = offset;
  adler_ = adler32(0, Z_NULL, 0);
  filling_ = 0;
  written_ = 0;
  pieces_.clear();
  // Workers only pay off for several strips; without them the caller compresses.
  parallel_ = workers_ && workers_->Count() > 0 && expected >= kParallelBytes;
  ring_ = parallel_ ? workers_->Count() * kStripsPerWorker : 1;
  while (strips_.size() < ring_) strips_.push_back(std::make_unique<Strip>());
  for (size_t i = 0; i < ring_; ++i) {
    strips_[i]->in.clear();
    strips_[i]->source = nullptr;
    strips_[i]->last = false;
  }
  // zlib header: deflate with a 32 KB window, fastest level, no preset dictionary.
  static const unsigned char kHeader[2] = {0x78, 0x01};
  if (int e = WriteAt(file_, pos_, kHeader, 2)) return e;
  pos_ += 2;
  return 0;
}

// Waits for a strip handed out and writes it; the ring keeps them in order. Every
// kStripsPerPiece-th strip starts a piece.
int Deflater::Collect(Strip& strip) {
  if (!strip.busy) return 0;
  if (parallel_) workers_->Wait(&strip);
  strip.busy = false;
  int result = strip.result;
  if (written_++ % kStripsPerPiece == 0) pieces_.push_back(pos_ - start_);
  if (result == 0) result = WriteAt(file_, pos_, strip.out.data(), strip.out.size());
  pos_ += strip.out.size();
  adler_ = adler32_combine(adler_, strip.adler, static_cast<z_off_t>(strip.in.size()));
  strip.in.clear();
  strip.out.clear();
  return result;
}

// Hands the filled strip to the workers (or compresses it here) and moves to the next
// strip of the ring, whose earlier contents are written first.
int Deflater::Submit() {
  Post(*strips_[filling_]);
  filling_ = (filling_ + 1) % ring_;
  return Collect(*strips_[filling_]);
}

int Deflater::Write(const void* data, size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  while (size > 0) {
    Strip& strip = *strips_[filling_];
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

int Deflater::WriteFrom(const StreamSource& source, uint64_t size) {
  const int result = MakeFrom(source, size);
  // No strip may still read from the source once the caller has it back after a failure.
  if (result) Drain();
  return result;
}

int Deflater::MakeFrom(const StreamSource& source, uint64_t size) {
  uint64_t at = 0;
  while (at < size) {
    Strip& strip = *strips_[filling_];
    if (strip.in.capacity() < kStripBytes) strip.in.reserve(kStripBytes);
    const size_t n = static_cast<size_t>(std::min<uint64_t>(size - at, kStripBytes - strip.in.size()));
    if (n < kStripBytes) {
      // A strip begun by Write, or the stream's last bytes: made here, in place.
      const size_t had = strip.in.size();
      strip.in.resize(had + n);
      if (int e = source.Fill(at, strip.in.data() + had, n)) return e;
      at += n;
      if (strip.in.size() == kStripBytes) {
        if (int e = Submit()) return e;
      }
      continue;
    }
    strip.source = &source;
    strip.sourceAt = at;
    strip.sourceBytes = n;
    at += n;
    if (int e = Submit()) return e;
  }
  return 0;
}

int Deflater::End(uint64_t* length, uint32_t* indexBytes) {
  // The strip being filled (even empty) ends the deflate stream; it is the newest, so
  // it is compressed beside the others in flight and written after them.
  Strip& last = *strips_[filling_];
  last.last = true;
  Post(last);
  int result = 0;
  for (size_t i = 1; i <= ring_; ++i) {
    const size_t index = (filling_ + i) % ring_;
    if (int e = Collect(*strips_[index]); e && !result) result = e;
  }
  last.last = false;
  if (result) return result;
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

// Inflates one piece: raw deflate data that must give exactly its output size and end
// right there (on a flush point, or with the stream's final block for the last piece).
void PieceInflater::Piece::Run() {
  try {
    adler = 1;
    in.resize(static_cast<size_t>(to - from));
    size_t got = 0;
    if ((result = ReadAt(file, from, in.data(), in.size(), &got))) return;
    if (got != in.size()) {
      result = XDW_E_TRUNCATED;
      return;
    }
    out.resize(rawSize + 1);  // one byte more, to see that nothing follows
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) {
      result = XDW_E_OUT_OF_MEMORY;
      return;
    }
    z.next_in = in.data();
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    int rc = Z_OK;
    while (rc == Z_OK && z.avail_in > 0) rc = inflate(&z, Z_SYNC_FLUSH);
    const bool ended = rc == Z_STREAM_END;
    const bool sound = (rc == Z_OK || rc == Z_STREAM_END || rc == Z_BUF_ERROR) && ended == last &&
                       z.avail_in == 0 && z.total_out == rawSize;
    inflateEnd(&z);
    result = sound ? 0 : XDW_E_CORRUPT;
    if (sound) adler = adler32(adler32(0, Z_NULL, 0), out.data(), static_cast<uInt>(rawSize));
    if (sound && sink) result = sink->Put(rawAt, out.data(), rawSize, &in);
  } catch (...) {
    result = XDW_E_OUT_OF_MEMORY;
  }
}

int PieceInflater::Begin(HANDLE file, uint64_t offset, uint64_t streamLength, uint32_t indexBytes,
                         uint64_t rawBytes, const StreamSink* sink) {
  Drain();
  current_ = posted_ = used_ = ring_ = 0;
  arrived_ = false;
  file_ = file;
  sink_ = sink;
  streamEnd_ = offset + streamLength;
  rawBytes_ = rawLeft_ = rawBytes;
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
  // One piece ahead of every worker keeps them all busy while the reader copies.
  const size_t workers = workers_ ? workers_->Count() : 0;
  ring_ = std::min<size_t>({count, workers + 1, kMaxPiecesAhead});
  while (slots_.size() < ring_) slots_.push_back(std::make_unique<Piece>());
  if (!sink_) {
    while (posted_ < ring_) Post(posted_);
  }
  return 0;
}

void PieceInflater::Drain() {
  for (auto& p : slots_) {
    if (p->busy) workers_->Wait(p.get());
    p->busy = false;
  }
}

// Hands piece k to the workers in its slot. Each piece holds kPieceBytes of the output,
// the last one what is left.
void PieceInflater::Post(size_t k) {
  Piece& p = *slots_[k % ring_];
  p.file = file_;
  p.from = starts_[k];
  p.to = k + 1 < starts_.size() ? starts_[k + 1] : streamEnd_ - 4;
  p.last = k + 1 == starts_.size();
  p.rawSize = static_cast<size_t>(std::min<uint64_t>(kPieceBytes, rawBytes_ - k * kPieceBytes));
  p.sink = sink_;
  p.rawAt = k * kPieceBytes;
  ++posted_;
  if (workers_ && workers_->Count() > 0) {
    p.busy = true;
    workers_->Post(&p);
  } else {
    p.Run();
  }
}

// Waits for the current piece, checks it and takes it into the stream's checksum.
int PieceInflater::Arrive() {
  if (current_ >= starts_.size()) return XDW_E_CORRUPT;  // asked for more than the page holds
  Piece& p = *slots_[current_ % ring_];
  if (p.busy) workers_->Wait(&p);
  p.busy = false;
  if (p.result) return p.result;
  adler_ = adler32_combine(adler_, p.adler, static_cast<z_off_t>(p.rawSize));
  arrived_ = true;
  used_ = 0;
  return 0;
}

int PieceInflater::Read(void* data, size_t size) {
  auto* out = static_cast<unsigned char*>(data);
  while (size > 0) {
    if (!arrived_) {
      if (int e = Arrive()) return e;
    }
    Piece& p = *slots_[current_ % ring_];
    const size_t n = std::min(size, p.rawSize - used_);
    std::memcpy(out, p.out.data() + used_, n);
    out += n;
    size -= n;
    used_ += n;
    rawLeft_ -= n;
    if (used_ == p.rawSize) {
      // The slot is free: the piece that many further on takes it.
      arrived_ = false;
      if (posted_ < starts_.size()) Post(posted_);
      ++current_;
    }
  }
  return 0;
}

int PieceInflater::ReadAll() {
  int result = sink_ ? 0 : XDW_E_INVALID_ARG;
  while (result == 0 && posted_ < ring_) Post(posted_);
  while (result == 0 && current_ < starts_.size()) {
    if ((result = Arrive())) break;
    arrived_ = false;
    rawLeft_ -= slots_[current_ % ring_]->rawSize;
    if (posted_ < starts_.size()) Post(posted_);
    ++current_;
  }
  if (result == 0) result = End();
  // No piece may still write to the sink once the caller has it back.
  Drain();
  sink_ = nullptr;
  return result;
}

int PieceInflater::End() {
  // The empty last piece of a raster that fills its pieces exactly is still checked.
  while (current_ < starts_.size()) {
    if (rawLeft_ != 0) return XDW_E_CORRUPT;
    if (!arrived_) {
      if (int e = Arrive()) return e;
    }
    if (slots_[current_ % ring_]->rawSize != 0) return XDW_E_CORRUPT;
    arrived_ = false;
    ++current_;
  }
  if (rawLeft_ != 0) return XDW_E_CORRUPT;
  unsigned char trailer[4];
  size_t got = 0;
  if (int e = ReadAt(file_, streamEnd_ - 4, trailer, 4, &got)) return e;
  const uLong stored = (static_cast<uLong>(trailer[0]) << 24) | (trailer[1] << 16) | (trailer[2] << 8) | trailer[3];
  return got == 4 && stored == adler_ ? 0 : XDW_E_CORRUPT;
}

}  // namespace xdw
