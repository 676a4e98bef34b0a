// Streaming zlib compression of page rasters into files and back.
#include "Codec.h"

#include "Win32.h"
#include "xdwapi.h"

namespace xdw {

namespace {
constexpr size_t kBufferSize = 1 << 20;
}

Deflater::~Deflater() {
  if (active_) deflateEnd(&z_);
}

int Deflater::Begin(HANDLE file, uint64_t offset) {
  if (deflateInit(&z_, kDeflateLevel) != Z_OK) return XDW_E_OUT_OF_MEMORY;
  active_ = true;
  file_ = file;
  start_ = pos_ = offset;
  out_.resize(kBufferSize);
  z_.next_out = out_.data();
  z_.avail_out = static_cast<uInt>(out_.size());
  return 0;
}

int Deflater::Drain(int flush) {
  for (;;) {
    const int rc = deflate(&z_, flush);
    if (rc == Z_STREAM_ERROR) return XDW_E_CORRUPT;
    if (z_.avail_out == 0 || rc == Z_STREAM_END) {
      const size_t n = out_.size() - z_.avail_out;
      if (int e = WriteAt(file_, pos_, out_.data(), n)) return e;
      pos_ += n;
      z_.next_out = out_.data();
      z_.avail_out = static_cast<uInt>(out_.size());
    }
    if (rc == Z_STREAM_END) return 0;
    if (flush == Z_NO_FLUSH && z_.avail_in == 0) return 0;
  }
}

int Deflater::Write(const void* data, size_t size) {
  z_.next_in = static_cast<Bytef*>(const_cast<void*>(data));
  z_.avail_in = static_cast<uInt>(size);
  return Drain(Z_NO_FLUSH);
}

int Deflater::End(uint64_t* length) {
  z_.next_in = nullptr;
  z_.avail_in = 0;
  if (int e = Drain(Z_FINISH)) return e;
  deflateEnd(&z_);
  active_ = false;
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
