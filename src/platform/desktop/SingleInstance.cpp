#include "platform/desktop/SingleInstance.h"

#include "platform/AppIdentity.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QEventLoop>
#include <QTimer>

namespace nuvaro::platform {
namespace {

const QString kPath = QStringLiteral("/com/corby/works/nuvarodesktop/Instance");
const QString kInterface = QStringLiteral("com.corby.works.nuvarodesktop.Instance");
constexpr int kCallTimeoutMs = 10000;
// A start hands over at most this many URLs, each at most this long: the
// rest of a hostile command line is not the running application's business.
constexpr int kMaxUrls = 32;
constexpr int kMaxUrlLength = 8192;

// The URLs of a call, within the limits above; texts that are no absolute
// URL are left out.
QList<QUrl> acceptedUrls(const QStringList& urls)
{
    QList<QUrl> list;
    for (const QString& text : urls) {
        if (list.size() == kMaxUrls)
            break;
        if (text.size() > kMaxUrlLength)
            continue;
        const QUrl url(text, QUrl::StrictMode);
        if (url.isValid() && !url.scheme().isEmpty())
            list.append(url);
    }
    return list;
}

// After the call has been answered: the caller may exit at once. `sender`
// is the caller's unique connection name.
void deliver(SingleInstance* owner, const QList<QUrl>& list, const QString& sender)
{
    QTimer::singleShot(0, owner, [owner, list, sender] {
        if (list.isEmpty())
            Q_EMIT owner->reopened();
        else
            Q_EMIT owner->urlsOpened(list, sender);
    });
}

} // namespace

// The desktop's interface for applications, with the same meaning.
class ApplicationAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")
public:
    ApplicationAdaptor(QObject* holder, SingleInstance* owner) : QDBusAbstractAdaptor(holder), owner_(owner) {}

public Q_SLOTS:
    void Activate(const QVariantMap& /*platformData*/, const QDBusMessage& message)
    {
        deliver(owner_, {}, message.service());
    }
    void Open(const QStringList& uris, const QVariantMap& /*platformData*/, const QDBusMessage& message)
    {
        deliver(owner_, acceptedUrls(uris), message.service());
    }
    void ActivateAction(const QString& action, const QVariantList& /*parameter*/, const QVariantMap& /*platformData*/)
    {
        if (action != QLatin1String("quit"))
            return;
        QTimer::singleShot(0, owner_, [owner = owner_] { Q_EMIT owner->quitRequested(); });
    }

private:
    SingleInstance* owner_;
};

// The bus object a later start calls.
class SingleInstanceAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.corby.works.nuvarodesktop.Instance")
public:
    explicit SingleInstanceAdaptor(SingleInstance* owner) : QDBusAbstractAdaptor(owner), owner_(owner) {}

public Q_SLOTS:
    void Open(const QStringList& urls, const QDBusMessage& message)
    {
        deliver(owner_, acceptedUrls(urls), message.service());
    }

private:
    SingleInstance* owner_;
};

QString SingleInstance::defaultName()
{
    const QString configured = qEnvironmentVariable("NUVARO_INSTANCE_NAME");
    return configured.isEmpty() ? busNameFor(AppIdentity::bundleIdentifier()) : configured;
}

QString SingleInstance::busNameFor(const QString& bundleId)
{
    QStringList elements = bundleId.split(QLatin1Char('.'));
    for (QString& element : elements) {
        if (!element.isEmpty() && element.front().isDigit())
            element.prepend(QLatin1Char('_'));
    }
    return elements.join(QLatin1Char('.'));
}

QString SingleInstance::applicationPathFor(const QString& busName)
{
    QString path = QLatin1Char('/') + busName;
    path.replace(QLatin1Char('.'), QLatin1Char('/'));
    path.replace(QLatin1Char('-'), QLatin1Char('_'));
    return path;
}

SingleInstance::SingleInstance(QString name, QObject* parent)
    : QObject(parent), name_(std::move(name)), application_(new QObject(this))
{
    new SingleInstanceAdaptor(this);
    new ApplicationAdaptor(application_, this);
}

SingleInstance::~SingleInstance()
{
    if (!registered_)
        return;
    unregisterObjects();
    QDBusConnection::sessionBus().unregisterService(name_);
}

void SingleInstance::unregisterObjects()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.unregisterObject(kPath);
    bus.unregisterObject(applicationPathFor(name_));
}

SingleInstance::Outcome SingleInstance::start(const QList<QUrl>& urls)
{
    return claim(urls, std::chrono::milliseconds::zero());
}

SingleInstance::Outcome SingleInstance::replace(const QList<QUrl>& urls, std::chrono::milliseconds wait)
{
    return claim(urls, wait);
}

SingleInstance::Outcome SingleInstance::claim(const QList<QUrl>& urls, std::chrono::milliseconds wait)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return Outcome::Alone;
    // The object first: a later start may call as soon as the name is ours.
    if (!bus.registerObject(kPath, this, QDBusConnection::ExportAdaptors))
        return Outcome::Alone;
    if (!bus.registerObject(applicationPathFor(name_), application_, QDBusConnection::ExportAdaptors)) {
        bus.unregisterObject(kPath);
        return Outcome::Alone;
    }
    const bool waits = wait > std::chrono::milliseconds::zero();
    // Watching before asking: the old owner may let go at any moment.
    QDBusServiceWatcher watcher(name_, bus, QDBusServiceWatcher::WatchForOwnerChange);
    QEventLoop loop;
    bool ours = false;
    QObject::connect(&watcher, &QDBusServiceWatcher::serviceOwnerChanged, &loop,
                     [&](const QString&, const QString&, const QString& newOwner) {
                         if (newOwner == bus.baseService()) {
                             ours = true;
                             loop.quit();
                         }
                     });
    const auto claimed = bus.interface()->registerService(
        name_, waits ? QDBusConnectionInterface::QueueService : QDBusConnectionInterface::DontQueueService,
        QDBusConnectionInterface::DontAllowReplacement);
    if (claimed.isValid() && claimed.value() == QDBusConnectionInterface::ServiceRegistered) {
        registered_ = true;
        return Outcome::Primary;
    }
    if (waits && claimed.isValid() && claimed.value() == QDBusConnectionInterface::ServiceQueued) {
        // The bus hands the name to the first in its queue when the old
        // instance quits.
        QTimer::singleShot(wait, &loop, &QEventLoop::quit);
        if (!ours && bus.interface()->serviceOwner(name_).value() != bus.baseService())
            loop.exec();
        if (ours || bus.interface()->serviceOwner(name_).value() == bus.baseService()) {
            registered_ = true;
            return Outcome::Primary;
        }
        // Still held: leave the queue and hand over as a plain start would.
        bus.interface()->unregisterService(name_);
    }
    unregisterObjects();

    QStringList texts;
    for (const QUrl& url : urls)
        texts.append(url.toString(QUrl::FullyEncoded));
    QDBusMessage call = QDBusMessage::createMethodCall(name_, kPath, kInterface, QStringLiteral("Open"));
    call << texts;
    const QDBusMessage reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
    return reply.type() == QDBusMessage::ReplyMessage ? Outcome::HandedOver : Outcome::Alone;
}

} // namespace nuvaro::platform

#include "SingleInstance.moc"
