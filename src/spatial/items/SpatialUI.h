#pragma once

#include "platform/Animator.h"
#include "platform/desktop/HapticFeedback.h"
#include "platform/desktop/RichText.h"

#include <QColor>
#include <QFont>
#include <QMatrix4x4>
#include <QPointF>
#include <QRect>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <optional>

class QMouseEvent;

namespace nuvaro::spatial {

class SpatialLabel;
class SpatialSymbolView;
class SpatialFlippedView;

// The look every Spatial Mode view shares: white text on dark glass, the
// system font, soft springs that yield to the desktop's reduce-motion
// setting. Sizes are points (device-independent pixels), fonts included.
// Main thread only.
namespace SpatialUI {

// The eye's distance from the stage plane; the stage's perspective term is
// −1 over it.
inline constexpr qreal perspective = 900;

QColor primary();   // white 0.97: primary text
QColor secondary(); // white at 0.62: secondary text
QColor tertiary();  // white at 0.42: placeholders and hints
// White at `alpha`: the kit's borders, rings and sheens.
QColor white(qreal alpha);
// A fast start and a long, soft landing.
platform::TimingCurve flingCurve();

// Read at each use: the desktop's reduce-motion preference.
bool reduceMotion();

// The desktop's general font at `size` points and `weight`. The rounded
// design has no counterpart on the desktop, so `rounded` gives the same font.
QFont font(qreal size, QFont::Weight weight, bool rounded = false);

// `text` in one run: `font`, `color`, kern (0 adds none), a line-height
// multiple, word wrapping and `alignment`.
platform::RichText attributed(const QString& text, const QFont& font, const QColor& color, qreal lineHeight = 1,
                              qreal kern = 0, Qt::Alignment alignment = Qt::AlignLeft);

// A wrapping, unselectable label without background or border.
SpatialLabel* label(const platform::RichText& text, QWidget* parent = nullptr);
// The height `label` needs at `width`, rounded up; 0 without a label.
qreal height(const SpatialLabel* label, qreal width);
// The width of the text's bounding box within `maxWidth`, rounded up.
qreal width(const platform::RichText& text, qreal maxWidth = 10000);

// The bundled symbol `name` at `size` points in `color`, scaled down only to
// fit its frame; hidden from accessibility. An unknown name gives an empty
// view that still keeps its frame. `weight` is the design's and the set has
// one weight, so it is not drawn.
SpatialSymbolView* symbol(const QString& name, qreal size, QFont::Weight weight, const QColor& color,
                          QWidget* parent = nullptr);

// A glass panel and the view to put its content into. The panel is the
// overlay kit's glass with Spatial's paint (HUD-dark translucent fill, a
// 1-point border of white at 0.18) and `cornerRadius`; a tint lies under the
// content at 0.85. `clear` is ignored: there is no clear glass here.
struct Glass {
    QWidget* view = nullptr;
    SpatialFlippedView* content = nullptr;
};
Glass glass(const QRect& frame, qreal cornerRadius, std::optional<QColor> tint, bool clear, QWidget* parent = nullptr);

// A spring of `keyPath` (mass 1, at rest) lasting its settling time; with
// reduce motion on, a 0.2 s ease-out instead. Not added anywhere: the caller
// adds it to the Animator under a key of its own.
platform::Animation spring(const QByteArray& keyPath, std::optional<QVariant> from, std::optional<QVariant> to,
                           double stiffness = 240, double damping = 18);
// A basic animation over `duration` seconds.
platform::Animation ease(const QByteArray& keyPath, std::optional<QVariant> from, std::optional<QVariant> to,
                         double duration, platform::TimingCurve curve = platform::TimingCurve::easeOut());

// `transform` made to act about the centre of a layer of `size` whose anchor
// point is `anchor` (unit coordinates): a translation by (−c, −d), then the
// transform, then a translation by (c, d), with c = width × (0.5 − x) and
// d = height × (0.5 − y). "A, then B" is B × A in Qt's matrices.
QMatrix4x4 centered(const QMatrix4x4& transform, const QSizeF& size, const QPointF& anchor);

// Asks the haptic device (none on desktops) for `pattern`.
void haptic(platform::HapticFeedback::Pattern pattern);

// Where `event` happened in `receiver`'s coordinates. Cards sit on the
// stage's graphics view, which hands their widgets mouse events already
// mapped through the card's whole projected transform (depth, pinch and
// tilt), so this is the plain mapping from the event's window position.
QPointF spatialLocation(const QWidget* receiver, const QMouseEvent& event);

} // namespace SpatialUI

// A plain view with its origin at the top left: the content of every glass
// panel.
class SpatialFlippedView : public QWidget {
    Q_OBJECT
public:
    explicit SpatialFlippedView(QWidget* parent = nullptr);
};

// A label painting rich text through the same layout that measures it.
class SpatialLabel : public QWidget {
    Q_OBJECT
public:
    explicit SpatialLabel(const platform::RichText& text, QWidget* parent = nullptr);

    const platform::RichText& text() const { return m_text; }
    void setText(const platform::RichText& text);
    // One line cut at its tail with an ellipsis when it does not fit.
    void setTruncatesTail(bool truncates);
    // Painted at `opacity` (0…1). Qt paints nested graphics effects wrongly
    // (a child's effect inside an ancestor's draws nothing), so views inside
    // a dimmed control dim themselves.
    qreal opacity() const { return m_opacity; }
    void setOpacity(qreal opacity);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    platform::RichText m_text;
    bool m_truncates = false;
    qreal m_opacity = 1;
};

// A tinted symbol of the bundled set, centred in its frame.
class SpatialSymbolView : public QWidget {
    Q_OBJECT
public:
    SpatialSymbolView(const QString& name, qreal size, const QColor& color, QWidget* parent = nullptr);

    QString name() const { return m_name; }
    // False when the set has no such symbol (the view stays empty).
    bool hasImage() const;
    QColor tint() const { return m_color; }
    void setTint(const QColor& color);
    // Painted at `opacity` (0…1), as SpatialLabel.
    qreal opacity() const { return m_opacity; }
    void setOpacity(qreal opacity);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_name;
    qreal m_size;
    QColor m_color;
    qreal m_opacity = 1;
};

} // namespace nuvaro::spatial
