#pragma once

#include "platform/Scheduler.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <vector>

class QLabel;

namespace nuvaro::overlays {

class HUDPanel;

// The body of a toast: a dark rounded pill that reports a left press.
class ToastView final : public QWidget {
    Q_OBJECT
public:
    explicit ToastView(QWidget* parent = nullptr);
    // Called on a left mouse press in the view.
    std::function<void()> onClick;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
};

// One short status message at a time in the top-right corner of the
// primary screen: an icon by style, one line of text, optionally a link
// that opens when the toast is clicked, and optionally a time after which
// it fades away. The recording engine owns the one instance; the capture
// hub shows its messages through it.
//
// While a recording runs, the owner installs an excluder: a new toast's
// window is then first handed to it (with a reveal step) so that it can be
// left out of the recording, and it appears only when the excluder calls
// the reveal step. Until then the toast's window stays unmapped, so it
// neither shows nor takes clicks; a reveal that comes after the toast was
// replaced or dismissed does nothing.
//
// Every toast window is kept out of our captures (HUDPanel). Timing runs on
// platform::Scheduler::current(). Main thread only.
class CaptureToast final : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 380;
    static constexpr int kHeight = 40;

    // Hands a toast's window id to the owner and the step that reveals it.
    // The reveal step must run on the main thread; it may run later, or at
    // once inside the excluder.
    using Excluder = std::function<void(std::uint32_t windowNumber, std::function<void()> reveal)>;

    struct StyleLook {
        QString symbol;
        QColor tint;
    };
    // "success": a green tick; "error": an orange warning triangle; any
    // other style (callers use "info"): a white upload arrow.
    static StyleLook lookOf(const QString& style);

    explicit CaptureToast(QObject* parent = nullptr);
    ~CaptureToast() override;

    // Shows `text` (plain text, on one line: line breaks become spaces, and
    // a text wider than the toast is cut with an ellipsis) in place of any
    // toast on screen, which goes at once. A `url` opens on a click when it
    // is https or http with a host; any other link is never opened (the click only
    // dismisses, and the scheme is logged). A `durationSeconds` above 0
    // dismisses the toast after that time; 0 or less (or NaN, or a time
    // beyond a year) keeps it until it is clicked, dismissed or replaced.
    // Without a screen nothing shows.
    void show(const QString& text, const QString& style, const QUrl& url = {}, double durationSeconds = 0);

    // Fades the toast out over 0.2 s and removes it; called by a click and
    // by the auto-hide. Does nothing without a toast.
    void dismiss();

    const Excluder& excluder() const { return m_excluder; }
    void setExcluder(Excluder excluder) { m_excluder = std::move(excluder); }

    // The toast's panel (none when hidden or fading out); for its owner's
    // window bookkeeping and for tests.
    HUDPanel* panel() const { return m_panel; }
    // The toast's body, inside panel().
    ToastView* view() const;
    // Shown text (after cutting) of the current toast.
    QString shownText() const;
    // True once the current toast's reveal step ran.
    bool isRevealed() const { return m_panel && m_revealed; }

private:
    void reveal(const QPointer<HUDPanel>& panel);
    void clicked(const QPointer<HUDPanel>& panel, const QUrl& url);

    QPointer<HUDPanel> m_panel;
    QPointer<QLabel> m_label;
    // Toasts fading out, removed with this object if it goes first.
    std::vector<QPointer<HUDPanel>> m_leaving;
    bool m_revealed = false;
    platform::Scheduler::Handle m_hideWork;
    Excluder m_excluder;
};

} // namespace nuvaro::overlays
