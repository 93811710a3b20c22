/*
 * Puts one icon in the panel by exporting an item object and a menu on D-Bus and announcing their
 * bus name to the panel's watcher. The adaptor holds no data: a property is either a constant or
 * read from the owning item, so the setters store a value first and then emit the change signal.
 * show() brings everything up and hide() takes it down. m_shown records which state holds and
 * decides whether setters emit, a returning watcher is told and late errors are reported.
 */
#include "platform/desktop/StatusNotifierItem.h"

#include "platform/desktop/StatusBusTypes.h"

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QtEndian>

#include <atomic>

namespace nuvaro::platform {

using sni::IconPixmap;
using sni::ToolTip;

const QString StatusNotifierItem::kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString StatusNotifierItem::kItemPath = QStringLiteral("/StatusNotifierItem");
const QString StatusNotifierItem::kMenuPath = QStringLiteral("/MenuBar");

namespace {

const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
constexpr int kRegisterTimeoutMs = 5000;

// Packs the image into a single pixmap: rows top to bottom, four bytes a pixel, no padding. A 22 ×
// 22 icon gives 22 * 22 * 4 = 1936 bytes.
QList<IconPixmap> pixmapsOf(const QImage& image)
{
    // An empty list stands for no icon; without this a null image would go out as a 0 × 0 pixmap.
    if (image.isNull())
        return {};
    // Fixes the layout to 32 bits a pixel, which the quint32 read of each row below depends on.
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    IconPixmap pixmap{argb.width(), argb.height(), QByteArray()};
    pixmap.bytes.resize(qsizetype(argb.width()) * argb.height() * 4);
    auto* out = reinterpret_cast<uchar*>(pixmap.bytes.data());
    // Each row starts from its own scan line, while `out` runs on across rows. An opaque pixel
    // 0xFF112233 is written as FF 11 22 33 whatever the host's byte order.
    for (int y = 0; y < argb.height(); ++y) {
        const auto* line = reinterpret_cast<const quint32*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x, out += 4)
            qToBigEndian<quint32>(line[x], out);
    }
    return {pixmap};
}

} // namespace

// The item object on the bus.
class StatusNotifierItemAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(int WindowId READ windowId)
    Q_PROPERTY(QString IconName READ iconName)
    Q_PROPERTY(QList<nuvaro::platform::sni::IconPixmap> IconPixmap READ iconPixmap)
    Q_PROPERTY(QString OverlayIconName READ empty)
    Q_PROPERTY(QList<nuvaro::platform::sni::IconPixmap> OverlayIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionIconName READ empty)
    Q_PROPERTY(QList<nuvaro::platform::sni::IconPixmap> AttentionIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionMovieName READ empty)
    Q_PROPERTY(nuvaro::platform::sni::ToolTip ToolTip READ toolTip)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)
    Q_PROPERTY(QString IconThemePath READ empty)
    Q_PROPERTY(QString XAyatanaLabel READ label)
    Q_PROPERTY(QString XAyatanaLabelGuide READ labelGuide)
    Q_PROPERTY(uint XAyatanaOrderingIndex READ orderingIndex)
public:
    // The item is the QObject parent, so it deletes the adaptor. Being a child of the item is also
    // how ExportAdaptors finds the adaptor.
    explicit StatusNotifierItemAdaptor(StatusNotifierItem* owner) : QDBusAbstractAdaptor(owner), m_owner(owner)
    {
        setAutoRelaySignals(false);
    }

    QString category() const { return QStringLiteral("ApplicationStatus"); }
    QString id() const { return m_owner->m_id; }
    QString title() const { return m_owner->m_title; }
    QString status() const { return QStringLiteral("Active"); }
    int windowId() const { return 0; }
    QString iconName() const { return {}; }
    QList<IconPixmap> iconPixmap() const { return pixmapsOf(m_owner->m_icon); }
    QString empty() const { return {}; }
    QList<IconPixmap> noPixmaps() const { return {}; }
    ToolTip toolTip() const { return ToolTip{QString(), {}, m_owner->m_toolTipTitle, m_owner->m_toolTipText}; }
    bool itemIsMenu() const { return true; }
    QDBusObjectPath menu() const { return QDBusObjectPath(StatusNotifierItem::kMenuPath); }
    QString label() const { return m_owner->m_label; }
    QString labelGuide() const { return m_owner->m_labelGuide; }
    uint orderingIndex() const { return 0; }

public Q_SLOTS:
    void Activate(int x, int y) { Q_EMIT m_owner->clicked(QPoint(x, y)); }
    void SecondaryActivate(int x, int y) { Q_EMIT m_owner->clicked(QPoint(x, y)); }
    void ContextMenu(int x, int y) { Q_EMIT m_owner->clicked(QPoint(x, y)); }
    // Accepted and ignored, so the panel gets an ordinary reply and not an unknown-method error.
    void Scroll(int, const QString&) {}

