/*
 * Runs the capture status item on a message bus of the test's own, with one connection for the
 * application and one for the desktop panel. A fake watcher on the panel's side takes the
 * registration; helpers then read the item's properties and menu over D-Bus, so the checks see
 * what a panel would receive. Clicks go back the same way and end in a list of actions or in a
 * provided menu's own handlers. Both ends live in this process, so calls and waits must keep the
 * event loop turning. Buses without a willing watcher lead to the tray instead, and the anchor
 * rules are checked on plain rectangles.
 */
#include "recording/CaptureStatusItem.h"

#include "platform/desktop/StatusBusTypes.h"
#include "platform/desktop/StatusNotifierItem.h"

#include "support/BareSessionBus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QCursor>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using nuvaro::overlays::CaptureLabels;
using nuvaro::platform::StatusNotifierItem;
using nuvaro::platform::dbusmenu::LayoutItem;
using nuvaro::recording::CaptureStatusItem;

// A panel's StatusNotifierWatcher: it keeps the items registered with it
// and forgets one whose name leaves the bus.
class FakeWatcher : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
public:
    // No item is known yet; the names to watch are added as items register.
    explicit FakeWatcher(QDBusConnection bus) : m_vanish(QString(), bus, QDBusServiceWatcher::WatchForUnregistration)
    {
        // The name is dropped from the watch as well as from the list, so a later registration
        // under it starts afresh.
        connect(&m_vanish, &QDBusServiceWatcher::serviceUnregistered, this, [this](const QString& service) {
            items.removeAll(service);
            m_vanish.removeWatchedService(service);
        });
    }

    // In order of registration; the panel helpers talk to the first.
    QStringList items;
    // Counts every call, refused and repeated ones too, so a needless second registration shows
    // here even though the list keeps a name once.
    int registrations = 0;
    bool refuse = false;

public Q_SLOTS:
    // The slot's name is the method name on the bus, under the interface given in the class info,
    // so neither can be renamed freely.
    void RegisterStatusNotifierItem(const QString& service)
    {
        ++registrations;
        if (refuse) {
            // Takes the place of the usual empty reply. It works only while a call from the bus is
            // being handled.
            sendErrorReply(QDBusError::AccessDenied, QStringLiteral("not today"));
            return;
        }
        if (!items.contains(service)) {
            items << service;
            m_vanish.addWatchedService(service);
        }
    }

private:
    QDBusServiceWatcher m_vanish;
};

namespace {

// The private bus with two clients: the application's and the panel's
// (named per bus: Qt shares a connection by its name).
int busCount = 0;

struct PanelBus {
    // The members depend on their order: the connections need the bus's address, and only the
    // first name raises the counter, so the first instance gets app-1 and panel-1.
    nuvaro::test::BareSessionBus bus;
    const QString appName = QStringLiteral("app-%1").arg(++busCount);
    const QString panelName = QStringLiteral("panel-%1").arg(busCount);
    QDBusConnection app = QDBusConnection::connectToBus(bus.address(), appName);
    QDBusConnection panel = QDBusConnection::connectToBus(bus.address(), panelName);
    std::unique_ptr<FakeWatcher> watcher;

    // Without a watcher the pointer stays null, and the helpers that go through the list of items
    // must not be used.
    explicit PanelBus(bool withWatcher = true)
    {
        // The menu types have to be known to Qt D-Bus before a value of theirs is sent or read.
        nuvaro::platform::dbusmenu::registerTypes();
        if (!withWatcher)
            return;
        watcher = std::make_unique<FakeWatcher>(panel);
        // The object goes up before the name is claimed, so whoever sees the name appear finds the
        // object behind it.
        panel.registerObject(QStringLiteral("/StatusNotifierWatcher"), watcher.get(), QDBusConnection::ExportAllSlots);
        panel.registerService(StatusNotifierItem::kWatcherService);
    }
    ~PanelBus()
    {
        // Qt keeps named connections until told to drop them. This body runs before the members
        // go, so the bus is still there.
        QDBusConnection::disconnectFromBus(appName);
        QDBusConnection::disconnectFromBus(panelName);
    }

