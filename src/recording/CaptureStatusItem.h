#pragma once

#include "overlays/CaptureLabels.h"

#include <QColor>
#include <QDBusConnection>
#include <QImage>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QMenu>
class QSystemTrayIcon;

namespace nuvaro::platform {
class StatusNotifierItem;
}

namespace nuvaro::recording {

// The capture icon in the panel. While idle it shows the application's
// panel image; while a recording runs, the red recording symbol with the
// elapsed time beside it (" 01:15"). A click opens its menu: a small
// built-in menu of capture actions, or the one `menuProvider` builds.
//
// On a panel with a StatusNotifierWatcher the item is a StatusNotifierItem
// of ours, its menu exported over com.canonical.dbusmenu and the time in
// the XAyatanaLabel property (shown by panels that show labels) and in the
// tooltip. Without a watcher (or when it refuses the item) it falls back to
// an XEmbed tray icon, with the time in the tooltip only.
//
// The capture engine creates it and tells it when a recording starts,
// ticks and ends; the capture hub sets its image and menu once and reads
// button() as the anchor of the recorder panel. Main thread only.
class CaptureStatusItem final : public QObject {
    Q_OBJECT
public:
    enum class Host { None, StatusNotifier, Tray };
    // Builds the item's menu for the recording flag; the item owns it.
    using MenuProvider = std::function<QMenu*(bool recording)>;
    // Receives the action name of a chosen built-in entry: "record",
    // "stopRecording", "captureScreen", "captureArea" or "openApp".
    using ActionHandler = std::function<void(const QString& action)>;

    // The size of the item's symbols, in points.
    static constexpr int kSymbolSize = 22;

    explicit CaptureStatusItem(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);
    ~CaptureStatusItem() override;

    // True: shows the item (on the StatusNotifier host when there is one,
    // else the tray), with the current state and a fresh menu; nothing when
    // shown already. False: removes it; nothing when hidden.
    void setVisible(bool visible);
    bool isVisible() const { return m_host != Host::None; }
    Host host() const { return m_host; }

    // Stores the flag and shows its look: idle (the idle image, no text)
    // or recording (the red symbol and the time). A change of the flag
    // rebuilds the menu; the same flag again only changes the text. While
    // hidden only the flag is kept.
    void setRecording(bool recording, int elapsedSeconds);
    bool isRecording() const { return m_recording; }

    const QImage& idleImage() const { return m_idleImage; }
    // Refreshes the look at once (as setRecording with the flag and 0 s).
    void setIdleImage(const QImage& image);

    // Replaces the built-in menu (none: the built-in one again); the menu
    // is rebuilt at once.
    void setMenuProvider(MenuProvider provider);
    void setOnAction(ActionHandler handler) { m_onAction = std::move(handler); }

    const overlays::CaptureLabels& labels() const { return m_labels; }
    // New texts for the built-in menu (rebuilt at once) and, from the next
    // setRecording(), for the symbols' descriptions.
    void update(const overlays::CaptureLabels& labels);

    // The recorder panel's anchor (top-left global points); none while
    // hidden. See anchorFor().
    std::optional<QRect> button() const;

    // What the item shows now (also while hidden).
    const QString& title() const { return m_title; }
    const QImage& image() const { return m_image; }
    const QString& accessibleDescription() const { return m_description; }
    bool isTemplateImage() const { return m_template; }
    // The tray's tooltip: the description, and the time while recording
    // ("Stop Recording · 01:15").
    const QString& toolTip() const { return m_toolTip; }
    // The menu the item hands out; null while hidden.
    QMenu* menu() const { return m_menu; }

    // " %02d:%02d" of the minutes and seconds; minutes are not wrapped
    // into hours (3665 s: " 61:05"); below 0 counts as 0.
    static QString elapsedTitle(int seconds);

    // The anchor of the recorder panel: the tray icon's geometry where the
    // tray reports one; else, when a click on the icon opened the menu, a
    // 1 × 1 rectangle at that click (when it lies on a screen); else at the
    // top-right corner of the
    // available area of the screen under the pointer, or of the first
    // screen when none is under it. `screens` are (geometry, available
    // area) pairs in top-left global points, the primary one first.
    static QRect anchorIn(const std::optional<QRect>& trayGeometry, const std::optional<QPoint>& click,
                          const QPoint& pointer, const std::vector<std::pair<QRect, QRect>>& screens);
    // anchorIn() with the pointer and the screens now; the recorder panel
    // uses it too when it has no status item.
    static QRect anchorFor(const std::optional<QRect>& trayGeometry = std::nullopt,
                           const std::optional<QPoint>& click = std::nullopt);

    // The system red of the recording symbol.
    static QColor recordingRed() { return QColor::fromRgb(255, 59, 48); }

private:
    void apply(int elapsedSeconds);
    void rebuildMenu();
    QMenu* builtInMenu();
    void exportMenu();
    void scheduleExport();
    void showOnHost();
    void showInTray();
    void selected(const QString& action);
    bool eventFilter(QObject* watched, QEvent* event) override;

    QDBusConnection m_bus;
    overlays::CaptureLabels m_labels;
    bool m_recording = false;
    int m_elapsed = 0;
    QImage m_idleImage;
    MenuProvider m_menuProvider;
    ActionHandler m_onAction;

    Host m_host = Host::None;
    std::unique_ptr<platform::StatusNotifierItem> m_item;
    std::unique_ptr<QSystemTrayIcon> m_tray;
    QPointer<QMenu> m_menu;
    bool m_exportPending = false;
    std::optional<QPoint> m_lastClick;

    QString m_title;
    QImage m_image;
    QString m_description;
    QString m_toolTip;
    bool m_template = true;
};

} // namespace nuvaro::recording
