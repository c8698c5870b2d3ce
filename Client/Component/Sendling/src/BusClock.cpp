#include "BusClock.h"

#include "platform/clock.h"

namespace sendling {
namespace {

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

constexpr int64_t kDaysFrom1601To1970 = 134774;

}  // namespace

int64_t LocalFileTimeNow() {
  // As GetLocalTime followed by SystemTimeToFileTime: a change of the wall clock or of the
  // time zone shows up here, which is what the deadline's jump rule is there for.
  const platform::SystemTime st = platform::GetLocalTime();
  const int64_t days =
      DaysFromCivil(st.year, static_cast<unsigned>(st.month), static_cast<unsigned>(st.day)) +
      kDaysFrom1601To1970;
  const int64_t ms =
      ((days * 24 + st.hour) * 60 + st.minute) * 60000LL + st.second * 1000LL + st.milliseconds;
  return ms * 10000;
}

}  // namespace sendling
