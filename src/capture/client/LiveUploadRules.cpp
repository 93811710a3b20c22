// The rules LiveUpload shares with its neighbours: reading numbers and error
// codes from answers, and the throughput estimate.
#include "capture/client/LiveUpload.h"

#include "platform/Defaults.h"

#include <QRegularExpression>

#include <cmath>
#include <limits>

namespace nuvaro::capture {

std::optional<qint64> LiveUpload::int64(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        return value.toBool() ? 1 : 0;
    case QJsonValue::Double: {
        // Whole numbers that fit are read exactly (toDouble() is not exact
        // above 2^53); toInteger() gives its fallback for any other number.
        const qint64 exact = value.toInteger(0);
        // The two fallbacks differ, so equal results prove the number was read exactly: 7 gives 7
        // twice, while 7.5 gives 0 and then 1.
        if (exact == value.toInteger(1))
            return exact;
        const double number = std::trunc(value.toDouble());
        constexpr double limit = 9223372036854775808.0; // 2^63
        // The bounds are uneven because -2^63 fits a qint64 and 2^63 does not; converting a number
        // outside them would be undefined.
        if (!std::isfinite(number) || number < -limit || number >= limit)
            return std::nullopt;
        return qint64(number);
    }
    case QJsonValue::String: {
        static const QRegularExpression decimal(QStringLiteral("\\A[+-]?[0-9]+\\z"));
        const QString text = value.toString();
        // Stricter than toLongLong(), which tolerates surrounding spaces. Digits that overflow
        // pass here and are caught by `ok`.
        if (!decimal.match(text).hasMatch())
            return std::nullopt;
        bool ok = false;
        const qint64 parsed = text.toLongLong(&ok, 10);
        return ok ? std::optional<qint64>(parsed) : std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

// Takes what follows the last ": " and strips quotes, brackets and spaces: a text ending in
// (message: "busy") gives busy.
std::optional<QString> LiveUpload::errorCode(const QString& printed)
{
    const qsizetype colon = printed.lastIndexOf(QLatin1String(": "));
    if (colon < 0)
        return std::nullopt;
    QStringView tail = QStringView(printed).mid(colon + 2);
    const auto trimmed = [](QChar c) { return c == u'"' || c == u')' || c == u' '; };
    while (!tail.isEmpty() && trimmed(tail.front()))
        tail = tail.mid(1);
    while (!tail.isEmpty() && trimmed(tail.back()))
        tail.chop(1);
    // Checked by whole code points, so a letter stored as a surrogate pair is not judged by its
    // halves.
    for (const char32_t c : tail.toUcs4())
        if (c != U'_' && !QChar::isLetterOrNumber(c))
            return std::nullopt;
    return tail.toString();
}

void LiveUpload::recordThroughput(qint64 bytes, double seconds, platform::Defaults& defaults)
{
    // Small or very short transfers say little about the rate. The negated comparison also drops a
    // NaN duration.
    if (bytes < 262'144 || !(seconds > 0.05))
        return;
    const double rate = double(bytes) / seconds;
    const double old = defaults.number(throughputKey).value_or(0.0);
    // A moving average: an old 1,000,000 and a new 2,000,000 give 1,400,000. The first sample is
    // stored as it is.
    defaults.setValue(throughputKey, old > 0 ? 0.4 * rate + 0.6 * old : rate);
}

void LiveUpload::recordThroughput(qint64 bytes, double seconds)
{
    recordThroughput(bytes, seconds, platform::Defaults::standard());
}

int LiveUpload::previewBitrate(platform::Defaults& defaults)
{
    const double estimate = defaults.number(throughputKey).value_or(0.0);
    // The estimate is in bytes, hence the 8: the lower bitrate applies below 468,750 bytes per
    // second. No estimate means the higher one.
    return estimate > 0 && estimate * 8 < 3'750'000 ? 1'200'000 : 2'500'000;
}

int LiveUpload::previewBitrate() { return previewBitrate(platform::Defaults::standard()); }

} // namespace nuvaro::capture
