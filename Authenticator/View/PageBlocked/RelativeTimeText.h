#pragma once

#include <QString>

#include <string>

#include "Platform/Date.h"

namespace quarnel {

// When something happened, as the page-blocked notice says it: the text of "justNow" while less than a minute
// has passed (also for a date ahead of the clock), otherwise the day, the abbreviated month, the hour and the
// minutes, in the order and with the 12- or 24-hour clock of the user's locale, in the local time zone.
QString relativeTimeText(platform::Date date, const platform::Clock& clock = platform::Clock::system());

// The day, abbreviated month, hour and minutes of a date: ICU's best pattern for the skeleton "ddMMMjjmm" in the
// locale of timeLocaleName(), in the time zone of TZ (else the system's).
QString dayMonthTimeText(platform::Date date);

// The locale that dates are written in: the first of LC_ALL, LC_TIME and LANG that is set and not empty, without
// its codeset and modifier ("de_DE.UTF-8@euro" is "de_DE"); "en_US_POSIX" for C, POSIX or none.
std::string timeLocaleName();

}  // namespace quarnel
