#include "platform/desktop/Notices.h"

#include "platform/AppIdentity.h"
#include "platform/SystemLog.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QMutexLocker>
#include <QPointer>

namespace nuvaro::platform {
namespace {

SystemLogger logger()
{
    return SystemLogger(AppIdentity::bundleIdentifier(), QStringLiteral("notices"));
}

// The bus match of one name. Lives on the delivery thread, so QtDBus calls
// onPosted there.
class NoticeReceiver : public QObject {
    Q_OBJECT

public:
    NoticeReceiver(QString name, std::function<void(const QString&)> deliver)
        : name_(std::move(name))
        , deliver_(std::move(deliver))
    {
    }

public Q_SLOTS:
    void onPosted(const QString& name)
    {
        // The bus filters on arg0 already; this keeps a stray match honest.
        if (name == name_)
            deliver_(name);
    }

private:
    QString name_;
    std::function<void(const QString&)> deliver_;
};

// Waits for the bus to answer a call sent after the AddMatch of a new match.
// The bus handles one connection's messages in order, so once this returns
// the match is in effect.
bool roundTrip(QDBusConnection& bus)
{
    const QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId"));
    return bus.call(call, QDBus::Block, 10000).type() == QDBusMessage::ReplyMessage;
}

} // namespace

NoticeCenter& NoticeCenter::instance()
{
    static QMutex mutex;
    static QPointer<NoticeCenter> center;
    QMutexLocker lock(&mutex);
    if (!center) {
        QCoreApplication* app = QCoreApplication::instance();
        Q_ASSERT_X(app, "NoticeCenter::instance", "needs a QCoreApplication");
        auto* created = new NoticeCenter();
        // Torn down with the application object, on its thread.
        if (QThread::currentThread() == app->thread()) {
            created->setParent(app);
        } else {
            created->moveToThread(app->thread());
            QMetaObject::invokeMethod(app, [created, app] { created->setParent(app); });
        }
        center = created;
    }
    return *center;
}

NoticeCenter::NoticeCenter()
{
    thread_.setObjectName(QStringLiteral("nuvaro-notices"));
    thread_.start();
}

NoticeCenter::~NoticeCenter()
{
    // The delivery thread stops first, so that no callback runs during the
    // teardown. Then everything is undone here, on the calling thread: a call
    // queued to the delivery thread would be discarded when the application
    // object is already gone (this runs as one of its children).
    thread_.quit();
    thread_.wait();
    QHash<QString, Observers> observers;
    {
        QMutexLocker lock(&observersMutex_);
        observers.swap(observers_);
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    for (auto it = observers.begin(); it != observers.end(); ++it) {
        if (bus.isConnected())
            bus.disconnect(QString(), QString::fromLatin1(kNoticePath), QString::fromLatin1(kNoticeInterface),
                           QString::fromLatin1(kNoticeMember), QStringList{it.key()}, QStringLiteral("s"),
                           it->receiver, SLOT(onPosted(QString)));
        delete it->receiver;
    }
}

bool NoticeCenter::post(const QString& name)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        logger().error(QStringLiteral("notices: cannot post \"%1\": no session bus").arg(name));
        return false;
    }
    QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(kNoticePath),
                                                     QString::fromLatin1(kNoticeInterface),
                                                     QString::fromLatin1(kNoticeMember));
    signal << name;
    if (!bus.send(signal)) {
        logger().error(QStringLiteral("notices: cannot post \"%1\": %2").arg(name, bus.lastError().message()));
        return false;
    }
    // send() only hands the signal to QtDBus's own thread: a process that
    // exits now (a sign-out, then quit) would lose it. The bus handles one
    // connection's messages in order, so once a call sent after it is
    // answered, the bus has the signal.
    if (!roundTrip(bus)) {
        logger().error(QStringLiteral("notices: cannot post \"%1\": the bus did not answer").arg(name));
        return false;
    }
    return true;
}

bool NoticeCenter::addObserver(const QString& name, Callback callback)
{
    if (!callback)
        return false;
    QMutexLocker registration(&registrationMutex_);
    {
        QMutexLocker lock(&observersMutex_);
        auto it = observers_.find(name);
        if (it != observers_.end()) {
            it->callbacks.push_back(std::move(callback));
            return true;
        }
    }

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        logger().error(QStringLiteral("notices: cannot observe \"%1\": no session bus").arg(name));
        return false;
    }
    auto* receiver = new NoticeReceiver(name, [this](const QString& posted) { deliver(posted); });
    receiver->moveToThread(&thread_);
    const bool connected = bus.connect(QString(), QString::fromLatin1(kNoticePath),
                                       QString::fromLatin1(kNoticeInterface), QString::fromLatin1(kNoticeMember),
                                       QStringList{name}, QStringLiteral("s"), receiver, SLOT(onPosted(QString)));
    if (!connected || !roundTrip(bus)) {
        logger().error(QStringLiteral("notices: cannot observe \"%1\": %2").arg(name, bus.lastError().message()));
        if (connected)
            bus.disconnect(QString(), QString::fromLatin1(kNoticePath), QString::fromLatin1(kNoticeInterface),
                           QString::fromLatin1(kNoticeMember), QStringList{name}, QStringLiteral("s"), receiver,
                           SLOT(onPosted(QString)));
        receiver->deleteLater();
        return false;
    }

    QMutexLocker lock(&observersMutex_);
    Observers& observers = observers_[name];
    observers.receiver = receiver;
    observers.callbacks.push_back(std::move(callback));
    return true;
}

void NoticeCenter::deliver(const QString& name)
{
    std::vector<Callback> callbacks;
    {
        QMutexLocker lock(&observersMutex_);
        auto it = observers_.constFind(name);
        if (it == observers_.constEnd())
            return;
        callbacks = it->callbacks;
    }
    // Outside the lock: a callback may add observers.
    for (const Callback& callback : callbacks)
        callback(name);
}

} // namespace nuvaro::platform

#include "Notices.moc"