    // Waits for exactly this number, so it serves for an item's leaving (0) as well as for its
    // coming.
    bool waitForItems(qsizetype count)
    {
        return QTest::qWaitFor([&] { return watcher->items.size() == count; }, 5000);
    }
    // An empty string when nothing has registered, not an access out of range.
    QString item() const { return watcher->items.value(0); }

    // Asks as a panel would, through the standard Properties interface. A failed call gives an
    // invalid variant, which the callers see as an empty text or false.
    QVariant property(const QString& name, const QString& iface = QStringLiteral("org.kde.StatusNotifierItem"))
    {
        QDBusMessage get = QDBusMessage::createMethodCall(item(), StatusNotifierItem::kItemPath,
                                                          QStringLiteral("org.freedesktop.DBus.Properties"),
                                                          QStringLiteral("Get"));
        get << iface << name;
        // BlockWithGui keeps the event loop running during the call. The item that has to answer
        // lives in this process, so a plain block would keep it from replying.
        const QDBusMessage reply = panel.call(get, QDBus::BlockWithGui);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return {};
        // Get wraps the value in a variant of its own, hence the two steps to unpack it.
        return reply.arguments().first().value<QDBusVariant>().variant();
    }
    QString label() { return property(QStringLiteral("XAyatanaLabel")).toString(); }
    nuvaro::platform::sni::ToolTip toolTip()
    {
        nuvaro::platform::sni::ToolTip tip;
        // A structure arrives still marshalled; the operator takes it apart into the fields.
        property(QStringLiteral("ToolTip")).value<QDBusArgument>() >> tip;
        return tip;
    }

    // The whole menu as the panel fetches it, and its revision.
    std::pair<uint, LayoutItem> layout()
    {
        QDBusMessage call = QDBusMessage::createMethodCall(item(), StatusNotifierItem::kMenuPath,
                                                           QStringLiteral("com.canonical.dbusmenu"),
                                                           QStringLiteral("GetLayout"));
        // Parent 0 is the root, depth -1 the whole tree, and the empty list asks for all
        // properties.
        call << 0 << -1 << QStringList();
        const QDBusMessage reply = panel.call(call, QDBus::BlockWithGui);
        LayoutItem root;
        // A failed call marks the test as failed but still returns, with revision 0 and an empty
        // root, so the caller can go on.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2) {
            ADD_FAILURE() << qPrintable(reply.errorMessage());
            return {0, root};
        }
        reply.arguments().at(1).value<QDBusArgument>() >> root;
        return {reply.arguments().at(0).toUInt(), root};
    }
    // The top level only: a submenu gives its own title and not its entries, and a separator reads
    // "-".
    QStringList titles()
    {
        QStringList titles;
        for (const LayoutItem& child : layout().second.children) {
            titles << (child.properties.value(QStringLiteral("type")).toString() == QLatin1String("separator")
                           ? QStringLiteral("-")
                           : child.properties.value(QStringLiteral("label")).toString());
        }
        return titles;
    }
    void click(int index)
    {
        // The layout is fetched anew because the event needs the entry's current id. The index
        // counts separators too, so in the idle menu "Open Nuvaro" is 4, not 3.
        const LayoutItem root = layout().second;
        ASSERT_LT(index, root.children.size());
        QDBusMessage call = QDBusMessage::createMethodCall(item(), StatusNotifierItem::kMenuPath,
                                                           QStringLiteral("com.canonical.dbusmenu"),
                                                           QStringLiteral("Event"));
        // The arguments are id, event, data and timestamp. The timestamp has to be unsigned to
        // match the method's signature.
        call << root.children.at(index).id << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(0))
             << 0u;
        ASSERT_EQ(panel.call(call, QDBus::BlockWithGui).type(), QDBusMessage::ReplyMessage);
    }
};

struct Shown {
    // Declared before the item and so destroyed after it: the item uses this connection to the
    // end.
    PanelBus panel;
    CaptureStatusItem item{panel.app};
    QStringList actions;

    explicit Shown(CaptureStatusItem::MenuProvider provider = {})
    {
        // The handler and the provider are in place before the item shows, so what it first
        // registers already has them.
        item.setOnAction([this](const QString& action) { actions << action; });
        if (provider)
            item.setMenuProvider(std::move(provider));
        item.setVisible(true);
    }
};

} // namespace

