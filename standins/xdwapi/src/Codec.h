// Streaming zlib compression of page rasters into a file and decompression out of
// one, so a page is never held whole in memory.
#pragma once

#include <windows.h>
#include <zlib.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "Tasks.h"

namespace xdw {

// zlib at its fastest level, with matches of runs only: on scanned pages that is 7 %
// smaller (grey) to 4 % larger (colour) than the default strategy for 60 % of the work,
// and white runs still shrink, which Huffman coding alone would not do.
constexpr int kDeflateLevel = 1;
constexpr int kDeflateStrategy = Z_RLE;

// Input bytes per independently compressed piece of a page's stream.
constexpr uint32_t kPieceBytes = 2 << 20;

// Rasters from this size on are compressed and decompressed by worker threads.
constexpr uint64_t kParallelBytes = 1 << 20;

// Worker threads worth starting for the page codecs: one per processor, bounded so that
// the strips and pieces in flight stay small beside a 32-bit address space.
unsigned CodecWorkerCount();

// Bytes of a stream made on demand by the workers that compress them: each strip asks
// for its own stretch, so the caller hands out work without touching the bytes.
class StreamSource {
 public:
  virtual ~StreamSource() = default;
  // Fills `out` with the `size` bytes from `offset` of the stream on. Called from several
  // threads at once.
  virtual int Fill(uint64_t offset, unsigned char* out, size_t size) const = 0;
};

// Takes a stream's bytes as the workers decompress them, each stretch on the worker
// that decompressed it.
class StreamSink {
 public:
  virtual ~StreamSink() = default;
  // Takes the `size` bytes from `offset` of the stream on; `scratch` is the calling
  // worker's to use. Called from several threads at once.
  virtual int Put(uint64_t offset, const unsigned char* data, size_t size,
                  std::vector<unsigned char>* scratch) const = 0;
};

// Compresses bytes into `file` from `offset` on, as one zlib stream. Input is cut into
// strips, several to a piece, that worker threads compress while the caller goes on
// filling the next ones; each strip is compressed on its own and ends on a byte
// boundary, so the strips written in order form the pieces and the stream. One
// Deflater serves stream after stream, keeping its buffers.
class Deflater {
 public:
  // `workers` (not owned) must outlive the Deflater, or be stopped before it goes.
  explicit Deflater(TaskThreads* workers) : workers_(workers) {}
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
  ~Deflater() { Drain(); }

  // `expected` is about how many bytes will come; small inputs need no workers.
  int Begin(HANDLE file, uint64_t offset, uint64_t expected);
  int Write(const void* data, size_t size);
  // Writes `size` bytes that `source` makes, strip by strip on the workers that compress
  // them. `source` must stay until End, or until the Deflater's next Begin.
  int WriteFrom(const StreamSource& source, uint64_t size);
  // Ends the stream and writes after it the piece index (offsets of the pieces in the
  // stream, 8 bytes each) when there are several pieces; *length counts both, and
  // *indexBytes the index alone (0 when none).
  int End(uint64_t* length, uint32_t* indexBytes);

  struct Strip : Task {
    ~Strip() override;
    void Run() override;

    std::vector<unsigned char> in, out;
    // When set, `in` is made by the source first: `sourceBytes` from `sourceAt` on.
    const StreamSource* source = nullptr;
    uint64_t sourceAt = 0;
    size_t sourceBytes = 0;
    bool last = false;
    uLong adler = 1;
    int result = 0;
    z_stream z{};  // kept from strip to strip, and reset
    bool zReady = false;
    bool busy = false;  // handed out, not yet written
  };

 private:
  void Post(Strip& strip);
  int Submit();
  int Collect(Strip& strip);
  int MakeFrom(const StreamSource& source, uint64_t size);
  // Waits for strips still handed out by a stream that ended in a failure.
  void Drain();

  TaskThreads* workers_;  // not owned
  bool parallel_ = false;  // this stream's strips go to the workers
  HANDLE file_ = INVALID_HANDLE_VALUE;  // not owned
  uint64_t start_ = 0, pos_ = 0;
  uLong adler_ = 1;
  // A strip's zlib state points back at it, so strips stay where they were made.
  std::vector<std::unique_ptr<Strip>> strips_;
  size_t ring_ = 0;      // strips in use for this stream
  size_t filling_ = 0;   // the strip being filled; strips are used round the ring
  uint64_t written_ = 0;  // strips written so far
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
// deflate data that worker threads inflate ahead of the reader, checked against the
// stream's checksum at the end. Same use as Inflater; one PieceInflater serves stream
// after stream, keeping its buffers.
class PieceInflater {
 public:
  // `workers` (not owned) must outlive the PieceInflater, or be stopped before it goes.
  explicit PieceInflater(TaskThreads* workers) : workers_(workers) {}
  PieceInflater(const PieceInflater&) = delete;
  PieceInflater& operator=(const PieceInflater&) = delete;
  ~PieceInflater() { Drain(); }

  // The stream of `streamLength` bytes at `offset`, its index of `indexBytes` right
  // after it, for `rawBytes` bytes of output. With a `sink` (which must stay until
  // ReadAll returns, or until the next Begin) the output goes there instead of to Read.
  int Begin(HANDLE file, uint64_t offset, uint64_t streamLength, uint32_t indexBytes,
            uint64_t rawBytes, const StreamSink* sink = nullptr);
  int Read(void* data, size_t size);
  int End();
  // Hands the whole output to the sink given to Begin, then checks the end as End does.
  // Nothing reaches the sink before ReadAll.
  int ReadAll();
  // Forgets a stream begun with a sink without reading it.
  void Abandon() { sink_ = nullptr; }

  struct Piece : Task {
    void Run() override;

    uint64_t from = 0, to = 0;  // compressed bytes, offsets in the file
    size_t rawSize = 0;
    bool last = false;
    std::vector<unsigned char> in, out;
    uLong adler = 1;
    int result = 0;
    HANDLE file = INVALID_HANDLE_VALUE;  // not owned
    const StreamSink* sink = nullptr;    // not owned; takes `out` at `rawAt` when set
    uint64_t rawAt = 0;
    bool busy = false;  // handed out, not yet waited for
  };

 private:
  void Post(size_t k);
  int Arrive();
  // Waits for pieces still being decoded for a stream that was not read to its end.
  void Drain();

  TaskThreads* workers_;  // not owned
  HANDLE file_ = INVALID_HANDLE_VALUE;  // not owned
  const StreamSink* sink_ = nullptr;    // not owned
  uint64_t streamEnd_ = 0;
  std::vector<uint64_t> starts_;  // file offsets of the pieces
  // Piece k is decoded in slot k % ring_, up to that many ahead of the reader.
  std::vector<std::unique_ptr<Piece>> slots_;
  size_t ring_ = 0;
  size_t posted_ = 0;   // pieces handed out so far
  size_t current_ = 0;  // the piece being read
  bool arrived_ = false;  // the current piece has been decoded and checked
  size_t used_ = 0;     // bytes of it read
  uint64_t rawBytes_ = 0, rawLeft_ = 0;
  uLong adler_ = 1;
};

}  // namespace xdw
