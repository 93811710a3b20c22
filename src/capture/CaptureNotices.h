#pragma once

#include <QHash>
#include <QObject>
#include <QString>

#include <functional>

namespace nuvaro::platform {
class DesktopNotifications;
}

namespace nuvaro::capture {

// The capture hub's desktop notifications: each posted under an identifier
// of its own (none replaces another), a click on one running its own action
// once. The server's failures are logged ("capture notice:"). Main thread
// only.
class CaptureNotices : public QObject {
    Q_OBJECT
public:
    // The process's instance: it lives as long as the application object,
    // so that no post outlives its client.
    static CaptureNotices& shared();

    explicit CaptureNotices(QObject* parent = nullptr);
    ~CaptureNotices() override;

    // Shows `title` and `body`; with `clicked`, the click on it (or its
    // "Copy Link"-style button labelled `actionLabel`) runs it.
    void post(const QString& title, const QString& body, std::function<void()> clicked,
              const QString& actionLabel = QStringLiteral("Copy Link"));

    // The identifiers whose click is still awaited.
    QList<QString> pending() const { return m_clicks.keys(); }

private:
    platform::DesktopNotifications* m_center;
    QHash<QString, std::function<void()>> m_clicks;
};

} // namespace nuvaro::capture
