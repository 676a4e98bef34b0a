// Paper-size classification: every listed size, the tolerance bounds, the A4/Letter tie.
#include <gtest/gtest.h>

#include <climits>

#include "PaperSize.h"

namespace {

// Passes width and height pairs to dwGetPaperSizeCode and compares the code it answers. The two
// tests share this type but not its unit: the nominal table is in millimetres and is multiplied by
// 100 for the call, while the second table is already in hundredths of a millimetre. A size that
// matches nothing gets 24.
struct SizeCase {
  const char* what;
  int width;
  int height;
  int code;
};

// Nominal sizes written from the paper names, in millimetres, one per listed code.
const SizeCase kNominalSizes[] = {
    {"841x2378", 841, 2378, 0}, {"2378x841", 2378, 841, 1},
    {"A0P", 841, 1189, 2},      {"A0L", 1189, 841, 3},
    {"A1P", 594, 841, 4},       {"A1L", 841, 594, 5},
    {"A2P", 420, 594, 6},       {"A2L", 594, 420, 7},
    {"A3P", 297, 420, 8},       {"A3L", 420, 297, 9},
    {"A4P", 210, 297, 10},      {"A4L", 297, 210, 11},
    {"A5P", 148, 210, 12},      {"A5L", 210, 148, 13},
    {"B4P", 257, 364, 14},      {"B4L", 364, 257, 15},
    {"B5P", 182, 257, 16},      {"B5L", 257, 182, 17},
    {"postcardP", 100, 148, 18}, {"postcardL", 148, 100, 19},
    {"LetterP", 216, 279, 20},  {"LetterL", 279, 216, 21},
    {"LegalP", 216, 356, 22},   {"LegalL", 356, 216, 23},
};

// A4 portrait, 210 x 297, goes in as 21000 x 29700 and must answer 10.
TEST(PaperSize, EveryListedSizeHasItsCode) {
  for (const SizeCase& c : kNominalSizes) {
    EXPECT_EQ(c.code, dwGetPaperSizeCode(c.width * 100, c.height * 100)) << c.what;
  }
}

// The A3 rows put the tolerance at 1000 on either side, bounds included: 28700 still matches a
// width of 29700, and 28699 does not. In the portrait tie, 28800 is 900 below A4's height and 900
// above Letter's, and 21000 is 600 below Letter's width, so both sizes are within reach.
TEST(PaperSize, BoundsTiesAndUnlistedSizes) {
  const SizeCase cases[] = {
      {"A3 portrait, lower bounds included", 28700, 41000, 8},
      {"A3 portrait, upper bounds included", 30700, 43000, 8},
      {"A3 landscape, lower bounds included", 41000, 28700, 9},
      {"A3 landscape, upper bounds included", 43000, 30700, 9},
      {"just under the A3 width", 28699, 42000, 24},
      {"just over the A3 height", 29700, 43001, 24},
      {"just over the A3 landscape width", 43001, 29700, 24},
      {"A4 and Letter portrait both match: A4 wins", 21000, 28800, 10},
      {"A4 and Letter landscape both match: A4 wins", 28800, 21000, 11},
      {"Letter portrait itself", 21600, 27900, 20},
      {"Letter landscape itself", 27900, 21600, 21},
      {"A3 portrait turned but not landscape-sized", 29700, 29700, 24},
      {"zero", 0, 0, 24},
      {"negative", -29700, -42000, 24},
      {"small square", 2000, 2000, 24},
      {"extreme values", INT_MAX, INT_MIN, 24},
  };
  for (const SizeCase& c : cases) {
    EXPECT_EQ(c.code, dwGetPaperSizeCode(c.width, c.height))
        << c.what << ": " << c.width << " x " << c.height;
  }
}

}  // namespace
