/*
 * Sends named notices as D-Bus signals on the session bus and passes received ones to callbacks.
 * The first observer of a name creates a receiver with its own bus match, and later ones only join
 * its callback list. Receivers live on the center's own thread, so a notice travels from the bus
 * to onPosted(), then deliver(), then the callbacks, all on that thread. Two mutexes split the
 * work: registrationMutex_ puts registrations in sequence, while observersMutex_ guards the table
 * and is held only briefly.
 */
#include "platform/Notices.h"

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
    // Waits at most 10 seconds. An error reply or a timeout counts as failure, because the match
    // is then not known to be in effect.
    return bus.call(call, QDBus::Block, 10000).type() == QDBusMessage::ReplyMessage;
}

} // namespace

NoticeCenter& NoticeCenter::instance()
{
    static QMutex mutex;
    // Becomes null when the application object deletes the center, so a later call creates a new
    // one.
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
            // A parent must live on the same thread as its child, so the center moves first and
            // the application's thread then sets the parent from its event loop.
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
    // Started at once, because receivers need a running event loop to get their signals.
    thread_.start();
}

NoticeCenter::~NoticeCenter()
{
    std::vector<QObject*> receivers;
    {
        // Released before the blocking call below: the delivery thread may be waiting for this
        // lock in deliver(), and holding it would deadlock both threads.
        QMutexLocker lock(&observersMutex_);
        for (const Observers& observers : std::as_const(observers_))
            receivers.push_back(observers.receiver);
        observers_.clear();
    }
    // The receivers belong to the delivery thread: delete them there, which
    // also drops their bus matches.
    if (!receivers.empty()) {
        QObject context;
        context.moveToThread(&thread_);
        QMetaObject::invokeMethod(
            &context, [&receivers] { qDeleteAll(receivers); }, Qt::BlockingQueuedConnection);
    }
    // Comes after the receivers are deleted, since the blocking call needs the event loop still
    // running. wait() then makes sure the thread has ended before thread_ is destroyed.
    thread_.quit();
    thread_.wait();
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
    // The name is the signal's first argument, the one that the match in addObserver() filters on.
    signal << name;
    // Success means the signal was queued for sending, not that an observer got it.
    if (!bus.send(signal)) {
        logger().error(QStringLiteral("notices: cannot post \"%1\": %2").arg(name, bus.lastError().message()));
        return false;
    }
    return true;
}

bool NoticeCenter::addObserver(const QString& name, Callback callback)
{
    if (!callback)
        return false;
    // Held for the whole registration, so two threads adding the first observer of one name cannot
    // both create a receiver.
    QMutexLocker registration(&registrationMutex_);
    {
        // Ends with this block, so deliveries for other names go on while the bus round trip below
        // blocks.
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
    // Moved before connecting, so that onPosted() does not run on the calling thread.
    receiver->moveToThread(&thread_);
    // The empty service name accepts any sender. A notice arriving before the table entry is made
    // below finds no callbacks in deliver() and is dropped.
    const bool connected = bus.connect(QString(), QString::fromLatin1(kNoticePath),
                                       QString::fromLatin1(kNoticeInterface), QString::fromLatin1(kNoticeMember),
                                       QStringList{name}, QStringLiteral("s"), receiver, SLOT(onPosted(QString)));
    if (!connected || !roundTrip(bus)) {
        logger().error(QStringLiteral("notices: cannot observe \"%1\": %2").arg(name, bus.lastError().message()));
        if (connected)
            bus.disconnect(QString(), QString::fromLatin1(kNoticePath), QString::fromLatin1(kNoticeInterface),
                           QString::fromLatin1(kNoticeMember), QStringList{name}, QStringLiteral("s"), receiver,
                           SLOT(onPosted(QString)));
        // The receiver belongs to the delivery thread by now, so its deletion is left to that
        // thread's event loop.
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
        // Works on a copy, so a callback added during a delivery is first called for the next
        // notice.
        callbacks = it->callbacks;
    }
    // Outside the lock: a callback may add observers.
    for (const Callback& callback : callbacks)
        callback(name);
}

} // namespace nuvaro::platform

#include "Notices.moc"
