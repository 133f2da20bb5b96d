/*
 * Chooses between the "justNow" text and a written date, which it builds with ICU. One status runs
 * through the ICU steps, so a failure skips those that follow and ends in the fixed format. The
 * locale is read from the environment anew for each date.
 */
#include "Authenticator/View/PageBlocked/RelativeTimeText.h"

#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <cstdlib>
#include <memory>

#include "Authenticator/View/Kit/Texts.h"

namespace quarnel {

namespace {

constexpr double kJustNowSeconds = 60;
// Names the wanted fields, not their order; jj stands for the hour in the form the locale prefers.
constexpr const char* kSkeleton = "ddMMMjjmm";

QString toQString(const icu::UnicodeString& text) {
    // Both libraries hold UTF-16, so the units are copied without conversion.
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

}  // namespace

std::string timeLocaleName() {
    std::string name;
    for (const char* variable : {"LC_ALL", "LC_TIME", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value && *value) {
            name = value;
            break;
        }
    }
    // Cut before the comparison, so that "C.UTF-8" counts as "C". Without a dot or @ the whole
    // name is kept.
    name = name.substr(0, name.find_first_of(".@"));
    if (name.empty() || name == "C" || name == "POSIX") return "en_US_POSIX";
    return name;
}

QString dayMonthTimeText(platform::Date date) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale(timeLocaleName().c_str());
    const std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(locale, status));
    icu::UnicodeString pattern;
    if (U_SUCCESS(status)) pattern = generator->getBestPattern(icu::UnicodeString::fromUTF8(kSkeleton), status);
    icu::UnicodeString text;
    if (U_SUCCESS(status)) {
        icu::SimpleDateFormat format(pattern, locale, status);
        if (U_SUCCESS(status)) {
            // Detected afresh each time, so a changed TZ is honoured (ICU keeps its default zone once read).
            format.adoptTimeZone(icu::TimeZone::detectHostTimeZone());
            // ICU counts in milliseconds: 1.5 seconds after 1970 becomes 1500.
            format.format(date.timeIntervalSince1970() * 1000.0, text);
        }
    }
    if (U_FAILURE(status) || text.isEmpty()) {
        // ICU without data for any locale: the same fields in a fixed order, never an empty line.
        return QString::fromStdString(platform::formatLocal(date, "%d %b, %H:%M"));
    }
    return toQString(text);
}

QString relativeTimeText(platform::Date date, const platform::Clock& clock) {
    // 59.9 seconds still gives "justNow", exactly 60 gives the date.
    if (clock.now().timeIntervalSince(date) < kJustNowSeconds) return localized("justNow");
    return dayMonthTimeText(date);
}

}  // namespace quarnel
