// Lines of joined writing parted by their baselines.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "penlore/english/EnLines.h"

namespace penlore::english {
namespace {

constexpr double kPi = 3.14159265358979323846;
// Pushed after each stroke as an ink entry of its own, so it takes an index and counts in
// ink.size(). The line starts and breaks below are positions in that whole sequence.
const HwrPoint kUp{-1, -1};

// A joined word as one stroke: arches over an x-height band of h pixels on baseline y (y down),
// every third arch an ascender loop and every fifth a descender, `letters` arches wide.
void JoinedWord(std::vector<HwrPoint>* ink, int x, int y, int h, int letters) {
  // Twelve samples an arch and one more to close the last, so a word adds letters * 12 + 2 entries
  // with its pen-up: 86 for 7 arches. The extra sample has t = 0 and lands on the baseline at x +
  // letters * h.
  for (int k = 0; k <= letters * 12; ++k) {
    const int letter = k / 12;
    const double t = (k % 12) / 12.0;
    // Zero at both ends of the arch and h in the middle, so neighbouring arches meet on the
    // baseline and the word stays one unbroken stroke. With h = 30 and y = 100 the top is at 70.
    double up = h * 0.5 * (1 - std::cos(2 * kPi * t));
    // Arches 1, 4, 7 and so on reach 1.75 * 30 = 52.5 above the baseline.
    if (letter % 3 == 1) up *= 1.75;
    // Replaces the height instead of scaling it, so an arch that meets both conditions, such as
    // 13, is a descender. Arches 3 and 8 dip 22.5 below the baseline for h = 30 and still begin
    // and end on it.
    if (letter % 5 == 3) up = -0.75 * h * std::sin(kPi * t);
    ink->push_back({static_cast<int16_t>(x + letter * h + t * h), static_cast<int16_t>(y - up)});
  }
  ink->push_back(kUp);
}

// A printed letter: a stem and a bowl, two strokes.
void PrintedLetter(std::vector<HwrPoint>* ink, int x, int y, int h) {
  // The stem runs down from y - h to the baseline in 9 points.
  for (int k = 0; k <= 8; ++k)
    ink->push_back({static_cast<int16_t>(x), static_cast<int16_t>(y - h + k * h / 8)});
  ink->push_back(kUp);
  // An ellipse centred at half height, its thirteenth point closing the ring. With both pen-ups a
  // letter takes 9 + 1 + 13 + 1 = 24 entries.
  for (int k = 0; k <= 12; ++k) {
    const double a = 2 * kPi * k / 12;
    ink->push_back({static_cast<int16_t>(x + h / 2 + h / 3 * std::cos(a)),
                    static_cast<int16_t>(y - h / 2 + h / 2 * std::sin(a))});
  }
  ink->push_back(kUp);
}

// A mark takes three entries: two points one pixel apart and the pen-up.
void Dot(std::vector<HwrPoint>* ink, int x, int y) {
  ink->push_back({static_cast<int16_t>(x), static_cast<int16_t>(y)});
  ink->push_back({static_cast<int16_t>(x + 1), static_cast<int16_t>(y)});
  ink->push_back(kUp);
}

// One layout with the line starts it must give. An empty `starts` means that the whole ink is one
// line.
struct Writing {
  const char* what;
  std::vector<HwrPoint> ink;
  std::vector<int32_t> starts;  // the first points of the lines after the first
};

std::vector<Writing> Writings() {
  std::vector<Writing> out;
  const int h = 30;
  {
    Writing w{"two joined lines 2.6 x-heights apart", {}, {}};
    JoinedWord(&w.ink, 20, 100, h, 7);
    JoinedWord(&w.ink, 260, 100, h, 5);
    // Taken before the new line is drawn, so it is the index of that line's first point: 86
    // entries of the first word and 62 of the second give 148. The second word on the same
    // baseline must add no start.
    w.starts.push_back(static_cast<int32_t>(w.ink.size()));
    JoinedWord(&w.ink, 25, 100 + 78, h, 8);
    out.push_back(w);
  }
  {
    Writing w{"three joined lines, dots written after each", {}, {}};
    for (int line = 0; line < 3; ++line) {
      if (line > 0) w.starts.push_back(static_cast<int32_t>(w.ink.size()));
      // Each pass adds 110 entries for the word and 3 for its dot, so the expected starts are 113
      // and 226.
      JoinedWord(&w.ink, 20, 100 + line * 90, h, 9);
      // The dot is 40 above its own baseline, over the arch tops at 30, and back near the left
      // edge. The pen goes up and left for it and then down again to the next word, yet only the
      // word may start a line.
      Dot(&w.ink, 60, 100 + line * 90 - 40);
    }
    out.push_back(w);
  }
  {
    Writing w{"one joined line with descenders, dots and a second word", {}, {}};
    JoinedWord(&w.ink, 20, 100, h, 9);
    Dot(&w.ink, 50, 60);
    // The first word ends at x = 20 + 9 * 30 = 290, so this one stands to its right. Its baseline
    // is 4 pixels lower, which must pass as unevenness of the hand.
    JoinedWord(&w.ink, 320, 104, h, 4);
    Dot(&w.ink, 340, 62);
    out.push_back(w);
  }
  {
    Writing w{"printed lines 3 x-heights apart", {}, {}};
    for (int k = 0; k < 6; ++k) PrintedLetter(&w.ink, 20 + k * 40, 100, h);
    // Six letters of 24 entries put the start at 144. Many short strokes have to share a baseline
    // here, where the joined cases have one long stroke.
    w.starts.push_back(static_cast<int32_t>(w.ink.size()));
    for (int k = 0; k < 4; ++k) PrintedLetter(&w.ink, 20 + k * 40, 190, h);
    out.push_back(w);
  }
  {
    Writing w{"a lower word further right is the same line", {}, {}};
    JoinedWord(&w.ink, 20, 100, h, 5);
    // The baseline falls 80 pixels, more than the 78 that part the lines in the first case. The
    // first word ends at x = 170 and this one starts at 200, so the pen never goes back left and
    // no line is expected.
    JoinedWord(&w.ink, 200, 180, h, 5);
    out.push_back(w);
  }
  return out;
}

TEST(EnLines, LinesStartWhereTheBaselineDrops) {
  for (const Writing& w : Writings()) {
    SCOPED_TRACE(w.what);
    int32_t starts[8];
    // The range is given by its first and last index, both included, hence the size less one. The
    // final argument is the room in `starts`.
    const int n =
        BaselineLineStarts(w.ink.data(), 0, static_cast<int>(w.ink.size()) - 1, starts, 8);
    // Building the vector from the n values returned checks their count, order and positions at
    // once.
    EXPECT_EQ(std::vector<int32_t>(starts, starts + n), w.starts);
  }
}

TEST(EnLines, BreaksAreAddedInOrderBesideTheSeparationsOwn) {
  // Two joined lines close together, then a third the separation already found.
  std::vector<HwrPoint> ink;
  JoinedWord(&ink, 20, 100, 30, 7);
  // Each word takes 86 entries, so `second` is 86 and `third` is 172.
  const int second = static_cast<int>(ink.size());
  JoinedWord(&ink, 25, 180, 30, 7);
  const int third = static_cast<int>(ink.size());
  JoinedWord(&ink, 25, 400, 30, 7);
  const int fields = 14;
  // The breaks lie flat in records of `fields` integers, with room for four. Field 0 of a record
  // is the last entry of the line before, its pen-up, and field 1 is the first point of the next
  // line.
  std::vector<int32_t> breaks(static_cast<size_t>(fields) * 4, 0);
  breaks[0] = third - 1;
  breaks[1] = third;
  breaks[2] = 77;  // another field of the separation's record stays
  // One break goes in and two come out. The one found at 86 belongs before the one given at 172,
  // so the given record has to move up by a whole record of 14 fields.
  const int n =
      SplitJoinedLines(ink.data(), static_cast<int>(ink.size()), 1, breaks.data(), fields, 4);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(breaks[0], second - 1);
  EXPECT_EQ(breaks[1], second);
  EXPECT_EQ(breaks[fields], third - 1);
  EXPECT_EQ(breaks[fields + 1], third);
  // The 77 must travel with its record; moving just the first two fields would lose it.
  EXPECT_EQ(breaks[fields + 2], 77);

  // No room for more breaks, or nothing to read: the separation's own stand.
  std::vector<int32_t> full(static_cast<size_t>(fields), 0);
  full[0] = third - 1;
  full[1] = third;
  EXPECT_EQ(SplitJoinedLines(ink.data(), static_cast<int>(ink.size()), 1, full.data(), fields, 1),
            1);
  EXPECT_EQ(full[1], third);
  EXPECT_EQ(SplitJoinedLines(nullptr, 0, 0, full.data(), fields, 1), 0);
  int32_t starts[2];
  // The first index is past the last, so the range is empty and no start is reported.
  EXPECT_EQ(BaselineLineStarts(ink.data(), 5, 2, starts, 2), 0);
}

TEST(EnLines, ALineOfNothingButMarksGoesWithItsNeighbour) {
  // A hand that dots and crosses each line after writing it moves up and back left, which the
  // separation may take for a new line; joined lines 3 x-heights apart, h = 30.
  const int fields = 14;
  struct Case {
    const char* what;
    std::vector<HwrPoint> ink;
    // `given` becomes the input records and `want` is what must be left of them. The first line
    // begins at entry 0 and is listed in neither.
    std::vector<int32_t> given;  // the first points of the lines the separation found
    std::vector<int32_t> want;
  };
  std::vector<Case> cases;
  {
    Case c{"the marks of the second line, written after it", {}, {}, {}};
    JoinedWord(&c.ink, 20, 100, 30, 8);
    c.want.push_back(static_cast<int32_t>(c.ink.size()));
    JoinedWord(&c.ink, 25, 190, 30, 8);
    // The word takes 98 entries, so the breaks given are 98 and 196. The second has only the dots
    // behind it and must go.
    c.given = {c.want[0], static_cast<int32_t>(c.ink.size())};
    // The dots at 150 and 152 are 50 below the first baseline and 40 above the second, so they go
    // with the second line.
    Dot(&c.ink, 60, 150);
    Dot(&c.ink, 150, 152);
    cases.push_back(c);
  }
  {
    Case c{"the marks of the first line, written after it", {}, {}, {}};
    JoinedWord(&c.ink, 20, 100, 30, 8);
    c.given.push_back(static_cast<int32_t>(c.ink.size()));
    Dot(&c.ink, 60, 60);
    Dot(&c.ink, 150, 62);
    c.want.push_back(static_cast<int32_t>(c.ink.size()));
    // Breaks at 98 and 104 enclose the two dots. The one at 98 must go, which returns the dots to
    // the word before them, while the one at 104 stays.
    c.given.push_back(c.want[0]);
    JoinedWord(&c.ink, 25, 190, 30, 8);
    cases.push_back(c);
  }
  {
    Case c{"marks written before the line they go with", {}, {}, {}};
    Dot(&c.ink, 60, 60);
    // The line of marks comes first here, so it has no line before it to join. Its break at 3 must
    // go and no break is left.
    c.given.push_back(static_cast<int32_t>(c.ink.size()));
    JoinedWord(&c.ink, 20, 100, 30, 8);
    cases.push_back(c);
  }
  {
    Case c{"two lines of words stay two", {}, {}, {}};
    JoinedWord(&c.ink, 20, 100, 30, 8);
    c.want.push_back(static_cast<int32_t>(c.ink.size()));
    c.given = c.want;
    JoinedWord(&c.ink, 25, 400, 30, 3);
    // The second line also ends with a mark, but it holds a word as well, so its break has to
    // stay.
    Dot(&c.ink, 40, 360);
    cases.push_back(c);
  }
  {
    Case c{"rows of quick two-point strokes stay rows", {}, {}, {}};
    for (int row = 0; row < 3; ++row) {
      if (row > 0) c.want.push_back(static_cast<int32_t>(c.ink.size()));
      for (int k = 0; k < 3; ++k) {
        const int16_t x = static_cast<int16_t>(20 + 60 * k),
                      y = static_cast<int16_t>(30 + 250 * row);
        c.ink.push_back({x, y});
        // These strokes have two points, as a dot has, but span 30 by 40 pixels instead of one. A
        // test by number of points alone would take each row for marks and drop the breaks at 9
        // and 18.
        c.ink.push_back({static_cast<int16_t>(x + 30), static_cast<int16_t>(y + 40)});
        c.ink.push_back(kUp);
      }
    }
    c.given = c.want;
    cases.push_back(c);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<int32_t> breaks(static_cast<size_t>(fields) * 4, 0);
    for (size_t k = 0; k < c.given.size(); ++k) {
      breaks[fields * k] = c.given[k] - 1;
      breaks[fields * k + 1] = c.given[k];
    }
    const int n = SplitJoinedLines(c.ink.data(), static_cast<int>(c.ink.size()),
                                   static_cast<int>(c.given.size()), breaks.data(), fields, 4);
    std::vector<int32_t> starts;
    for (int k = 0; k < n; ++k) {
      // Whether a break was kept or moved, its two fields must still name neighbouring entries, so
      // that no ink falls between two lines.
      EXPECT_EQ(breaks[fields * k], breaks[fields * k + 1] - 1);
      starts.push_back(breaks[fields * k + 1]);
    }
    EXPECT_EQ(starts, c.want);
  }
}

}  // namespace
}  // namespace penlore::english
