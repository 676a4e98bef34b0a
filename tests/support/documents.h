// The tests' kit for documents: made through the document API or the document tool,
// read back through either, and the document API's call journal and fault injection.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "testkit.h"

namespace testkit {

// Runs the document tool with `arguments` (in the system code page), without the
// document API's test settings, so that the tool neither journals nor fails.
int RunDocumentTool(const std::string& arguments, std::string* out = nullptr,
                    std::string* err = nullptr);

// The one way the tests make a document: with the document tool, from page descriptions
// such as "A3L@100" or "A4P@100:colour"; no pages makes an empty document through the
// API. Fails the test on error.
void MakeDocumentThroughTool(const std::string& path, const std::vector<std::string>& pages);

// A page as the document tool reports it.
struct PageFacts {
  int width = 0;
  int height = 0;
  int resolution = 0;
  int compression = 0;
  int colour = 0;
  bool operator==(const PageFacts& o) const {
    return width == o.width && height == o.height && resolution == o.resolution &&
           compression == o.compression && colour == o.colour;
  }
};
void PrintTo(const PageFacts& p, std::ostream* os);

// The one way the tests read a document: the pages of the document tool's JSON summary;
// false when the tool cannot read it.
bool ReadPagesThroughTool(const std::string& path, std::vector<PageFacts>* pages,
                          std::string* errors = nullptr);
// The pages of a document that must be readable; fails the test otherwise.
std::vector<PageFacts> PagesThroughTool(const std::string& path);

// A page filled with the pattern of xdwapi_pattern.h, in which every pixel tells where it
// came from.
struct PageSpec {
  int width, height;  // hundredths of a millimetre
  int dpi = 100;
  bool colour = false;
  int compression = 1;
  int seed = 0;  // makes pages of one document tell apart
};

// Pixels across `length` hundredths of a millimetre at `dpi`, rounded.
uint32_t Pixels(int length, int dpi);

// The document tool's description of a patterned page ("WxH@DPI[:colour]+cN+pSEED").
std::string PageDescription(const PageSpec& page);
// Makes a document of patterned pages with the document tool; fails the test on error.
void MakePatternedDocument(const std::string& path, const std::vector<PageSpec>& pages);

// A page's paper size in hundredths of a millimetre.
struct PageSize {
  int width;
  int height;
  bool operator==(const PageSize& o) const { return width == o.width && height == o.height; }
};
void PrintTo(const PageSize& p, std::ostream* os);

// The paper sizes of a document's pages, read through the document tool; empty when it
// cannot be read.
std::vector<PageSize> PageSizesThroughTool(const std::string& path);

// One journal line of the document API: call name, key=value fields, result.
struct Call {
  std::string name;
  std::map<std::string, std::string> fields;
  int result = 0;
  int Int(const std::string& key) const;
};

// Journals the document API's calls of this process while it lives; an inner journal
// takes over until it ends.
class Journal {
 public:
  Journal();
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;
  std::vector<Call> Calls() const;
  // The calls' names, in order.
  std::vector<std::string> Names() const;
  int Count(const std::string& name) const;

 private:
  std::string path_;
  std::string previous_;
};

// Injects document API faults ("XDW_DeletePage#1=-7;...") for the object's life; the
// calls are numbered from 1 again from its construction. No entries clears the table.
class Faults {
 public:
  explicit Faults(const std::string& entries);
  ~Faults();
  Faults(const Faults&) = delete;
  Faults& operator=(const Faults&) = delete;
};

// Holds a chosen document API call, in this process or in a child started while the
// hold lives, until the test releases it: the call waits at its start and then runs
// normally. Released at the latest when the object goes, so a failed test never leaves
// a call waiting.
class Hold {
 public:
  Hold();
  ~Hold();
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

  // The fault entry that holds call `number` of `call` (numbered from 1 since the
  // numbering last restarted), for testkit::Faults or XDWAPI_FAULTS.
  std::string Entry(const std::string& call, int number) const;
  // Waits, serving this thread's messages, until the call has reached the hold.
  bool WaitUntilHeld(DWORD timeoutMs = 15000) const;
  // The same, giving up at once, with a line on standard error, when `source` (the
  // thread or process that would make the call; not owned) ends first.
  bool WaitUntilHeld(HANDLE source, DWORD timeoutMs = 15000) const;
  bool held() const;
  void Release();

 private:
  struct Events;  // the hold's two named events, owned
  std::string name_;
  std::unique_ptr<Events> events_;
};

}  // namespace testkit
