// The paper-size table and the lookup that walks it.
#include "PaperSize.h"

const PaperSize PaperSizeTable[] = {
    {0, 84100, 237800},  // 841 x 2378 mm
    {1, 237800, 84100},
    {2, 84100, 118900},  // A0
    {3, 118900, 84100},
    {4, 59400, 84100},  // A1
    {5, 84100, 59400},
    {6, 42000, 59400},  // A2
    {7, 59400, 42000},
    {8, 29700, 42000},  // A3
    {9, 42000, 29700},
    {10, 21000, 29700},  // A4
    {11, 29700, 21000},
    {12, 14800, 21000},  // A5
    {13, 21000, 14800},
    {14, 25700, 36400},  // B4 (JIS)
    {15, 36400, 25700},
    {16, 18200, 25700},  // B5 (JIS)
    {17, 25700, 18200},
    {18, 10000, 14800},  // postcard
    {19, 14800, 10000},
    {20, 21600, 27900},  // Letter
    {21, 27900, 21600},
    {22, 21600, 35600},  // Legal
    {23, 35600, 21600},
    {kPaperNone, 0, 0},
};

namespace {

bool Within(int value, int nominal) {
  return nominal - kPaperTolerance <= value && value <= nominal + kPaperTolerance;
}

}  // namespace

int dwGetPaperSizeCode(int width, int height) {
  for (const PaperSize* row = PaperSizeTable; row->code != kPaperNone; ++row) {
    if (Within(width, row->width) && Within(height, row->height)) return row->code;
  }
  return kPaperNone;
}
