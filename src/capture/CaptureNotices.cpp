/*
 * Posts desktop notifications and routes a click back to the callback given with each. post files
 * the callback in m_clicks under a fresh identifier, and the client's signals later look it up by
 * that identifier, to run it or to discard it.
 */
#include "capture/CaptureNotices.h"

#include "platform/AppLog.h"
#include "platform/desktop/DesktopNotifications.h"

#include <QCoreApplication>
#include <QPointer>
#include <QUuid>

namespace nuvaro::capture {

namespace {

constexpr const char* kClickAction = "default";
constexpr const char* kButtonAction = "nuvaro.capture-action";

// Runs on after post has returned, so it takes its arguments by value; the QPointer turns null if
// the client is destroyed before the check.
QCoro::Task<> show(QPointer<platform::DesktopNotifications> center, platform::Notification notification)
{
    if (!center)
        co_return;
    const platform::NotifyResult shown = co_await center->notify(std::move(notification));
    if (!shown.ok())
        appLog(QStringLiteral("capture notice: not shown: ") + shown.error());
}

} // namespace

CaptureNotices& CaptureNotices::shared()
{
    // The application object owns the instance as its parent, so it must exist before the first
    // call.
    static auto* instance = new CaptureNotices(QCoreApplication::instance());
    return *instance;
}

CaptureNotices::CaptureNotices(QObject* parent)
    : QObject(parent), m_center(new platform::DesktopNotifications(this))
{
    connect(m_center, &platform::DesktopNotifications::actionInvoked, this,
            [this](const QString& identifier, const QString& action) {
                if (action != QLatin1String(kClickAction) && action != QLatin1String(kButtonAction))
                    return;
                // Taking the entry out before running it means a repeated signal finds an empty
                // function and does nothing, as does an unknown identifier.
                const std::function<void()> clicked = m_clicks.take(identifier);
                if (clicked)
                    clicked();
            });
    // A notification closed without a click releases its callback here.
    connect(m_center, &platform::DesktopNotifications::closed, this,
            [this](const QString& identifier, int) { m_clicks.remove(identifier); });
}

CaptureNotices::~CaptureNotices() = default;

void CaptureNotices::post(const QString& title, const QString& body, std::function<void()> clicked,
                          const QString& actionLabel)
{
    platform::Notification notification;
    notification.identifier = QStringLiteral("nuvaro-capture-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    notification.title = title;
    notification.body = body;
    if (clicked) {
        notification.actions = {{QString::fromLatin1(kClickAction), actionLabel},
                                {QString::fromLatin1(kButtonAction), actionLabel}};
        // Stored before the notification is sent, so that even an immediate click finds its
        // callback.
        m_clicks.insert(notification.identifier, std::move(clicked));
    }
    show(m_center, std::move(notification));
}

} // namespace nuvaro::capture
