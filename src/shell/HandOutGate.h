#pragma once

#include <QDateTime>
#include <QObject>

class QWidget;

namespace nuvaro::shell {

// Whether a web window may hand a URL to the desktop now, as the user's act
// and not a page's. The engine reports a script's navigation as a link
// click, and a page can fake anything it says about itself, so the gate
// watches the window's own input instead: a press of a mouse button or a
// key (not an auto-repeat) or a touch in the web view, which no page can
// synthesise, allows one hand-out within kGestureLifetimeMs. A window that a
// page opened without a user gesture hands nothing out at all. Hand-outs are
// also limited in rate: kBurst at once, then one more every kRefillMs.
// Times come from platform::Clock. Main thread only.
class HandOutGate : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kGestureLifetimeMs = 5000;
    static constexpr int kBurst = 5;
    static constexpr qint64 kRefillMs = 2000;

    // Watches `view` and every widget it gets later (the engine replaces
    // the widget that takes the input when a page changes renderer).
    // `openedByUser` false: the window never hands anything out.
    HandOutGate(QWidget* view, bool openedByUser, QObject* parent = nullptr);

    // True, using up the user's latest gesture and one hand-out of the
    // rate, when a hand-out may go now; false changes nothing.
    bool take();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watch(QObject* object);

    bool openedByUser_ = false;
    QDateTime lastGesture_;
    double tokens_ = kBurst;
    QDateTime lastRefill_;
};

} // namespace nuvaro::shell
