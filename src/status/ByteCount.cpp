#include "status/ByteCount.h"

#include <QLocale>

#include <cmath>

namespace nuvaro::status {

QString binaryByteCount(qint64 bytes)
{
    struct Unit {
        double size;
        const char* name;
        int decimals;
    };
    static constexpr Unit kUnits[] = {
        {1024.0 * 1024 * 1024 * 1024, "TB", 2},
        {1024.0 * 1024 * 1024, "GB", 2},
        {1024.0 * 1024, "MB", 1},
    };
    const double count = double(std::max<qint64>(bytes, 0));
    const Unit* unit = &kUnits[2];
    for (const Unit& candidate : kUnits) {
        // The unit whose rounded figure is at least 1: 1023.99 GB reads
        // "1 TB", not "1024 GB".
        const double scale = std::pow(10.0, candidate.decimals);
        if (std::round(count / candidate.size * scale) / scale >= 1.0) {
            unit = &candidate;
            break;
        }
    }
    const QLocale locale;
    QString number = locale.toString(count / unit->size, 'f', unit->decimals);
    const QString point = locale.decimalPoint();
    if (number.contains(point)) {
        while (number.endsWith(locale.zeroDigit()))
            number.chop(1);
        if (number.endsWith(point))
            number.chop(point.size());
    }
    return number + QLatin1Char(' ') + QLatin1String(unit->name);
}

} // namespace nuvaro::status
