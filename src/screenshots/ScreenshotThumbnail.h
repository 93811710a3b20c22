#pragma once

#include "platform/Geometry.h"
#include "platform/Scheduler.h"
#include "platform/capture/ScreenRegistry.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>

class QMenu;

namespace nuvaro::screenshots {

class ScreenshotSession;
class ScreenshotThumbnailView;
class ThumbnailPanel;

// The floating thumbnail of the last screenshot: it slides in at the
// bottom-right corner of the screen the user works on, floats above other
// windows and slides out by itself 6 s later unless the pointer rests on it.
// A click opens the screenshot (onOpen), a drag carries the file into
// another program, a trackpad swipe or "Close" sends it away, and its
// context menu edits, copies, shows the file in the file manager or opens
// the share link (onOpenLink; offered only for an http or https link). One thumbnail at a time: show() replaces the
// one on screen at once.
//
// The session is marked thumbnailShown from show() until its thumbnail has
// gone (the end of the slide-out), and onDismiss follows that moment. With
// reduce motion on nothing slides or fades.
//
// The capture hub owns one for the application. Main thread only; timers and
// animations hold the thumbnail weakly, so a destroyed thumbnail ends them
// silently (its panel goes with it, without onDismiss). Its panel is a
// head-up display panel (ThumbnailPanel).
class ScreenshotThumbnail : public QObject {
    Q_OBJECT
public:
    explicit ScreenshotThumbnail(QObject* parent = nullptr);
    ~ScreenshotThumbnail() override;

    // Removes any thumbnail at once, then shows the session's `image` at the
    // bottom-right of `screen`'s visible frame.
    void show(std::shared_ptr<ScreenshotSession> session, const QImage& image,
              const platform::capture::ScreenInfo& screen);
    // Hides the thumbnail, sliding it out when `animated`; with none shown
    // it only stops the timer.
    void dismiss(bool animated);

    std::function<void(const std::shared_ptr<ScreenshotSession>&)> onOpen;
    std::function<void(const QUrl&)> onOpenLink;
    std::function<void(const std::shared_ptr<ScreenshotSession>&)> onDismiss;

    // The session shown, or null.
    const std::shared_ptr<ScreenshotSession>& session() const { return m_session; }
    ThumbnailPanel* panel() const { return m_panel; }
    ScreenshotThumbnailView* view() const;
    // True while the automatic dismissal is pending.
    bool isTimerRunning() const { return m_timer.isActive(); }

    // What the thumbnail asks of its surroundings; each has a working
    // default. (Its timers run on platform::Scheduler::current().)
    // Whether to leave out movement (the desktop's reduce-motion setting).
    std::function<bool()> reduceMotion;
    // Bottom-left to Qt space (the screens' own by default).
    std::function<platform::Geometry()> geometry;
    // Shows a file in the file manager.
    std::function<void(const QString&)> revealFile;

    // Automatic dismissal: after showing, after the pointer left or a drop
    // was refused, after "Copy".
    static constexpr std::chrono::milliseconds kShowTime{6000};
    static constexpr std::chrono::milliseconds kAfterLeaveTime{4000};
    static constexpr std::chrono::milliseconds kAfterCopyTime{3000};
    static constexpr std::chrono::milliseconds kSlideInTime{350};
    static constexpr std::chrono::milliseconds kSlideOutTime{250};

private:
    void startTimer(std::chrono::milliseconds delay);
    void stopTimer();
    std::unique_ptr<QMenu> contextMenu();
    void wire(ScreenshotThumbnailView* view);
    void finish(ThumbnailPanel* panel, const std::shared_ptr<ScreenshotSession>& session);
    void openSession();

    QPointer<ThumbnailPanel> m_panel;
    // The context menu made last, while it may be open.
    QPointer<QMenu> m_menu;
    std::shared_ptr<ScreenshotSession> m_session;
    platform::Scheduler::Handle m_timer;
};

} // namespace nuvaro::screenshots
