/*
 * Free functions that turn a document's status, name, page count and load error into the card's
 * wording and choices. They share no changing state and need no order of calls. accessibilityLabel
 * takes its status wording from statusText, so both show one label for a status. Source strings
 * are compared exactly, and where wording depends on the source, anything but "template" is
 * treated as a contract.
 */
#include "spatial/documents/SpatialDocumentCardRules.h"

#include <QObject>

namespace nuvaro::spatial::SpatialDocumentCardRules {

QString statusText(const QString& status)
{
    // Built once, so it holds the untranslated text; tr runs on each call and follows the
    // translator installed then.
    static const QList<std::pair<const char*, const char*>> labels{
        {"draft", QT_TR_NOOP("Draft")},         {"pending", QT_TR_NOOP("Awaiting signature")},
        {"signed", QT_TR_NOOP("Signed")},       {"declined", QT_TR_NOOP("Declined")},
        {"cancelled", QT_TR_NOOP("Cancelled")}, {"expired", QT_TR_NOOP("Expired")},
        {"template", QT_TR_NOOP("Template")},
    };
    for (const auto& [value, label] : labels) {
        // The match is case-sensitive: "PENDING" misses the table and becomes "Pending" below, not
        // "Awaiting signature".
        if (status == QLatin1String(value))
            return QObject::tr(label);
    }
    // Lowercasing first lets "in REVIEW" become "In Review". An empty status stays empty, which
    // accessibilityLabel relies on to leave it out.
    QString capitalised = status.toLower();
    bool wordStart = true;
    for (QChar& c : capitalised) {
        if (wordStart && c.isLetterOrNumber())
            c = c.toUpper();
        // Only whitespace starts a new word, so "on_hold" becomes "On_hold".
        wordStart = c.isSpace();
    }
    return capitalised;
}

QString accessibilityLabel(const QString& source, const std::optional<SpatialDocView>& view,
                           std::optional<int> pageCount)
{
    QString label = source == QLatin1String("template") ? QObject::tr("Template") : QObject::tr("Contract");
    label += QObject::tr(" document, ");
    label += view ? view->name : QObject::tr("Opening");
    if (view) {
        const QString status = statusText(view->status);
        if (!status.isEmpty())
            label += QStringLiteral(", ") + status;
    }
    // Presence is tested, not the value, so a count of 0 is still read out. The count does not
    // depend on the view.
    if (pageCount)
        label += QStringLiteral(", ") + QObject::tr("%n pages", nullptr, *pageCount);
    return label;
}

QString title(const QString& source, const SpatialDocView& view)
{
    if (!view.name.isEmpty())
        return view.name;
    return source == QLatin1String("template") ? QObject::tr("Untitled template") : QObject::tr("Untitled contract");
}

ErrorButton errorButton(SpatialDocLoadError error, const QString& source)
{
    switch (error) {
    case SpatialDocLoadError::SignedOut:
    case SpatialDocLoadError::RateLimited:
    case SpatialDocLoadError::Offline:
    case SpatialDocLoadError::Failed:
        return ErrorButton::Retry;
    case SpatialDocLoadError::SourceUnavailable:
    case SpatialDocLoadError::TooLarge:
    case SpatialDocLoadError::Encrypted:
    case SpatialDocLoadError::Invalid:
        // With TooLarge, "submission" gives OpenInApp and "template" gives None.
        return source == QLatin1String("submission") ? ErrorButton::OpenInApp : ErrorButton::None;
    case SpatialDocLoadError::NoAccess:
    case SpatialDocLoadError::LinkExpired:
        return ErrorButton::None;
    }
    return ErrorButton::None;
}

QString errorName(SpatialDocLoadError error)
{
    switch (error) {
    case SpatialDocLoadError::SignedOut: return QStringLiteral("signedOut");
    case SpatialDocLoadError::NoAccess: return QStringLiteral("noAccess");
    case SpatialDocLoadError::SourceUnavailable: return QStringLiteral("sourceUnavailable");
    case SpatialDocLoadError::TooLarge: return QStringLiteral("tooLarge");
    case SpatialDocLoadError::Encrypted: return QStringLiteral("encrypted");
    case SpatialDocLoadError::Invalid: return QStringLiteral("invalid");
    case SpatialDocLoadError::RateLimited: return QStringLiteral("rateLimited");
    case SpatialDocLoadError::Offline: return QStringLiteral("offline");
    case SpatialDocLoadError::Failed: return QStringLiteral("failed");
    case SpatialDocLoadError::LinkExpired: return QStringLiteral("linkExpired");
    }
    // Reached only by a value matching no case; it shares the name of Failed.
    return QStringLiteral("failed");
}

} // namespace nuvaro::spatial::SpatialDocumentCardRules
