// Ink written in pieces joined into strokes: which pieces meet, in what order and direction.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "penlore/english/EnRestroke.h"

namespace penlore::english {
namespace {

using Strokes = std::vector<std::vector<EnPoint>>;

// Every stroke, the last one too, is closed by a pen-up, the form in which the functions under
// test get their ink.
std::vector<EnPoint> Flatten(const Strokes& strokes) {
  std::vector<EnPoint> out;
  for (const auto& s : strokes) {
    out.insert(out.end(), s.begin(), s.end());
    out.push_back(EnPoint{-1, 1, 0});
  }
  return out;
}

// The reverse of Flatten, except that empty strokes are lost: a pen-up at the start or a second
// one in a row leaves no trace. Tests that care about those look at the points themselves.
Strokes Split(const std::vector<EnPoint>& pts) {
  // One open stroke is there from the start, so back() is valid for the first point. If nothing
  // follows the last pen-up it is still empty and is removed at the end.
  Strokes out(1);
  for (const EnPoint& p : pts) {
    if (!p.penDown) {
      if (!out.back().empty()) out.emplace_back();
    } else {
      out.back().push_back(p);
    }
  }
  if (out.back().empty()) out.pop_back();
  return out;
}

// Writes strokes as text such as "[ 0,0 0,100 ]", so that a failed comparison shows both inks.
// Order and direction of the points count, pen-ups do not appear.
std::string Text(const Strokes& strokes) {
  std::string out;
  for (const auto& s : strokes) {
    out += "[";
    for (const EnPoint& p : s) out += " " + std::to_string(p.x) + "," + std::to_string(p.y);
    out += " ]";
  }
  return out;
}

TEST(EnRestroke, PiecesThatMeetBecomeOneStrokeRunningDown) {
  // Heights of about 100 units: ends within 6 meet. y grows upward.
  // A line carried on round a corner into a stem drawn upward, and a piece above the stem.
  const Strokes corner = {{{0, 50, 1}, {60, 50, 1}, {60, 100, 1}}, {{61, 103, 1}, {61, 140, 1}}};
  // In the stem case the ends 0,50 and 1,52 are about 2 apart and meet. In the case of three
  // pieces at one place, 1,60 is 1 away from 0,60 and 0,64 is 4 away, yet the second is taken
  // because it carries on the stem.
  const struct {
    const char* name;
    // When set, strokes are also cut where they turn sharply. The line and stem turn by 90 degrees
    // at 60,50 and come apart, with that point in both. The turn at 0,60 is about 80 degrees, so
    // the pieces join again and the point appears once.
    bool atCorners;
    Strokes in;
    Strokes out;  // empty: the ink reads as it stands
  } cases[] = {
      {"a single stroke", false, {{{0, 0, 1}, {0, 100, 1}}}, {}},
      {"strokes apart", false, {{{0, 0, 1}, {0, 100, 1}}, {{50, 0, 1}, {50, 100, 1}}}, {}},
      {"a stem drawn up in two pieces, the lower first",
       false,
       {{{0, 0, 1}, {0, 50, 1}}, {{1, 52, 1}, {2, 100, 1}}},
       {{{2, 100, 1}, {1, 52, 1}, {0, 50, 1}, {0, 0, 1}}}},
      {"a piece that ends where the first ends is turned round",
       false,
       {{{0, 100, 1}, {0, 50, 1}}, {{40, 0, 1}, {3, 48, 1}}},
       {{{0, 100, 1}, {0, 50, 1}, {3, 48, 1}, {40, 0, 1}}}},
      {"a piece ending where the first starts goes before it",
       false,
       {{{0, 50, 1}, {0, 0, 1}}, {{0, 100, 1}, {0, 53, 1}}},
       {{{0, 100, 1}, {0, 53, 1}, {0, 50, 1}, {0, 0, 1}}}},
      {"a bar drawn leftward beside joined pieces runs rightward",
       false,
       {{{0, 0, 1}, {0, 100, 1}}, {{0, 103, 1}, {30, 103, 1}}, {{90, 50, 1}, {60, 50, 1}}},
       {{{30, 103, 1}, {0, 103, 1}, {0, 100, 1}, {0, 0, 1}}, {{60, 50, 1}, {90, 50, 1}}}},
      {"at a meeting of pieces the pen goes straight on rather than to the nearest",
       false,
       {{{0, 0, 1}, {0, 60, 1}}, {{1, 60, 1}, {40, 60, 1}}, {{0, 64, 1}, {0, 100, 1}}},
       {{{0, 100, 1}, {0, 64, 1}, {0, 60, 1}, {0, 0, 1}}, {{1, 60, 1}, {40, 60, 1}}}},
      {"the piece meeting the stem carries it on",
       false,
       corner,
       {{{61, 140, 1}, {61, 103, 1}, {60, 100, 1}, {60, 50, 1}, {0, 50, 1}}}},
      {"cut at the corner, the line and the stem come apart",
       true,
       corner,
       {{{0, 50, 1}, {60, 50, 1}}, {{61, 140, 1}, {61, 103, 1}, {60, 100, 1}, {60, 50, 1}}}},
      {"pieces cut at a corner of less than a right angle join again, the corner once",
       true,
       {{{0, 0, 1}, {0, 60, 1}, {49, 69, 1}}, {{200, 0, 1}, {200, 10, 1}}},
       {{{49, 69, 1}, {0, 60, 1}, {0, 0, 1}}, {{200, 10, 1}, {200, 0, 1}}}},
      {"a bowl drawn clockwise in two pieces runs anticlockwise",
       false,
       {{{0, 50, 1}, {50, 100, 1}, {100, 50, 1}}, {{100, 50, 1}, {50, 0, 1}, {5, 45, 1}}},
       {{{5, 45, 1}, {50, 0, 1}, {100, 50, 1}, {50, 100, 1}, {0, 50, 1}}}},
  };
  // Strokes that merely stand apart are left alone even when drawn upward. Once the ink is
  // changed, strokes that met nothing are turned as well, as the leftward bar at 90,50 shows.
  for (const auto& c : cases) {
    std::vector<EnPoint> in = Flatten(c.in);
    in.insert(in.begin(), EnPoint{-1, 1, 0});  // a leading pen-up is no stroke
    // Starts with a stray point, so a call that appends to the output or leaves it untouched is
    // caught.
    std::vector<EnPoint> out = {EnPoint{7, 7, 1}};
    const bool restroked = RestrokeInk(in.data(), static_cast<int>(in.size()), c.atCorners, &out);
    EXPECT_EQ(restroked, !c.out.empty()) << c.name;
    // A false result comes with an empty output, so the caller has to go on with the ink it passed
    // in.
    if (c.out.empty()) {
      EXPECT_TRUE(out.empty()) << c.name;
      continue;
    }
    ASSERT_FALSE(out.empty()) << c.name;
    // Split accepts a last stroke without a pen-up, so the closing one needs this check of its
    // own.
    EXPECT_FALSE(out.back().penDown) << c.name << ": every stroke ends with a pen-up";
    EXPECT_EQ(Text(Split(out)), Text(c.out)) << c.name;
  }
}

TEST(EnRestroke, ALeadInIntoTheFirstLetterIsLeftOut) {
  // y grows upward; the writing is 100 high (a stem from 100 down to 0 beside the first stroke).
  const std::vector<EnPoint> stem = {{200, 100, 1}, {200, 0, 1}};
  // In the first case the pen climbs from 0,0 to 25,50, half the height, and turns down there.
  // What is kept begins with the turning point itself. The others each fail in one respect: the
  // bar rises 2 over a width of 40, the high sweep starts at 60, the long one climbs all 100, and
  // the last never turns.
  const struct {
    const char* name;
    std::vector<EnPoint> first;  // the first stroke
    std::vector<EnPoint> kept;   // what is left of it; empty: no lead-in
  } cases[] = {
      {"a sweep up from the baseline into a stem drawn down",
       {{0, 0, 1}, {15, 30, 1}, {25, 50, 1}, {25, 30, 1}, {25, 0, 1}},
       {{25, 50, 1}, {25, 30, 1}, {25, 0, 1}}},
      {"a bar drawn flat into the letter", {{0, 50, 1}, {40, 52, 1}, {20, 80, 1}, {0, 60, 1}}, {}},
      {"a sweep from high up", {{0, 60, 1}, {20, 90, 1}, {30, 100, 1}, {30, 60, 1}}, {}},
      {"a rise longer than most of the writing's height",
       {{0, 0, 1}, {40, 80, 1}, {50, 100, 1}, {50, 60, 1}},
       {}},
      {"a stroke without a corner", {{0, 0, 1}, {20, 40, 1}, {30, 60, 1}}, {}},
  };
  for (const auto& c : cases) {
    // The leading pen-up shows that the first stroke is found by its pen-down points and not by
    // its position in the ink.
    std::vector<EnPoint> in = {EnPoint{-1, 1, 0}};
    in.insert(in.end(), c.first.begin(), c.first.end());
    in.push_back(EnPoint{-1, 1, 0});
    in.insert(in.end(), stem.begin(), stem.end());
    in.push_back(EnPoint{-1, 1, 0});
    std::vector<EnPoint> out = {EnPoint{7, 7, 1}};
    const bool trimmed = TrimLeadIn(in.data(), static_cast<int>(in.size()), &out);
    EXPECT_EQ(trimmed, !c.kept.empty()) << c.name;
    if (c.kept.empty()) {
      EXPECT_TRUE(out.empty()) << c.name;
      continue;
    }
    // The stem must come through unchanged, since only the first stroke of the writing may lose
    // points.
    EXPECT_EQ(Text(Split(out)), Text({c.kept, stem})) << c.name;
    // Split drops leading pen-ups, so the comparison above cannot tell whether this one was kept.
    EXPECT_FALSE(out.front().penDown) << c.name << ": the pen-ups before the writing stay";
  }
}

}  // namespace
}  // namespace penlore::english
