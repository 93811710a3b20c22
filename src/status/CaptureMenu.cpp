/*
 * Fills a QMenu in one of two shapes: a short recording menu with a running clock, or an idle menu
 * of capture, library, drive, assistant and gesture items, optionally followed by storage and
 * application items. fill() makes one MenuTarget per filling, which remembers the changing items
 * and passes clicks to the caller's action as CaptureMenuAction values. When the menu is about to
 * show, the target re-reads the current states, and a timer then keeps the clock and storage lines
 * up to date until the menu hides or a tick limit is reached.
 */
#include "status/CaptureMenu.h"

#include "platform/Async.h"
#include "status/CaptureHotkey.h"
#include "status/StorageBarView.h"
#include "status/Symbols.h"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QWidgetAction>

#include <optional>

namespace nuvaro::status {
namespace {

constexpr int kSymbolSize = 16;
// The menu carries its current MenuTarget under this property, which is how a later fill() finds
// the one to retire.
constexpr const char* kTargetProperty = "nuvaroCaptureMenuTarget";

StorageStatus& storage()
{
    // The hook is looked up on each call, so setting CaptureMenu::storageStatus also redirects
    // menus that are already filled.
    return CaptureMenu::storageStatus ? CaptureMenu::storageStatus() : StorageStatus::shared();
}

QString trMenu(const char* text)
{
    return QCoreApplication::translate("CaptureMenu", text);
}

// The storage bar's item: its image travels over DBusMenu (which drops
// widgets); in-process menus show the bar itself.
class StorageBarAction : public QWidgetAction {
public:
    explicit StorageBarAction(QObject* parent) : QWidgetAction(parent) { setEnabled(false); }

    void setQuota(const std::optional<StorageStatus::Quota>& quota)
    {
        // Kept as well as drawn, because createWidget() may run later and must start from the
        // latest quota. The icon serves hosts that drop widgets; the loop updates the bars already
        // on screen.
        quota_ = quota;
        setIcon(QIcon(QPixmap::fromImage(StorageBarView::image(quota, QApplication::palette(), StorageBarView::kWidth,
                                                               qApp->devicePixelRatio()))));
        // The cast holds because createWidget() makes nothing but StorageBarView.
        for (QWidget* widget : createdWidgets())
            static_cast<StorageBarView*>(widget)->setQuota(quota);
    }
    const std::optional<StorageStatus::Quota>& quota() const { return quota_; }

protected:
    QWidget* createWidget(QWidget* parent) override { return new StorageBarView(quota_, parent); }

private:
    std::optional<StorageStatus::Quota> quota_;
};

// The object behind one filling of a menu: it runs the items' actions,
// keeps the items that change, and refreshes them while the menu is open.
class MenuTarget : public QObject {
public:
    // As a child of the menu the target lives no longer than the menu does, and its connections
    // end with it.
    MenuTarget(CaptureMenu::Action action, QMenu* menu) : QObject(menu), action_(std::move(action))
    {
        // One tick a second, so ticks_ can be compared directly with kTimerLimitSeconds.
        timer_.setInterval(1000);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
        QObject::connect(menu, &QMenu::aboutToShow, this, [this] { willOpen(); });
        QObject::connect(menu, &QMenu::aboutToHide, this, [this] { didClose(); });
    }

    // Queued, so that the action never runs inside the menu's handling of
    // the click; a refill meanwhile does not stop it.
    void run(CaptureMenuAction action) const
    {
        // The lambda owns a copy of action_ and the call is posted to the application object, not
        // to this target. Deleting the target before the event loop gets there therefore neither
        // cancels the call nor leaves it with a dangling pointer.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [run = action_, action] { run(action); }, Qt::QueuedConnection);
    }

