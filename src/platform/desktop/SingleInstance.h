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
//
// The owner also exports org.freedesktop.Application at the object path the
// name gives (applicationPathFor), so that the desktop and other processes
// can open URLs in it, activate it and ask it to quit (ActivateAction with
// "quit"; no other action is known, and others are ignored).
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // The bus name of the application (from its bundle identifier,
    // busNameFor), unless NUVARO_INSTANCE_NAME names another (tests run side
    // by side).
    static QString defaultName();

    // The bus name of the application whose bundle identifier is
    // `bundleId`: an element that begins with a digit gets a leading "_",
    // as bus names require ("com.example.app.7z" -> "com.example.app._7z").
    static QString busNameFor(const QString& bundleId);
    // The object path of org.freedesktop.Application for a bus name: "/"
    // and the name with "." as "/" and "-" as "_".
    static QString applicationPathFor(const QString& busName);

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
    // A later start, or another process, asked to open `urls` (in its
    // order). `sender` is the caller's unique connection name on the
    // session bus (":1.42"): who asked, for requests that must come from a
    // particular application.
    void urlsOpened(const QList<QUrl>& urls, const QString& sender);
    // A later start without URLs: the user launched the application again.
    void reopened();
    // Another process asked the application to quit.
    void quitRequested();

private:
    friend class SingleInstanceAdaptor;
    friend class ApplicationAdaptor;
    void unregisterObjects();
    Outcome claim(const QList<QUrl>& urls, std::chrono::milliseconds wait);
    QString name_;
    // Holds the org.freedesktop.Application adaptor, exported at its own path.
    QObject* application_ = nullptr;
    bool registered_ = false;
};

} // namespace nuvaro::platform