TEST(CaptureStatusItem, TheTimeReadsMinutesAndSecondsBesideTheIconAndInTheTooltip)
{
    Shown shown;
    ASSERT_TRUE(shown.panel.waitForItems(1));
    EXPECT_EQ(shown.item.host(), CaptureStatusItem::Host::StatusNotifier);
    EXPECT_EQ(shown.panel.label(), QString());
    EXPECT_EQ(shown.panel.property(QStringLiteral("ItemIsMenu")).toBool(), true);
    EXPECT_EQ(shown.panel.toolTip().title, QStringLiteral("Record Screen…"));
    EXPECT_TRUE(shown.item.isTemplateImage());

    // 75 s is 1:15. Minutes run on past the hour, so 3665 s is 61:05 and not 1:01:05, and a
    // negative time reads as zero. The label begins with a space to stand off from the icon; the
    // tooltip goes without it.
    const struct {
        int seconds;
        QString label;
    } cases[] = {{0, QStringLiteral(" 00:00")}, {75, QStringLiteral(" 01:15")}, {3665, QStringLiteral(" 61:05")},
                 {-4, QStringLiteral(" 00:00")}};
    for (const auto& c : cases) {
        shown.item.setRecording(true, c.seconds);
        EXPECT_EQ(shown.panel.label(), c.label) << c.seconds;
        EXPECT_EQ(shown.panel.toolTip().text, c.label.trimmed()) << c.seconds;
        EXPECT_EQ(shown.item.title(), c.label);
    }
    EXPECT_EQ(shown.panel.toolTip().title, QStringLiteral("Stop Recording"));
    // The recording symbol brings its own red, so it is no longer a template as the idle one was.
    EXPECT_FALSE(shown.item.isTemplateImage());
    // The red symbol is on the bus as the icon.
    const QImage red = shown.item.image();
    EXPECT_FALSE(red.isNull());
    EXPECT_FALSE(shown.panel.property(QStringLiteral("IconPixmap")).isNull());

    shown.item.setRecording(false, 0);
    EXPECT_EQ(shown.panel.label(), QString());
    EXPECT_EQ(shown.panel.toolTip().text, QString());

    // The application's image replaces the idle symbol at once.
    QImage idle(18, 12, QImage::Format_ARGB32);
    // Width and height differ, so a mix-up of the two would show in the size check below.
    idle.fill(Qt::blue);
    shown.item.setIdleImage(idle);
    EXPECT_EQ(shown.item.image(), idle);
    EXPECT_TRUE(shown.item.isTemplateImage());
    QList<nuvaro::platform::sni::IconPixmap> pixmaps;
    // A list of pixmaps, marshalled like the tooltip; the one image is expected to give one entry
    // of its own size.
    shown.panel.property(QStringLiteral("IconPixmap")).value<QDBusArgument>() >> pixmaps;
    ASSERT_EQ(pixmaps.size(), 1);
    EXPECT_EQ(QSize(pixmaps.front().width, pixmaps.front().height), QSize(18, 12));
    // ARGB, network byte order.
    EXPECT_EQ(pixmaps.front().bytes.left(4), QByteArray::fromHex("ff0000ff"));
}