    QAction* item(QMenu* menu, const QString& title, const QString& symbolName, const QColor& color,
                  std::optional<CaptureMenuAction> action)
    {
        auto* item = menu->addAction(title);
        if (!symbolName.isEmpty())
            item->setIcon(CaptureMenu::symbol(symbolName, color));
        // Without an action the item is connected to nothing and only shows text, as the recording
        // header and the upload line do. With one, the connection has this target as its context
        // and ends when the target is deleted.
        if (action)
            QObject::connect(item, &QAction::triggered, this, [this, a = *action] { run(a); });
        return item;
    }
    QAction* hotkeyItem(QMenu* menu, const QString& title, CaptureHotkey hotkey, const QString& symbolName,
                        const QColor& color, CaptureMenuAction action)
    {
        QAction* result = item(menu, title, symbolName, color, action);
        // The menu shows the key combination beside the title; the tool tip carries the same keys
        // in their spoken form.
        result->setShortcut(CaptureHotkeys::keySequence(hotkey));
        result->setToolTip(CaptureHotkeys::spokenString(hotkey));
        return result;
    }

    // Text and icon name what a click will do, not the present state: a paused recording shows
    // "Resume Recording" with the play symbol. Idle menus have no pause item, so this returns at
    // once there.
    void refreshPause()
    {
        if (!pauseItem)
            return;
        const bool paused = CaptureMenu::recordingPaused();
        pauseItem->setText(paused ? trMenu("Resume Recording") : trMenu("Pause Recording"));
        pauseItem->setIcon(paused ? pauseImages.second : pauseImages.first);
    }
    void refreshDriveToggle()
    {
        if (!driveToggle)
            return;
        const bool paused = CaptureMenu::drivePaused();
        driveToggle->setText(paused ? trMenu("Resume Sync") : trMenu("Pause Sync"));
        driveToggle->setIcon(paused ? driveImages.second : driveImages.first);
    }
    void refreshHandToggle()
    {
        if (!handToggle)
            return;
        // Three cases: On is checked, waiting for permission is unchecked with a longer title, and
        // anything else is unchecked with the plain title. Setting the check here also overrides
        // the one Qt flipped by itself on a click.
        const HandControlState state = CaptureMenu::handControlState();
        handToggle->setChecked(state == HandControlState::On);
        handToggle->setText(state == HandControlState::WaitingForPermission
                                ? trMenu("Hand Control (waiting for Accessibility…)")
                                : trMenu("Hand Control"));
        handToggle->setToolTip(trMenu("Move the pointer with your hand; pinch to click, pinch and move to drag a window."));
    }

    // States can change while the menu is closed, so the toggles are read again before it appears.
    // Storage is touched only when this filling has a storage bar.
    void willOpen()
    {
        refreshPause();
        refreshDriveToggle();
        refreshHandToggle();
        if (orbToggle)
            orbToggle->setChecked(CaptureMenu::orbVisible());
        if (storageBar) {
            storage().attachDriveProgress();
            storage().refresh();
        }
        // The timer runs only when something on the menu changes with time. An idle menu filled
        // without storage returns here and never ticks.
        const bool needsClock = (header && startedAt) || storageBar;
        if (!needsClock)
            return;
        // The first update happens now rather than a second after opening. The count is reset
        // after it, so a timer still running from an earlier opening gets its full limit again.
        tick();
        ticks_ = 0;
        timer_.start();
    }
    void didClose() { timer_.stop(); }
    void stop() { timer_.stop(); }
    bool timerRunning() const { return timer_.isActive(); }

