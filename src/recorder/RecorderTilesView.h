#pragma once

#include "overlays/SpringAnimator.h"
#include "recorder/RecorderPanelModel.h"

#include <QAbstractButton>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <array>
#include <functional>

class QLabel;

namespace nuvaro::recorder {

class RecorderFingerBadge;
class RecorderHandHint;
class RecorderSettleGate;

// How a source tile moves under the pointer: 0.97 × while pressed,
// otherwise 1.035 × and 3 points up while lifted (hovered), with a soft
// shadow; at rest 1 ×, no offset, no shadow.
struct RecorderLiftButtonStyle {
    bool lifted = false;
    struct Pose {
        qreal scale = 1;
        qreal rise = 0;
        qreal shadowOpacity = 0;
        qreal shadowRadius = 0;
        qreal shadowDrop = 0;
        bool operator==(const Pose&) const = default;
        // `from` at t = 0, `to` at t = 1 (past 1 overshoots).
        static Pose blend(const Pose& from, const Pose& to, qreal t);
    };
    Pose pose(bool pressed) const;
};

// One large tile of the tiles stage: the source's symbol on a circle, its
// title and `subtitle`, the shortcut number in the top-trailing corner and,
// with a hand hold, the finger badge in the top-leading one. The focused
// tile is brand-tinted; a hovered one lifts. A click plays the generic
// haptic, then calls `action`; entering it calls `onHover`.
//
// The tile is 172 × 172 points drawn inside a margin that leaves room for
// the lift; only the rounded tile takes clicks.
class RecorderSourceTile final : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kTile = 172;
    static constexpr int kMargin = 6;

    RecorderSourceTile(overlays::RecorderChoice::Source source, int number, RecorderHandHold* hand,
                       std::function<void()> action, std::function<void()> onHover, QWidget* parent = nullptr);

    overlays::RecorderChoice::Source source() const { return m_source; }
    int number() const { return m_number; }
    QString subtitle() const { return m_subtitle; }
    bool focused() const { return m_focused; }
    bool hovering() const { return m_hovering; }
    RecorderFingerBadge* badge() const { return m_badge; }
    // The pose the tile is moving toward, and the one drawn now (a press
    // springs there in 0.28 s, a lift in 0.3 s).
    RecorderLiftButtonStyle::Pose pose() const;
    RecorderLiftButtonStyle::Pose shownPose() const;

    void setSubtitle(const QString& subtitle);
    void setFocusedTile(bool focused);
    // With a hold the finger badge shows (hand mode).
    void setHand(RecorderHandHold* hand);
    // 0 (hidden: faded, 0.92 ×, 16 points low) … 1 (in place).
    void setEntrance(qreal amount);

    // "Shortcut N", in hand mode "Shortcut N, or hold up N finger(s)".
    static QString hint(int number, bool handMode);

    QSize sizeHint() const override { return {kTile + 2 * kMargin, kTile + 2 * kMargin}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QRectF tileRect() const;
    void syncAccessibility();
    void poseChanged(bool press);

    overlays::RecorderChoice::Source m_source;
    int m_number;
    QString m_subtitle;
    bool m_focused = false;
    bool m_hovering = false;
    qreal m_entrance = 1;
    RecorderFingerBadge* m_badge = nullptr;
    RecorderLiftButtonStyle::Pose m_fromPose;
    RecorderLiftButtonStyle::Pose m_toPose;
    qreal m_poseProgress = 1;
    overlays::SpringAnimator m_pressSpring;
    overlays::SpringAnimator m_liftSpring;
    std::function<void()> m_action;
    std::function<void()> m_onHover;
};

// The first stage of the set-up panel, "What do you want to record?": a
// title row with the "More" and "Close" icons, one tile per source, and a
// footer naming the keys (in hand mode: the settle gate over the finger
// prompt, and the fist's "Cancel" hint). Drawn dark; one accessible group,
// "Choose what to record". Reads the model and acts only through it:
// tile clicks call onChooseSource, hovering moves tileFocus, "More"
// calls presentMenu(more), "Close" onClose.
//
// The tiles rise into place one after another (0.04 s apart) when the
// view is first shown and again each time the stage returns to the tiles.
class RecorderTilesView final : public QWidget {
    Q_OBJECT
public:
    explicit RecorderTilesView(RecorderPanelModel& model, QWidget* parent = nullptr);

    // The area tile's subtitle for an area ("Last: 1280 × 720", whole
    // points, truncated), or "Drag out any region" without one.
    static QString areaSubtitle(const std::optional<overlays::RecorderChoice::Area>& area);
    // The screen tile's: "Pick a screen" with several screens, else "Your
    // entire screen".
    static QString displaySubtitle(bool severalScreens);

    RecorderSourceTile* tile(overlays::RecorderChoice::Source source) const;
    bool appeared() const { return m_appeared; }
    // The footer as shown: the key line outside hand mode, the gate and
    // the fist hint in it.
    QLabel* keyLine() const { return m_keyLine; }
    RecorderSettleGate* gate() const { return m_gate; }
    RecorderHandHint* cancelHint() const { return m_cancel; }
    QAbstractButton* moreButton() const { return m_more; }
    QAbstractButton* closeButton() const { return m_close; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void sync();
    void setAppeared(bool appeared);

    QPointer<RecorderPanelModel> m_model;
    std::array<RecorderSourceTile*, 3> m_tiles{};
    std::array<QVariantAnimation*, 3> m_entrances{};
    QLabel* m_keyLine = nullptr;
    QWidget* m_handFooter = nullptr;
    RecorderSettleGate* m_gate = nullptr;
    RecorderHandHint* m_cancel = nullptr;
    QAbstractButton* m_more = nullptr;
    QAbstractButton* m_close = nullptr;
    bool m_appeared = false;
    bool m_shownOnce = false;
};

} // namespace nuvaro::recorder
