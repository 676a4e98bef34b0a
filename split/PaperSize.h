// Paper-size classification of a page from its width and height.
#pragma once

// One row of the paper-size table; sizes in hundredths of a millimetre.
struct PaperSize {
  int code;
  int width;
  int height;
};

constexpr int kPaperA3Portrait = 8;
constexpr int kPaperA3Landscape = 9;
constexpr int kPaperNone = 24;  // the terminator row's code: no listed size

// Tolerance on each edge, bounds included: 10 mm.
constexpr int kPaperTolerance = 1000;

// 24 rows in code order, then the terminator row (code kPaperNone, 0 x 0).
// The order decides ties: A4 comes before the overlapping Letter rows.
extern const PaperSize PaperSizeTable[];

// The code of the first row within the tolerance of width and height, or kPaperNone.
// Width is compared only with a row's width and height only with its height, so a
// page is never matched against the size turned through 90 degrees.
int dwGetPaperSizeCode(int width, int height);
