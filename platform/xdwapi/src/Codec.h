// Streaming zlib compression of page rasters into a file and decompression out of
// one, so a page is never held whole in memory.
#pragma once

#include <windows.h>
#include <zlib.h>

#include <cstdint>
#include <vector>

namespace xdw {

// zlib at its fastest level: page rasters are mostly runs and the work is I/O bound.
constexpr int kDeflateLevel = 1;

// Compresses bytes into `file` from `offset` on, as one zlib stream. Input is cut into
// strips that worker threads compress while the caller goes on filling the next ones;
// each strip ends on a byte boundary, so the pieces written in order form one stream.
class Deflater {
 public:
  Deflater() = default;
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
  ~Deflater();

  // `expected` is about how many bytes will come; small inputs need no workers.
  int Begin(HANDLE file, uint64_t offset, uint64_t expected);
  int Write(const void* data, size_t size);
  // Ends the stream; *length is the number of bytes written to the file.
  int End(uint64_t* length);

  struct Strip {
    std::vector<unsigned char> in, out;
    bool last = false;
    uLong adler = 1;
    int result = 0;
    HANDLE ready = nullptr, done = nullptr;  // owned by the Deflater
    bool served = false;                     // a worker thread compresses this strip
    bool busy = false;                       // handed out, not yet written
  };

 private:
  int Submit();
  int Collect(Strip& strip);
  void StopWorkers();

  HANDLE file_ = INVALID_HANDLE_VALUE;  // not owned
  uint64_t start_ = 0, pos_ = 0;
  uLong adler_ = 1;
  std::vector<Strip> strips_;
  size_t filling_ = 0;  // the strip being filled; strips are used round the ring
  std::vector<HANDLE> workers_;
  HANDLE stop_ = nullptr;
  bool ended_ = false;
};

// Decompresses the `length` bytes at `offset` of `file`, which must hold exactly one
// zlib stream; anything else is reported as a corrupt document.
class Inflater {
 public:
  Inflater() = default;
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  ~Inflater();

  int Begin(HANDLE file, uint64_t offset, uint64_t length);
  // Fills exactly `size` bytes.
  int Read(void* data, size_t size);
  // Checks that the stream ends here and used all its bytes.
  int End();

 private:
  int Refill();

  z_stream z_{};
  bool active_ = false;
  HANDLE file_ = INVALID_HANDLE_VALUE;  // not owned
  uint64_t pos_ = 0, end_ = 0;
  bool streamEnded_ = false;
  std::vector<unsigned char> in_;
};

}  // namespace xdw