TEST(CaptureStatusItem, TheBuiltInMenuFollowsTheRecordingFlagAndReportsItsActions)
{
    Shown shown;
    ASSERT_TRUE(shown.panel.waitForItems(1));
    const QStringList idle = {QStringLiteral("Record Screen…"), QStringLiteral("Capture Screen"),
                              QStringLiteral("Capture Area"), QStringLiteral("-"), QStringLiteral("Open Nuvaro")};
    EXPECT_EQ(shown.panel.titles(), idle);

    // The panel opening the menu anchors the recorder panel at the pointer.
    bool opened = false;
    QObject::connect(shown.item.menu(), &QMenu::aboutToShow, [&opened] { opened = true; });
    QDBusMessage show = QDBusMessage::createMethodCall(shown.panel.item(), StatusNotifierItem::kMenuPath,
                                                       QStringLiteral("com.canonical.dbusmenu"),
                                                       QStringLiteral("AboutToShow"));
    // Id 0 is the root menu.
    show << 0;
    shown.panel.panel.call(show, QDBus::BlockWithGui);
    // Polled, because the menu's signal need not have fired by the time the reply is in.
    ASSERT_TRUE(QTest::qWaitFor([&] { return opened; }, 5000));
    EXPECT_EQ(shown.item.button(), QRect(QCursor::pos(), QSize(1, 1)));

    shown.item.setRecording(true, 0);
    // This revision is the baseline for two checks: a tick of the clock must leave it alone, and
    // the end of the recording must raise it.
    const auto [revision, recording] = shown.panel.layout();
    EXPECT_EQ(recording.children.value(0).properties.value(QStringLiteral("label")).toString(),
              QStringLiteral("Stop Recording"));
    // A tick changes the text only: the panel's menu stays as it is.
    shown.item.setRecording(true, 76);
    EXPECT_EQ(shown.panel.label(), QStringLiteral(" 01:16"));
    EXPECT_EQ(shown.panel.layout().first, revision);

    // The same position means stop while recording and record when idle, so this click also shows
    // that the menu in force is the one that answers.
    shown.panel.click(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shown.actions.isEmpty(); }, 5000));
    EXPECT_EQ(shown.actions, QStringList{QStringLiteral("stopRecording")});

    shown.item.setRecording(false, 0);
    EXPECT_GT(shown.panel.layout().first, revision);
    EXPECT_EQ(shown.panel.titles(), idle);
    // Positions 0, 2 and 4 are record, area and open, with the separator at 3. Together with the
    // earlier stop that makes four actions, in the order of the clicks.
    shown.panel.click(0);
    shown.panel.click(2);
    shown.panel.click(4);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.actions.size() == 4; }, 5000));
    EXPECT_EQ(shown.actions, (QStringList{QStringLiteral("stopRecording"), QStringLiteral("record"),
                                          QStringLiteral("captureArea"), QStringLiteral("openApp")}));

    // To look at: the menu and the icon in both states.
    if (const QString folder = qEnvironmentVariable("NUVARO_RECORDING_PNG_DIR"); !folder.isEmpty()) {
        for (bool recording : {false, true}) {
            shown.item.setRecording(recording, 75);
            // The menu was never popped up here, so it has to be given its size before it can be
            // grabbed.
            shown.item.menu()->adjustSize();
            shown.item.menu()->grab().save(folder + QStringLiteral("/status-menu-%1.png").arg(recording));
            shown.item.image().save(folder + QStringLiteral("/status-icon-%1.png").arg(recording));
        }
    }
}

TEST(CaptureStatusItem, AProvidedMenuReplacesTheBuiltInOneAndOnActionIsNeverCalled)
{
    // The flag passed at each request for a menu, to show when the item asks for a new one.
    std::vector<bool> asked;
    int hubClicks = 0;
    // Set before the item shows, as the capture hub does.
    Shown shown([&](bool recording) {
        asked.push_back(recording);
        auto* menu = new QMenu();
        // A doubled '&' is Qt's way to write a literal one, so the panel has to read "Hub &
        // record".
        QObject::connect(menu->addAction(recording ? QStringLiteral("Hub stop") : QStringLiteral("Hub && record")),
                         &QAction::triggered, [&hubClicks] { ++hubClicks; });
        menu->addMenu(QStringLiteral("More"))->addAction(QStringLiteral("Inner"));
        return menu;
    });
    ASSERT_TRUE(shown.panel.waitForItems(1));
    // The first layout the panel sees is the hub's.
    EXPECT_EQ(shown.panel.layout().first, 1u);
    EXPECT_EQ(shown.panel.titles(), (QStringList{QStringLiteral("Hub & record"), QStringLiteral("More")}));
    const LayoutItem root = shown.panel.layout().second;
    EXPECT_EQ(root.children.value(1).properties.value(QStringLiteral("children-display")).toString(),
              QStringLiteral("submenu"));
    EXPECT_EQ(root.children.value(1).children.value(0).properties.value(QStringLiteral("label")).toString(),
              QStringLiteral("Inner"));

    shown.item.setRecording(true, 0);
    EXPECT_EQ(shown.panel.titles(), (QStringList{QStringLiteral("Hub stop"), QStringLiteral("More")}));
    shown.panel.click(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return hubClicks == 1; }, 5000));
    // New labels are for the built-in menu. The provider is asked again, but its text stays as it
    // was.
    shown.item.update(CaptureLabels{.menuStop = QStringLiteral("Halt")});
    EXPECT_EQ(shown.panel.titles().value(0), QStringLiteral("Hub stop"));
    // Asked once on showing, once when the recording began and once for the new labels.
    EXPECT_EQ(asked, (std::vector<bool>{false, true, true}));
    // The click went to the provided action's own handler and to nobody else.
    EXPECT_TRUE(shown.actions.isEmpty());

    // A hub menu that changes while open (its running time) reaches the
    // panel as a new layout.
    const uint before = shown.panel.layout().first;
    shown.item.menu()->actions().first()->setText(QStringLiteral("Hub stop · 00:01"));
    // Polled, since the changed text may reach the bus only after a turn of the event loop.
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown.panel.layout().first > before; }, 5000));
    EXPECT_EQ(shown.panel.titles().value(0), QStringLiteral("Hub stop · 00:01"));
}