    void tick()
    {
        // DBusMenu hosts may never say that the menu closed.
        if (timer_.isActive() && ++ticks_ >= CaptureMenu::kTimerLimitSeconds)
            timer_.stop();
        // The quota is polled on each tick, so a value that arrives after refresh() appears while
        // the menu is still open. The usage line and the bar take the same reading and can't show
        // different figures.
        if (storageBar) {
            const std::optional<StorageStatus::Quota> quota = storage().quota();
            storageBar->setQuota(quota);
            if (usageItem)
                usageItem->setText(StorageStatus::usageText(quota));
            if (uploadItem) {
                const std::optional<StorageStatus::Uploads> uploads = storage().uploads();
                // The upload line is visible only while there are uploads to report. With sync
                // paused it gives the number of waiting files in place of the upload text.
                uploadItem->setVisible(uploads.has_value());
                if (uploads)
                    uploadItem->setText(CaptureMenu::drivePaused() ? CaptureMenu::waitingText(uploads->files)
                                                                   : StorageStatus::uploadsText(*uploads));
            }
        }
        if (startedAt) {
            // The recordingElapsed hook wins when it is set; otherwise the time is counted from
            // startedAt. With startedAt 65 s back, a tick two seconds later gives 67, shown as
            // 01:07. The clamp makes the 64-bit count fit headerTitle()'s int.
            const qint64 seconds = CaptureMenu::recordingElapsed
                                       ? CaptureMenu::recordingElapsed()
                                       : startedAt->msecsTo(platform::Clock::current().now()) / 1000;
            if (header)
                header->setText(CaptureMenu::headerTitle(int(std::clamp<qint64>(seconds, INT_MIN, INT_MAX)),
                                                         CaptureMenu::recordingPaused()));
        }
    }

