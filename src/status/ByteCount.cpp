/*
 * Turns byte counts into short readable text. Both public functions hand formatIn() a table of
 * units, largest first, and it picks the unit and prints the figure in the default locale's number
 * format. The tables differ in base, 1024 or 1000, and fileByteCount() writes counts below 1000
 * out as bytes before it reaches its table.
 */
#include "status/ByteCount.h"

#include <QLocale>

#include <cmath>

namespace nuvaro::status {

namespace {

struct Unit {
    double size;
    const char* name;
    int decimals;
};

// `bytes` in the largest of `units` (largest first) whose rounded figure is
// at least 1 (1023.99 GB reads "1 TB", not "1024 GB"), else in the last.
QString formatIn(qint64 bytes, const Unit* units, int unitCount)
{
    const double count = double(std::max<qint64>(bytes, 0));
    const Unit* unit = &units[unitCount - 1];
    for (int i = 0; i < unitCount; ++i) {
        const double scale = std::pow(10.0, units[i].decimals);
        // Rounding comes before the test: 999,999 bytes is 0.999999 decimal MB, which rounds to
        // 1.0, so it reads "1 MB" and not "1000 KB".
        if (std::round(count / units[i].size * scale) / scale >= 1.0) {
            unit = &units[i];
            break;
        }
    }
    const QLocale locale;
    QString number = locale.toString(count / unit->size, 'f', unit->decimals);
    const QString point = locale.decimalPoint();
    if (number.contains(point)) {
        // Zeros are cut only after a decimal point: "1.50" becomes "1.5", but the "100" of "100
        // KB" stays.
        while (number.endsWith(locale.zeroDigit()))
            number.chop(1);
        if (number.endsWith(point))
            number.chop(point.size());
    }
    return number + QLatin1Char(' ') + QLatin1String(unit->name);
}

} // namespace

QString binaryByteCount(qint64 bytes)
{
    static constexpr Unit kUnits[] = {
        {1024.0 * 1024 * 1024 * 1024, "TB", 2},
        {1024.0 * 1024 * 1024, "GB", 2},
        {1024.0 * 1024, "MB", 1},
    };
    return formatIn(bytes, kUnits, 3);
}

QString fileByteCount(qint64 bytes)
{
    if (bytes < 1000)
        return bytes == 1 ? QStringLiteral("1 byte") : QLocale().toString(std::max<qint64>(bytes, 0)) + QStringLiteral(" bytes");
    static constexpr Unit kUnits[] = {
        {1e12, "TB", 2},
        {1e9, "GB", 2},
        {1e6, "MB", 1},
        {1e3, "KB", 0},
    };
    return formatIn(bytes, kUnits, 4);
}

} // namespace nuvaro::status
