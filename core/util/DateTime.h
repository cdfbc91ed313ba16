#pragma once
// Date-time values as the program keeps them: days since 1899-12-30 00:00 local time plus the
// elapsed fraction of the day, in a double.

#include <chrono>
#include <functional>

namespace quillon {

// Day count of 1970-01-01 in that scale.
inline constexpr double UnixEpochDays = 25569.0;

// Local date-time of a point in time, with the local zone's offset at that moment.
double LocalDateTime(std::chrono::system_clock::time_point when);

// The local date-time now. Tests replace it to get exact times; the default reads the system
// clock and the local zone. (Packets are not stamped with it: their times come from their own
// capture stamps.)
using DateTimeClock = std::function<double()>;
double LocalDateTimeNow();
void SetDateTimeClockForTesting(DateTimeClock clock);  // an empty clock restores the system one
double CurrentDateTime();                              // now, by the clock above

}  // namespace quillon