    // These are QPointers because QMenu::clear() deletes the menu's own actions while an old
    // target may wait a little longer for deletion. The pointers then read as null, so test them
    // before use; null also marks an item that this kind of menu doesn't have.
    QPointer<QAction> header;
    QPointer<QAction> pauseItem;
    QPointer<QAction> usageItem;
    QPointer<StorageBarAction> storageBar;
    QPointer<QAction> uploadItem;
    QPointer<QAction> driveToggle;
    QPointer<QAction> handToggle;
    QPointer<QAction> orbToggle;
    std::pair<QIcon, QIcon> driveImages; // pause, resume
    std::pair<QIcon, QIcon> pauseImages; // pause, resume
    // Set only for a recording menu; while it is empty, tick() leaves the clock alone.
    std::optional<QDateTime> startedAt;

private:
    CaptureMenu::Action action_;
    QTimer timer_;
    int ticks_ = 0;
};

void addRecordingItems(QMenu* menu, MenuTarget* target, int elapsed)
{
    const int seconds = std::max(elapsed, 0);
    QAction* header = target->item(menu, CaptureMenu::headerTitle(seconds, CaptureMenu::recordingPaused()),
                                   QStringLiteral("record.circle.fill"), CaptureMenu::red(), std::nullopt);
    header->setEnabled(false);
    target->header = header;
    // Backdated by the time already recorded, so the count goes on from there: with 90 s elapsed
    // at filling, ten seconds later it gives 100.
    target->startedAt = platform::Clock::current().now().addSecs(-seconds);
    menu->addSeparator();
    target->hotkeyItem(menu, trMenu("Stop Recording"), CaptureHotkey::StopRecording, QStringLiteral("stop.circle.fill"),
                       CaptureMenu::red(), CaptureMenuAction::Stop);
    target->pauseItem = target->item(menu, trMenu("Pause Recording"), QStringLiteral("pause.circle"), CaptureMenu::orange(),
                                     CaptureMenuAction::TogglePause);
    // The two icons must be in place before refreshPause(), which picks one of them; called
    // earlier, it would set an empty icon.
    target->pauseImages = {CaptureMenu::symbol(QStringLiteral("pause.circle"), CaptureMenu::orange()),
                           CaptureMenu::symbol(QStringLiteral("play.circle"), CaptureMenu::orange())};
    target->refreshPause();
    target->item(menu, trMenu("Restart Recording"), QStringLiteral("arrow.counterclockwise.circle"), CaptureMenu::orange(),
                 CaptureMenuAction::Restart);
}

void addIdleItems(QMenu* menu, MenuTarget* target, bool withStorage)
{
    using A = CaptureMenuAction;
    const QColor red = CaptureMenu::red();
    const QColor orange = CaptureMenu::orange();
    const QColor blue = CaptureMenu::blue();

    // A plain heading, added without the target, so clicking it sends no action.
    QAction* title = menu->addAction(QStringLiteral("Nuvaro"));
    QFont font = title->font();
    font.setPointSize(13);
    font.setWeight(QFont::DemiBold);
    title->setFont(font);
    const QIcon appIcon(QStringLiteral(":/status/app-icon.svg"));
    if (!appIcon.isNull())
        title->setIcon(QIcon(appIcon.pixmap(QSize(18, 18), qApp->devicePixelRatio())));
    menu->addSeparator();

    menu->addSection(trMenu("Videos"));
    target->item(menu, trMenu("Record…"), QStringLiteral("record.circle.fill"), red, A::RecordPanel);
    target->hotkeyItem(menu, trMenu("Record Display"), CaptureHotkey::RecordDisplay, QStringLiteral("display"), red,
                       A::RecordDisplay);
    target->hotkeyItem(menu, trMenu("Record Window"), CaptureHotkey::RecordWindow, QStringLiteral("macwindow.badge.plus"),
                       red, A::RecordWindow);
    target->hotkeyItem(menu, trMenu("Record Area"), CaptureHotkey::RecordArea,
                       QStringLiteral("rectangle.dashed.badge.record"), red, A::RecordArea);
    menu->addSeparator();

    menu->addSection(trMenu("Screenshots"));
    target->hotkeyItem(menu, trMenu("Capture Display"), CaptureHotkey::CaptureDisplay, QStringLiteral("camera.viewfinder"),
                       orange, A::CaptureDisplay);
    target->hotkeyItem(menu, trMenu("Capture Area"), CaptureHotkey::CaptureArea, QStringLiteral("rectangle.dashed"), orange,
                       A::CaptureArea);
    menu->addSeparator();

    menu->addSection(trMenu("Library"));
    target->item(menu, trMenu("My Recordings and Screenshots"), QStringLiteral("play.rectangle.on.rectangle"),
                 CaptureMenu::purple(), A::OpenLibrary);

    menu->addSection(trMenu("Nuvaro Drive"));
    target->item(menu, trMenu("Open in File Manager"), QStringLiteral("flame.fill"), blue, A::OpenDrive);
    target->driveToggle =
        target->item(menu, trMenu("Pause Sync"), QStringLiteral("pause.circle"), blue, A::ToggleDriveSync);
    // As with the pause item, the icon pair has to be stored before the refresh that chooses from
    // it.
    target->driveImages = {CaptureMenu::symbol(QStringLiteral("pause.circle"), blue),
                           CaptureMenu::symbol(QStringLiteral("play.circle"), blue)};
    target->refreshDriveToggle();
    target->item(menu, trMenu("Sync Status…"), QStringLiteral("arrow.triangle.2.circlepath.icloud"), blue,
                 A::DriveSettings);

    menu->addSection(trMenu("AI Assistant"));
    target->item(menu, trMenu("Talk to Kova"), QStringLiteral("flame.fill"), orange, A::OpenKova);
    QAction* orb = target->item(menu, trMenu("Kova Orb on Desktop"), QStringLiteral("circle.circle.fill"), orange,
                                A::ToggleKovaOrb);
    // A checkable action flips its own check on a click, before the queued action has run.
    // willOpen() sets it from orbVisible() again at the next opening, so the check follows the
    // real state even if the request had no effect.
    orb->setCheckable(true);
    orb->setChecked(CaptureMenu::orbVisible());
    target->orbToggle = orb;

    menu->addSection(trMenu("Gestures"));
    QAction* hand =
        target->item(menu, trMenu("Hand Control"), QStringLiteral("hand.raised"), orange, A::ToggleHandControl);
    hand->setCheckable(true);
    target->handToggle = hand;
    target->refreshHandToggle();
    target->item(menu, trMenu("Hand Control Settings…"), QStringLiteral("slider.horizontal.3"), orange,
                 A::HandControlSettings);
    // Without storage the menu ends after the gestures: the Settings, update, open and quit items
    // below are left out too, not just the storage lines.
    if (!withStorage)
        return;

    menu->addSection(trMenu("Storage"));
    const std::optional<StorageStatus::Quota> quota = storage().quota();
    target->usageItem = target->item(menu, StorageStatus::usageText(quota), QStringLiteral("internaldrive"), orange,
                                     A::GetMoreStorage);
    // The bar belongs to the menu, so clear() removes it at the next filling and the target's
    // pointer to it becomes null.
    auto* bar = new StorageBarAction(menu);
    bar->setQuota(quota);
    menu->addAction(bar);
    target->storageBar = bar;
    // Added empty and hidden to hold its place above "Get More Storage…"; the tick made on opening
    // fills and shows it when uploads exist.
    QAction* upload = target->item(menu, QString(), QStringLiteral("arrow.up.circle"), blue, std::nullopt);
    upload->setEnabled(false);
    upload->setVisible(false);
    target->uploadItem = upload;
    target->item(menu, trMenu("Get More Storage…"), QStringLiteral("plus.circle"), orange, A::GetMoreStorage);
    menu->addSeparator();

    // The colour is read once, at filling, so these icons follow a changed palette only after the
    // next fill().
    const QColor label = QApplication::palette().color(QPalette::WindowText);
    target->item(menu, trMenu("Settings…"), QStringLiteral("gearshape"), label, A::Settings)
        ->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    target->item(menu, trMenu("Check for Updates…"), QStringLiteral("arrow.triangle.2.circlepath"), label,
                 A::CheckForUpdates);
    target->item(menu, trMenu("Open Nuvaro Desktop"), QStringLiteral("macwindow.on.rectangle"), label, A::OpenApp);
    target->item(menu, trMenu("Quit Nuvaro Desktop"), QStringLiteral("power"), label, A::Quit)
        ->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
}

} // namespace

QIcon CaptureMenu::symbol(const QString& name, const QColor& color)
{
    // Falls back to a scale of 1 when no application object exists yet.
    return QIcon(symbolPixmap(name, kSymbolSize, color, qApp ? qApp->devicePixelRatio() : 1.0));
}

// With a null parent the caller owns the returned menu and must delete it.
QMenu* CaptureMenu::build(bool recording, int elapsed, bool storage, Action action, QWidget* parent)
{
    auto* menu = new QMenu(parent);
    fill(menu, recording, elapsed, storage, std::move(action));
    return menu;
}

void CaptureMenu::fill(QMenu* menu, bool recording, int elapsed, bool storage, Action action)
{
    // The earlier filling's target goes with its items; its timer stops now.
    if (auto* old = static_cast<MenuTarget*>(menu->property(kTargetProperty).value<QObject*>())) {
        old->stop();
        // deleteLater() leaves the old target alive until the event loop runs. Disconnected from
        // the menu, it can't answer an aboutToShow in between and start its timer again.
        QObject::disconnect(menu, nullptr, old, nullptr);
        old->deleteLater();
    }
    menu->clear();
    // Made after clear() and before the items, which connect to it. Its clock starts at the menu's
    // next aboutToShow, not here.
    auto* target = new MenuTarget(std::move(action), menu);
    // Stored as QObject* and cast back to MenuTarget above, so nothing but a MenuTarget may be put
    // under this property.
    menu->setProperty(kTargetProperty, QVariant::fromValue<QObject*>(target));
    if (recording)
        addRecordingItems(menu, target, elapsed);
    else
        addIdleItems(menu, target, storage);
}

QString CaptureMenu::headerTitle(int seconds, bool paused)
{
    // Negative times read as 00:00. There is no hours field, so minutes run past 59: 125 s gives
    // 02:05 and 3725 s gives 62:05.
    const int count = std::max(seconds, 0);
    return QStringLiteral("%1 \u00B7 %2:%3")
        .arg(paused ? trMenu("Paused") : trMenu("Recording"))
        .arg(count / 60, 2, 10, QLatin1Char('0'))
        .arg(count % 60, 2, 10, QLatin1Char('0'));
}

QString CaptureMenu::waitingText(int files)
{
    return trMenu("%1 waiting · sync paused").arg(StorageStatus::filesPhrase(files));
}

} // namespace nuvaro::status
