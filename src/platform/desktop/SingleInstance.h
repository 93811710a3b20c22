#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>

namespace nuvaro::platform {

// One running application per user session, over the D-Bus session bus: the
// first process owns the bus name; a later start hands its URLs (or, with
// none, a plain activation) to it and exits. Main thread only.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // The bus name of the application (the bundle identifier), unless
    // NUVARO_INSTANCE_NAME names another (tests run side by side).
    static QString defaultName();

    explicit SingleInstance(QString name = defaultName(), QObject* parent = nullptr);
    ~SingleInstance() override;

    enum class Outcome {
        // This process owns the name: it is the application.
        Primary,
        // Another process owns it and took the URLs (or the activation).
        HandedOver,
        // No session bus, or the owner did not answer: run on alone.
        Alone,
    };
    // Claims the name, or hands `urls` to the process that holds it.
    Outcome start(const QList<QUrl>& urls);

    // For a relaunch ("--replace"): when another process holds the name,
    // waits up to `wait` for it to let go and takes the name over; only
    // when it still holds the name by then are `urls` handed to it. Runs an
    // event loop while it waits.
    Outcome replace(const QList<QUrl>& urls, std::chrono::milliseconds wait = std::chrono::seconds(10));

    QString name() const { return name_; }

Q_SIGNALS:
    // A later start asked to open `urls` (in its order).
    void urlsOpened(const QList<QUrl>& urls);
    // A later start without URLs: the user launched the application again.
    void reopened();

private:
    friend class SingleInstanceAdaptor;
    Outcome claim(const QList<QUrl>& urls, std::chrono::milliseconds wait);
    QString name_;
    bool registered_ = false;
};

} // namespace nuvaro::platform
