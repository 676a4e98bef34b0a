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

// Input bytes per independently compressed piece of a page's stream.
constexpr uint32_t kPieceBytes = 2 << 20;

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
  // Ends the stream and writes after it the piece index (offsets of the pieces in the
  // stream, 8 bytes each) when there are several pieces; *length counts both, and
  // *indexBytes the index alone (0 when none).
  int End(uint64_t* length, uint32_t* indexBytes);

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
  std::vector<uint64_t> pieces_;  // offset of each piece from the start of the stream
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

// Decompresses a stream written by Deflater using its piece index: pieces of raw
// deflate data that are inflated side by side on worker threads, checked against the
// stream's checksum at the end. Same use as Inflater.
class PieceInflater {
 public:
  PieceInflater() = default;
  PieceInflater(const PieceInflater&) = delete;
  PieceInflater& operator=(const PieceInflater&) = delete;
  ~PieceInflater();

  // The stream of `streamLength` bytes at `offset`, its index of `indexBytes` right
  // after it, for `rawBytes` bytes of output.
  int Begin(HANDLE file, uint64_t offset, uint64_t streamLength, uint32_t indexBytes,
            uint64_t rawBytes);
  int Read(void* data, size_t size);
  int End();

  struct Piece {
    uint64_t from = 0, to = 0;  // compressed bytes, offsets in the file
    size_t rawSize = 0;
    bool last = false;
    std::vector<unsigned char> in, out;
    uLong adler = 1;
    int result = 0;
    HANDLE file = INVALID_HANDLE_VALUE;  // not owned
    HANDLE start = nullptr, done = nullptr;  // owned by the PieceInflater
  };

 private:
  int DecodeBatch();
  void StartWorkers();

  // Worker i inflates batch_[i + 1] when its start event is set; the caller does batch_[0].
  std::vector<HANDLE> threads_;
  HANDLE stop_ = nullptr;

  HANDLE file_ = INVALID_HANDLE_VALUE;  // not owned
  uint64_t streamEnd_ = 0;
  std::vector<uint64_t> starts_;  // file offsets of the pieces
  size_t next_ = 0;               // first piece not yet decoded
  std::vector<Piece> batch_;      // decoded pieces being read
  size_t batchCount_ = 0, current_ = 0, used_ = 0;
  uint64_t rawLeft_ = 0;
  uLong adler_ = 1;
  unsigned workers_ = 1;
};

}  // namespace xdw
