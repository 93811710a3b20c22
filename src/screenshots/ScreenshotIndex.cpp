// The screenshot index: what a screenshot file doesn't carry itself (its
// pixel scale and its copy on the drive), one entry per file path in the
// standard defaults, so that a file opened again after a restart keeps both.
#include "platform/Async.h"
#include "platform/Defaults.h"
#include "screenshots/ScreenshotLibrary.h"
#include "screenshots/ScreenshotSession.h"

#include <QMetaType>

#include <algorithm>
#include <vector>

namespace nuvaro::screenshots {
namespace {

const QString kIndexKey = QStringLiteral("screenshotDriveIndex.v1");
constexpr qsizetype kMaxEntries = 500;

std::optional<double> numberIn(const QVariant& value)
{
    switch (value.metaType().id()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return value.toDouble();
    default:
        return std::nullopt;
    }
}

// The time of an entry's write; 0 for anything that isn't an entry with one.
double writtenAt(const QVariant& entry)
{
    if (entry.metaType().id() != QMetaType::QVariantMap)
        return 0;
    return numberIn(entry.toMap().value(QStringLiteral("at"))).value_or(0);
}

// Drops the entries written longest ago until `limit` remain.
void trim(QVariantMap& index, qsizetype limit)
{
    if (index.size() <= limit)
        return;
    std::vector<std::pair<double, QString>> byAge;
    byAge.reserve(size_t(index.size()));
    for (auto it = index.cbegin(); it != index.cend(); ++it)
        byAge.emplace_back(writtenAt(it.value()), it.key());
    std::sort(byAge.begin(), byAge.end());
    const qsizetype excess = index.size() - limit;
    for (qsizetype i = 0; i < excess; ++i)
        index.remove(byAge[size_t(i)].second);
}

} // namespace

void ScreenshotLibrary::remember(const ScreenshotSession& session)
{
    auto& defaults = platform::Defaults::standard();
    // Anything but a dictionary there is replaced by this write.
    QVariantMap index = defaults.dictionary(kIndexKey).value_or(QVariantMap());
    QVariantMap entry{
        {QStringLiteral("scale"), session.pixelsPerPoint()},
        {QStringLiteral("at"), double(platform::Clock::current().now().toMSecsSinceEpoch()) / 1000.0},
    };
    if (session.fileId())
        entry.insert(QStringLiteral("id"), *session.fileId());
    if (session.link())
        entry.insert(QStringLiteral("link"), session.link()->toString(QUrl::FullyEncoded));
    index.insert(ScreenshotSession::standardizedPath(session.file()), entry);
    trim(index, kMaxEntries);
    defaults.setValue(kIndexKey, index);
}

std::optional<ScreenshotLibrary::Entry> ScreenshotLibrary::entry(const QString& path) const
{
    const auto index = platform::Defaults::standard().dictionary(kIndexKey);
    if (!index)
        return std::nullopt;
    const QVariant value = index->value(ScreenshotSession::standardizedPath(path));
    if (value.metaType().id() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap fields = value.toMap();
    // An entry without a usable scale is no entry at all: a wrong scale would
    // draw every mark-up at the wrong size.
    const auto scale = numberIn(fields.value(QStringLiteral("scale")));
    if (!scale || !(*scale >= 1.0))
        return std::nullopt;
    Entry result;
    result.pixelsPerPoint = *scale;
    const QVariant id = fields.value(QStringLiteral("id"));
    if (id.metaType().id() == QMetaType::QString)
        result.fileId = id.toString();
    const QVariant link = fields.value(QStringLiteral("link"));
    if (link.metaType().id() == QMetaType::QString) {
        const QUrl url(link.toString(), QUrl::StrictMode);
        if (!link.toString().isEmpty() && url.isValid())
            result.link = url;
    }
    return result;
}

} // namespace nuvaro::screenshots