Q_SIGNALS:
    // NewTitle, NewIcon and NewToolTip carry no value, so the panel has to read the property
    // again; XAyatanaNewLabel brings its new values along.
    void NewTitle();
    void NewIcon();
    void NewAttentionIcon();
    void NewOverlayIcon();
    void NewToolTip();
    void NewStatus(const QString& status);
    void XAyatanaNewLabel(const QString& label, const QString& guide);

private:
    StatusNotifierItem* m_owner;
};

StatusNotifierItem::StatusNotifierItem(QString id, QDBusConnection bus, QObject* parent)
    : QObject(parent), m_id(std::move(id)), m_bus(std::move(bus))
{
    dbusmenu::registerTypes();
    // Shared by the whole process, so two items do not claim one name: in process 4242 the first
    // gets org.kde.StatusNotifierItem-4242-1, the second ends in -2.
    static std::atomic<int> counter{0};
    m_service = QStringLiteral("org.kde.StatusNotifierItem-%1-%2")
                    .arg(QCoreApplication::applicationPid())
                    .arg(++counter);
    m_adaptor = new StatusNotifierItemAdaptor(this);
    m_menu = std::make_unique<DBusMenuExporter>(m_bus, kMenuPath);
    m_watcher = std::make_unique<QDBusServiceWatcher>(kWatcherService, m_bus,
                                                      QDBusServiceWatcher::WatchForRegistration);
    // A panel that restarts forgets its items: tell the new one again.
    connect(m_watcher.get(), &QDBusServiceWatcher::serviceRegistered, this, [this] {
        if (m_shown)
            registerWithWatcher();
    });
}

StatusNotifierItem::~StatusNotifierItem()
{
    // Runs while m_bus and m_menu still exist, since members are destroyed after this body.
    hide();
}

bool StatusNotifierItem::watcherPresent(const QDBusConnection& bus)
{
    const QDBusConnectionInterface* iface = bus.interface();
    // Waits for the bus to answer. A missing interface and a failed query both count as no
    // watcher, since a failed reply's value is false.
    return iface && iface->isServiceRegistered(kWatcherService).value();
}

bool StatusNotifierItem::show()
{
    if (m_shown)
        return true;
    if (!m_bus.isConnected() || !watcherPresent(m_bus))
        return false;
    if (!m_bus.registerObject(kItemPath, this, QDBusConnection::ExportAdaptors))
        return false;
    // The name goes up last, so whoever sees it can already reach both objects. If either step
    // fails, both objects are taken down again; withdraw() therefore also runs after a publish()
    // that failed.
    if (!m_menu->publish() || !m_bus.registerService(m_service)) {
        m_menu->withdraw();
        m_bus.unregisterObject(kItemPath);
        return false;
    }
    m_shown = true;
    registerWithWatcher();
    return true;
}

void StatusNotifierItem::registerWithWatcher()
{
    QDBusMessage call = QDBusMessage::createMethodCall(kWatcherService, kWatcherPath, kWatcherService,
                                                       QStringLiteral("RegisterStatusNotifierItem"));
    call << m_service;
    // Without blocking: a panel that hangs must not hold the application.
    auto* pending = new QDBusPendingCallWatcher(m_bus.asyncCall(call, kRegisterTimeoutMs), this);
    // With `this` as context the handler cannot run on a destroyed item. A timeout after
    // kRegisterTimeoutMs arrives here as an error too.
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* watcher) {
        watcher->deleteLater();
        if (watcher->isError() && m_shown)
            Q_EMIT registrationFailed(watcher->error().message());
    });
}

void StatusNotifierItem::hide()
{
    if (!m_shown)
        return;
    m_shown = false;
    // The name goes first, so that it does not stand for objects already gone.
    m_bus.unregisterService(m_service);
    m_bus.unregisterObject(kItemPath);
    m_menu->withdraw();
}

void StatusNotifierItem::setIcon(const QImage& icon)
{
    if (icon == m_icon)
        return;
    m_icon = icon;
    if (m_shown)
        Q_EMIT m_adaptor->NewIcon();
}

void StatusNotifierItem::setTitle(const QString& title)
{
    if (title == m_title)
        return;
    m_title = title;
    if (m_shown)
        Q_EMIT m_adaptor->NewTitle();
}

void StatusNotifierItem::setLabel(const QString& label, const QString& guide)
{
    // Both are compared because a change of the guide alone must be signalled too.
    if (label == m_label && guide == m_labelGuide)
        return;
    m_label = label;
    m_labelGuide = guide;
    if (m_shown)
        Q_EMIT m_adaptor->XAyatanaNewLabel(m_label, m_labelGuide);
}

void StatusNotifierItem::setToolTip(const QString& title, const QString& text)
{
    if (title == m_toolTipTitle && text == m_toolTipText)
        return;
    m_toolTipTitle = title;
    m_toolTipText = text;
    if (m_shown)
        Q_EMIT m_adaptor->NewToolTip();
}

} // namespace nuvaro::platform

#include "StatusNotifierItem.moc"