TEST(CaptureStatusItem, ShowingTwiceRegistersOneItemAndHidingRemovesIt)
{
    Shown shown;
    shown.item.setVisible(true);
    ASSERT_TRUE(shown.panel.waitForItems(1));
    // The wait above is content with the first registration; this leaves time for a wrong second
    // one to arrive and be counted.
    QTest::qWait(100);
    EXPECT_EQ(shown.panel.watcher->registrations, 1);
    EXPECT_TRUE(shown.item.button().has_value());

    shown.item.setVisible(false);
    // The fake watcher forgets an item only when its name leaves the bus, so this shows that
    // hiding gives the name up.
    EXPECT_TRUE(shown.panel.waitForItems(0));
    EXPECT_FALSE(shown.item.button().has_value());
    EXPECT_EQ(shown.item.menu(), nullptr);
    shown.item.setVisible(false);
    EXPECT_FALSE(shown.item.isVisible());

    // While hidden only the flag is kept; showing applies it.
    shown.item.setRecording(true, 30);
    EXPECT_TRUE(shown.item.isRecording());
    shown.item.setVisible(true);
    ASSERT_TRUE(shown.panel.waitForItems(1));
    // The 30 seconds set while hidden are gone: the label starts at zero, and only the flag has
    // lasted.
    EXPECT_EQ(shown.panel.label(), QStringLiteral(" 00:00"));
    EXPECT_EQ(shown.panel.titles().value(0), QStringLiteral("Stop Recording"));
}

TEST(CaptureStatusItem, AnItemRegistersAgainWithARestartedPanelAndFallsBackWhenRefused)
{
    Shown shown;
    ASSERT_TRUE(shown.panel.waitForItems(1));
    // A restarting panel is played by its name leaving the bus and coming back, which is all that
    // the item can notice.
    shown.panel.panel.unregisterService(StatusNotifierItem::kWatcherService);
    // Emptied by hand: the item's own name stays on the bus, so the fake watcher would not forget
    // it, and the wait below would pass without a new registration.
    shown.panel.watcher->items.clear();
    shown.panel.panel.registerService(StatusNotifierItem::kWatcherService);
    ASSERT_TRUE(shown.panel.waitForItems(1));
    EXPECT_EQ(shown.panel.watcher->registrations, 2);

    PanelBus refusing;
    // Set before the item shows, so that its very first registration is turned down.
    refusing.watcher->refuse = true;
    CaptureStatusItem item(refusing.app);
    item.setVisible(true);
    // The refusal comes as a reply over the bus, so the change to the tray is waited for.
    EXPECT_TRUE(QTest::qWaitFor([&] { return item.host() == CaptureStatusItem::Host::Tray; }, 5000));
    EXPECT_NE(item.menu(), nullptr);
    QTest::qWait(100);
    // An item that ends up in the tray must not keep its name on the bus, where a panel could
    // still find it. The bus itself is asked for all names.
    const QStringList names = refusing.panel.interface()->registeredServiceNames().value();
    for (const QString& name : names)
        EXPECT_FALSE(name.startsWith(QStringLiteral("org.kde.StatusNotifierItem"))) << qPrintable(name);
}

