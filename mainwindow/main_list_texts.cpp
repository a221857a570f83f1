/*
 * Formats sizes, times, speeds, queue positions and dates for display, with the words taken from
 * the localized strings. The remaining-time functions work out seconds from bytes and speed and
 * share one clock format with plain durations. Dates come in counted from 2001 or 1904 and are
 * shifted to Unix time before any calendar work, which is done in local time.
 */
#include "mainwindow/main_list_texts.h"

#include <QDateTime>
#include <QLocale>
#include <ctime>

#include "platform/gui/localized_strings.h"

namespace zl {
namespace {

// Added to a count from 2001 or 1904 to get Unix time; the second is negative because 1904 lies
// before 1970.
constexpr std::int64_t kUnixFrom2001 = 978307200;
constexpr std::int64_t kUnixFrom1904 = -2082844800;

template <typename Integer>
std::string ClockText(Integer t) {
    using Arg = std::int64_t;
    // Negative values end here too, so -5 gives "-5s".
    if (t < 60) {
        return FormatString("%llds", {Arg{t}});
    }
    if (t < 3600) {
        return FormatString("%lld:%.2lld", {Arg{t / 60}, Arg{t % 60}});
    }
    // 3725 seconds: 3725 / 3600 = 1, the remaining 125 / 60 = 2, and 5 are left, giving "1:02:05".
    return FormatString("%lld:%.2lld:%.2lld", {Arg{t / 3600}, Arg{(t % 3600) / 60}, Arg{t % 60}});
}

// Holds the raw tm fields, with years from 1900 and months from 0, so it serves for comparison and
// not for display.
struct LocalDay {
    int year, month, day;
    bool operator==(const LocalDay&) const = default;
};

LocalDay LocalDayOf(std::time_t unixTime, int addDays = 0) {
    tm local{};
    ::localtime_r(&unixTime, &local);
    if (addDays != 0) {
        // mktime carries an overflowing day into the next month: 31 January plus 1 becomes 1
        // February. Adding 86400 seconds instead would stay on the same date when a day has 25
        // hours.
        local.tm_mday += addDays;
        // Has mktime work out daylight saving for the new day rather than keep the old day's.
        local.tm_isdst = -1;
        const std::time_t moved = ::mktime(&local);
        ::localtime_r(&moved, &local);
    }
    return {local.tm_year, local.tm_mon, local.tm_mday};
}

// The medium date style: the locale's long date without its weekday.
QString MediumDateFormat(const QLocale& locale) {
    // "dddd, MMMM d, yyyy" becomes "MMM d, yyyy".
    QString format = locale.dateFormat(QLocale::LongFormat);
    format.remove(QStringLiteral("dddd, ")).remove(QStringLiteral("dddd "));
    return format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
}

}  // namespace

std::string ByteCountText(std::int64_t bytes) {
    if (bytes < 1024) {
        return FormatString(LocalizedString("%ld bytes"), {bytes});
    }
    if (bytes < 1048576) {
        // Whole kilobytes, rounded down: 2047 bytes show as 1 KB.
        return FormatString(LocalizedString("%ld KB"), {bytes / 1024});
    }
    const float megabytes = static_cast<float>(bytes) * (1.0f / 1048576.0f);
    return FormatString(LocalizedString("%.1f MB"), {static_cast<double>(megabytes)});
}

std::string DurationText(std::int64_t seconds) {
    return ClockText(seconds);
}

std::string RemainingTimeText(std::int32_t seconds) {
    return ClockText(seconds);
}

std::string DownloadRemainingText(std::int64_t size, std::int64_t done, float kilobytesPerSecond) {
    // Written as a negated comparison so that a speed that is not a number also counts as unknown.
    if (!(kilobytesPerSecond > 0.2f) || size <= 0) {
        return LocalizedString("Unknown");
    }
    // With 5242880 bytes left at 512 KB/s this is 5242880 / 524288 = 10 seconds; fractions are
    // dropped.
    const float seconds = static_cast<float>(size - done) / (kilobytesPerSecond * 1024.0f);
    return RemainingTimeText(static_cast<std::int32_t>(seconds));
}

std::string TransferRemainingText(std::int64_t size, std::int64_t done, double kilobytesPerSecond) {
    if (!(kilobytesPerSecond > 0.2)) {
        return LocalizedString("Unknown");
    }
    return DurationText(static_cast<std::int64_t>(static_cast<double>(size - done) /
                                                  (kilobytesPerSecond * 1024.0)));
}

float FinishedDownloadSpeed(std::int64_t size, std::int64_t done, double duration) {
    // A download found complete on disk took no measured time: no speed, not infinity.
    if (!(duration > 0)) {
        return 0;
    }
    // Without a known size the bytes received stand in. 2097152 bytes in 4 seconds are 2048 / 4 =
    // 512 KB/s.
    const float kilobytes =
        static_cast<float>(static_cast<double>(size > 0 ? size : done) / 1024.0);
    return static_cast<float>(kilobytes / duration);
}

std::string PercentText(bool finished, std::int64_t size, std::int64_t done) {
    // Tested before the size, so a finished transfer of unknown size still shows 100%.
    if (finished) {
        return "100%";
    }
    if (size <= 0) {
        return "";
    }
    if (done == size) {
        return "100%";
    }
    return FormatString("%.2f%%", {static_cast<double>(done) * 100.0 / static_cast<double>(size)});
}

const char* QueuedOrdinalKey(std::int32_t n) {
    switch (n % 10) {
        case 1:
            // 1 and 101 take the first key, 11 and 111 the "th" key, and 21 or 121 the key ending
            // in 2.
            return n % 100 == 1    ? "Queued (%dst)"
                   : n % 100 == 11 ? "Queued (%dth)"
                                   : "Queued (%dst)2";
        case 2:
            return n % 100 == 12 ? "Queued (%dth)" : "Queued (%dnd)";
        case 3:
            return n % 100 == 13 ? "Queued (%dth)" : "Queued (%drd)";
        default:
            return "Queued (%dth)";
    }
}

std::string QueuedOrdinalText(std::int32_t position) {
    return FormatString(LocalizedString(QueuedOrdinalKey(position)), {std::int64_t{position}});
}

std::string DateTimeText(double absoluteTime) {
    // Fractions of a second are dropped.
    const auto unixTime = static_cast<qint64>(absoluteTime) + kUnixFrom2001;
    const QDateTime date = QDateTime::fromSecsSinceEpoch(unixTime);
    return QLocale::system().toString(date, QLocale::ShortFormat).toStdString();
}

std::string HistoryDayLabel(std::uint32_t dayKey, double now) {
    const auto day = static_cast<std::time_t>(std::int64_t{dayKey} + kUnixFrom1904);
    const auto today = LocalDayOf(static_cast<std::time_t>(now) + kUnixFrom2001);
    if (LocalDayOf(day) == today) {
        return LocalizedString("Today");
    }
    // Moves the history day forward by one calendar day rather than measuring 24 hours, so at half
    // past midnight the day before already counts as yesterday.
    if (LocalDayOf(day, 1) == today) {
        return LocalizedString("Yesterday");
    }
    const QLocale locale = QLocale::system();
    return locale.toString(QDateTime::fromSecsSinceEpoch(day).date(), MediumDateFormat(locale))
        .toStdString();
}

}  // namespace zl
