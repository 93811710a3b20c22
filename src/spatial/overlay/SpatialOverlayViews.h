#pragma once

#include <QGraphicsScene>
#include <QGraphicsView>
#include <QImage>
#include <QPointF>
#include <QWidget>

#include <functional>
#include <vector>

namespace nuvaro::spatial {

class SpatialCardView;

// The panel's content: a press that no view above took (empty stage, the
// tint, the backdrop) ends here and runs onBackgroundClick.
class SpatialRootView : public QWidget {
    Q_OBJECT
public:
    explicit SpatialRootView(QWidget* parent = nullptr);
    std::function<void()> onBackgroundClick;

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

// The blurred picture of the screen beneath the panel, or nothing. X11 has
// no live blur behind a window, so the owner grabs the screen just before a
// show and hands it over already blurred.
class SpatialBackdropView : public QWidget {
    Q_OBJECT
public:
    explicit SpatialBackdropView(QWidget* parent = nullptr);
    const QImage& picture() const { return m_picture; }
    void setPicture(QImage picture);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_picture;
};

// Black at the alpha the Spatial settings ask for, over the backdrop, and
// the command bar's soft shadow (black at 0.35, 24 points soft, 8 points
// down): a widget paints nothing outside itself, so the bar's shadow is
// painted here, beneath the stage.
class SpatialTintView : public QWidget {
    Q_OBJECT
public:
    explicit SpatialTintView(QWidget* parent = nullptr);
    qreal alpha() const { return m_alpha; }
    void setAlpha(qreal alpha);
    // The rounded rectangle that casts the shadow (this view's coordinates);
    // an empty one casts none.
    void setShadowShape(const QRect& rect, qreal cornerRadius);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal m_alpha = 0;
    QRect m_shadowRect;
    QImage m_shadow;
};

// The 3-D stage: a transparent graphics view whose scene rectangle is the
// stage, each card on a proxy widget of its own (the card's contract), seen
// with the perspective of 900 points about the stage's centre. Hit testing
// goes through the cards' projected shapes only: a press on empty stage, or
// beside a card's projected shape, passes on to the root view.
class SpatialStageView : public QGraphicsView {
    Q_OBJECT
public:
    explicit SpatialStageView(QWidget* parent = nullptr);

    // The cards, back to front, and the docked document card (none).
    std::function<std::vector<SpatialCardView*>()> cardsProvider = [] { return std::vector<SpatialCardView*>{}; };
    std::function<QWidget*()> dockedProvider = [] { return nullptr; };

    QGraphicsScene* stageScene() { return &m_scene; }

    // The view that takes a press at `point` (the stage's coordinates, y
    // down): the front-most card whose projected shape holds it, else the
    // docked card when shown and hit, else none.
    QWidget* stageHit(QPointF point);

    // The scene follows the stage's size, and every card is projected again
    // about the new centre.
    void updatePerspective();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    QGraphicsScene m_scene;
};

// The ring that marks the hand pointer. Never takes a click.
class SpatialHandRingView : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal side = 28;

    explicit SpatialHandRingView(QWidget* parent = nullptr);

    // The ring's centre (view coordinates) and opacity (0 until the hand
    // pointer moves it).
    QPointF ringCenter() const { return m_center; }
    void setRingCenter(QPointF center);
    // The opacity set last, and the one shown now (during a fade).
    qreal ringOpacity() const;
    qreal shownRingOpacity() const;
    void setRingOpacity(qreal opacity);
    // Fades the ring out over `seconds` (on the Animator's scheduler).
    void fadeOutRing(double seconds);
    // Follows the hand: moves the ring to `center` and shows it over 0.08 s,
    // shrunk to 0.78 and filled with the accent colour while pinching.
    void pointAt(QPointF center, bool pinching);
    bool isPinching() const { return m_pinching; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPointF m_center;
    bool m_pinching = false;
};

} // namespace nuvaro::spatial