TEST(CaptureStatusItem, NewLabelsChangeTheMenuAtOnceAndTheDescriptionAtTheNextState)
{
    Shown shown;
    ASSERT_TRUE(shown.panel.waitForItems(1));
    // Texts stay literal: '&' is no mnemonic, and '_' goes doubled, as
    // dbusmenu wants a literal underscore.
    shown.item.update(CaptureLabels{.menuRecord = QStringLiteral("Aufnehmen…"),
                                    .menuCaptureArea = QStringLiteral("Bild & Ton"),
                                    .menuOpenApp = QStringLiteral("Öffnen_jetzt")});
    // The label left out above keeps its default, so "Capture Screen" is unchanged among the new
    // texts.
    EXPECT_EQ(shown.panel.titles(), (QStringList{QStringLiteral("Aufnehmen…"), QStringLiteral("Capture Screen"),
                                                 QStringLiteral("Bild & Ton"), QStringLiteral("-"),
                                                 QStringLiteral("Öffnen__jetzt")}));
    EXPECT_EQ(shown.panel.toolTip().title, QStringLiteral("Record Screen…"));
    // The flag was false already; the call alone is enough to bring the new description.
    shown.item.setRecording(false, 0);
    EXPECT_EQ(shown.panel.toolTip().title, QStringLiteral("Aufnehmen…"));
}

TEST(CaptureStatusItem, WithoutAWatcherTheTrayShowsTheTimeInItsTooltip)
{
    PanelBus panel(false);
    CaptureStatusItem item(panel.app);
    item.setVisible(true);
    // Checked with no wait, unlike the refused case: with no watcher on the bus there is no reply
    // to wait for.
    EXPECT_EQ(item.host(), CaptureStatusItem::Host::Tray);
    EXPECT_EQ(item.toolTip(), QStringLiteral("Record Screen…"));
    item.setRecording(true, 75);
    // The tray has no label beside its icon, so the time is joined to the title here. When idle
    // the title stands alone.
    EXPECT_EQ(item.toolTip(), QStringLiteral("Stop Recording · 01:15"));
    EXPECT_EQ(item.menu()->actions().first()->text(), QStringLiteral("Stop Recording"));
    const QStringList names = panel.panel.interface()->registeredServiceNames().value();
    for (const QString& name : names)
        EXPECT_FALSE(name.startsWith(QStringLiteral("org.kde.StatusNotifierItem"))) << qPrintable(name);
}

TEST(CaptureStatusItem, TheAnchorIsTheTrayThenTheClickThenTheCornerOfTheScreenUnderThePointer)
{
    // Each pair is a screen's whole area and the part left free by panels: the first loses 30 at
    // the top, the second 24 on the right.
    const std::vector<std::pair<QRect, QRect>> screens = {
        {QRect(0, 0, 1280, 800), QRect(0, 30, 1280, 770)},
        {QRect(1280, 0, 1024, 768), QRect(1280, 0, 1000, 768)},
    };
    // The tray's rectangle wins over a click, and a click becomes a 1 x 1 rectangle. Failing both,
    // it is the top right pixel of the free area: 1280 - 1 = 1279 at y 30, or 1280 + 1000 - 1 =
    // 2279 at y 0. A pointer outside both screens falls back to the first, and a click at -30000,
    // on no screen, counts as none.
    const struct {
        std::optional<QRect> tray;
        std::optional<QPoint> click;
        QPoint pointer;
        QRect expected;
    } cases[] = {
        {QRect(1200, 0, 24, 24), QPoint(5, 5), QPoint(10, 10), QRect(1200, 0, 24, 24)},
        {std::nullopt, QPoint(1250, 12), QPoint(10, 10), QRect(1250, 12, 1, 1)},
        {std::nullopt, std::nullopt, QPoint(10, 10), QRect(1279, 30, 1, 1)},
        {std::nullopt, std::nullopt, QPoint(1500, 10), QRect(2279, 0, 1, 1)},
        {std::nullopt, std::nullopt, QPoint(-50, 900), QRect(1279, 30, 1, 1)},
        {std::nullopt, QPoint(-30000, 5), QPoint(1500, 10), QRect(2279, 0, 1, 1)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CaptureStatusItem::anchorIn(c.tray, c.click, c.pointer, screens), c.expected);
}

#include "CaptureStatusItemTest.moc"
