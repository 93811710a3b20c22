/*
 * Combines an override, the portal's last value and the palette's window colour into one light or
 * dark answer. The portal value arrives later, from the Read reply or from SettingChanged, and
 * both go through portalValue into m_portal. These two, a palette change and setOverride end in
 * recompute, which stores the result and emits changed when it differs. The constructor sets the
 * first scheme directly, without a signal.
 */
#include "platform/desktop/ColorScheme.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QEvent>
#include <QGuiApplication>
#include <QPalette>

namespace nuvaro::platform {
namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kSettingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kAppearance = QStringLiteral("org.freedesktop.appearance");
const QString kColorSchemeKey = QStringLiteral("color-scheme");

} // namespace

// The portal's Read wraps the value in one more variant than the signal
// does; unwrap as many as there are (a few at most).
std::optional<std::uint32_t> ColorScheme::portalValue(const QVariant& answer)
{
    // A Read answer of variant(variant(uint 1)) takes two rounds to reach 1. A value still wrapped
    // after three rounds matches no number type and gives none.
    QVariant value = answer;
    for (int depth = 0; depth < 3 && value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>();
         ++depth)
        value = value.value<QDBusVariant>().variant();
    if (value.typeId() == QMetaType::UInt)
        return value.toUInt();
    // A negative number is refused because the cast would wrap it: -1 would become 4294967295.
    if (value.typeId() == QMetaType::Int && value.toInt() >= 0)
        return static_cast<std::uint32_t>(value.toInt());
    return std::nullopt;
}

namespace {

// Only a GUI application has a palette; in other processes this gives none and decide falls
// through to light.
std::optional<QColor> paletteWindow()
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return std::nullopt;
    return QGuiApplication::palette().color(QPalette::Window);
}

} // namespace

ColorScheme& ColorScheme::shared()
{
    // Create the application object before the first call: the constructor installs its event
    // filter on it, and it becomes the parent.
    static ColorScheme* instance = new ColorScheme(QCoreApplication::instance());
    return *instance;
}

ColorScheme::ColorScheme(QObject* parent) : QObject(parent)
{
    if (QCoreApplication* app = QCoreApplication::instance())
        app->installEventFilter(this);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        // The string-based SLOT is matched at run time, so a changed slot signature breaks the
        // connection without a compile error.
        bus.connect(kPortalService, kPortalPath, kSettingsInterface, QStringLiteral("SettingChanged"), this,
                    SLOT(portalSettingChanged(QString, QString, QDBusVariant)));
        readPortal();
    }
    // The Read reply needs the event loop, so m_portal is still empty here and the palette
    // decides.
    m_scheme = decide(std::nullopt, paletteWindow());
}

ColorScheme::~ColorScheme() = default;

// Portal 1 gives dark even with a white window. Portal 0 with a window of #202020 (lightness about
// 0.13) gives dark through the palette, as would an unknown value such as 3.
ColorScheme::Scheme ColorScheme::decide(std::optional<std::uint32_t> portalValue, std::optional<QColor> windowColor)
{
    if (portalValue == 1u)
        return Scheme::Dark;
    if (portalValue == 2u)
        return Scheme::Light;
    if (windowColor && windowColor->isValid())
        return windowColor->lightnessF() < 0.5 ? Scheme::Dark : Scheme::Light;
    return Scheme::Light;
}

void ColorScheme::setOverride(std::optional<Scheme> scheme)
{
    // Kept apart from m_portal, which goes on being updated meanwhile, so clearing the override
    // returns to the portal's latest value.
    m_override = scheme;
    recompute();
}

void ColorScheme::readPortal()
{
    QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kSettingsInterface,
                                                       QStringLiteral("Read"));
    call << kAppearance << kColorSchemeKey;
    // Without a portal the bus answers with an error quickly; never wait
    // on it on the UI thread.
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, 2000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusMessage reply = w->reply();
        // On failure m_portal stays as it was, so a value already delivered by SettingChanged
        // survives.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return;
        m_portal = portalValue(reply.arguments().constFirst());
        recompute();
    });
}

void ColorScheme::portalSettingChanged(const QString& group, const QString& key, const QDBusVariant& value)
{
    // The signal reports changes of other settings too.
    if (group != kAppearance || key != kColorSchemeKey)
        return;
    m_portal = portalValue(value.variant());
    recompute();
}

bool ColorScheme::eventFilter(QObject* watched, QEvent* event)
{
    // A filter on the application object also sees events sent to other objects, hence the test of
    // watched.
    if (event->type() == QEvent::ApplicationPaletteChange && watched == QCoreApplication::instance())
        recompute();
    return QObject::eventFilter(watched, event);
}

void ColorScheme::recompute()
{
    const Scheme next = m_override ? *m_override : decide(m_portal, paletteWindow());
    if (next == m_scheme)
        return;
    // Stored before the signal, so a slot that calls scheme() already reads the new value.
    m_scheme = next;
    Q_EMIT changed(m_scheme);
}

} // namespace nuvaro::platform
