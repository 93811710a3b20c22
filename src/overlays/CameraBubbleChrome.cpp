// The camera bubble's hover chrome (the bar of buttons and the resize grip)
// and what the pointer does to the bubble: moves, edge and grip resizes,
// double clicks.

#include "overlays/CameraBubble.h"

#include "overlays/CameraBubbleViews.h"
#include "overlays/HUDPanel.h"
#include "platform/desktop/HapticFeedback.h"
#include "platform/desktop/Symbols.h"
#include "platform/overlay/ChildWindowGroup.h"

#include <QCursor>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

#include <algorithm>
#include <cmath>

using namespace std::chrono_literals;

namespace nuvaro::overlays {

using bubble::easeOut;

namespace {

constexpr int kButtonSide = 24;
constexpr double kBarHeight = 32;
constexpr auto kChromeIn = 160ms;
constexpr auto kChromeOut = 200ms;

QColor white(double level, double alpha = 1)
{
    return QColor::fromRgbF(float(level), float(level), float(level), float(alpha));
}

// The 14-point outline of a shape, in `ink`, for the shape buttons.
QIcon shapeGlyph(CameraBubbleShape shape, const QColor& ink)
{
    constexpr qreal dpr = 2;
    QImage image(QSize(14, 14) * dpr, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ink);
    // Drawn with y up, as the glyphs were designed.
    painter.translate(0, 14);
    painter.scale(1, -1);
    switch (shape) {
    case CameraBubbleShape::Circle: painter.drawEllipse(QRectF(1.5, 1.5, 11, 11)); break;
    case CameraBubbleShape::Vertical: painter.drawRoundedRect(QRectF(3.5, 0.5, 7, 13), 2.2, 2.2); break;
    case CameraBubbleShape::Horizontal: painter.drawRoundedRect(QRectF(0.5, 3.5, 13, 7), 2.2, 2.2); break;
    }
    painter.end();
    return QIcon(QPixmap::fromImage(image));
}

QWidget* divider(QWidget* parent)
{
    auto* line = new QWidget(parent);
    line->setObjectName(QStringLiteral("divider"));
    line->setFixedSize(1, 16);
    line->setAttribute(Qt::WA_StyledBackground);
    line->setStyleSheet(QStringLiteral("background: rgba(255, 255, 255, 46)"));
    return line;
}

QPushButton* chromeButton(const QString& tip, QWidget* parent)
{
    auto* button = new QPushButton(parent);
    button->setFixedSize(kButtonSide, kButtonSide);
    button->setFlat(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::ArrowCursor);
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    return button;
}

// Rebuilds the whole style sheet on each call, so a button can be switched back and forth. The
// 12px radius is half of kButtonSide and makes the selected background a disc.
void markSelected(QPushButton* button, bool selected, bool hasText)
{
    button->setProperty("selected", selected);
    button->setAccessibleDescription(selected ? QStringLiteral("selected") : QString());
    const QString background = selected ? QStringLiteral("rgba(235, 235, 235, 255)") : QStringLiteral("transparent");
    const QString ink = selected ? QStringLiteral("rgb(26, 26, 26)") : QStringLiteral("white");
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; border: none; border-radius: 12px; color: %2;%3 }")
                              .arg(background, ink, hasText ? QStringLiteral(" font-size: 12px; font-weight: bold;")
                                                            : QString()));
}

} // namespace

// ---- the views' looks

void CameraBubble::ChromeView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a point in on each side keeps the 1-point outline inside the widget. A height of 32
    // leaves 31, so the radius of 15.5 gives fully round ends.
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(white(1, 0.12), 1));
    painter.setBrush(white(0.11, 0.9));
    painter.drawRoundedRect(bounds, 15.5, 15.5);
}

void CameraBubble::GripView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(white(1, 0.3), 1));
    painter.setBrush(white(0.11, 0.9));
    painter.drawEllipse(bounds);
    const QImage arrows =
        platform::symbolImage(QStringLiteral("arrow.up.left.and.arrow.down.right"), 9, Qt::white, 2.0);
    // Without the symbol the grip is a bare disc. With it, the 9-point square is centred: in a
    // 22-point view it starts at 11 - 4.5 = 6.5 in both directions.
    if (!arrows.isNull()) {
        const QRectF at(QPointF(0, 0), QSizeF(9, 9));
        painter.drawImage(at.translated(QRectF(rect()).center() - at.center()), arrows);
    }
}

// ---- building

void CameraBubble::buildControls()
{
    m_chromeView = new ChromeView(m_controls.get());
    auto* row = new QHBoxLayout(m_chromeView);
    row->setContentsMargins(4, 0, 4, 0);
    row->setSpacing(2);
    // 6 points after the sizes, the shapes and each divider: the row's 2
    // and a 4-point spacer (a spacer gets no spacing of its own).
    const auto gap = [row] { row->addSpacing(4); };

    const QString titles[] = {QStringLiteral("S"), QStringLiteral("M"), QStringLiteral("L")};
    const QString tips[] = {m_labels.cameraSmall, m_labels.cameraMedium, m_labels.cameraLarge};
    // One index picks the title, the tip and the entry of allSizes, here and again in sizeTapped,
    // so all of them must keep the same order.
    for (int tag = 0; tag < 3; ++tag) {
        QPushButton* button = chromeButton(tips[tag], m_chromeView);
        button->setText(titles[tag]);
        connect(button, &QPushButton::clicked, this, [this, tag] { sizeTapped(tag); });
        row->addWidget(button, 0, Qt::AlignVCenter);
        m_sizeButtons.emplace_back(allSizes[std::size_t(tag)], button);
    }
    gap();
    // Without this block the bar is 121 points wide (8 of margins, 76 of size buttons, 13 around
    // the divider, 24 for the close button); with it, 210.
    if (m_shapeSwitching) {
        row->addWidget(divider(m_chromeView), 0, Qt::AlignVCenter);
        gap();
        const QString names[] = {m_labels.shapeCircle, m_labels.shapeVertical, m_labels.shapeHorizontal};
        for (int tag = 0; tag < 3; ++tag) {
            QPushButton* button =
                chromeButton(m_labels.cameraShape + QStringLiteral(": ") + names[tag], m_chromeView);
            button->setIconSize(QSize(14, 14));
            connect(button, &QPushButton::clicked, this, [this, tag] { shapeTapped(tag); });
            row->addWidget(button, 0, Qt::AlignVCenter);
            m_shapeButtons.emplace_back(CameraBubbleShapes::allCases[std::size_t(tag)], button);
        }
        gap();
    }
    row->addWidget(divider(m_chromeView), 0, Qt::AlignVCenter);
    gap();
    QPushButton* close = chromeButton(m_labels.cameraHide, m_chromeView);
    const QImage cross = platform::symbolImage(QStringLiteral("xmark"), 12, white(0.92), 2.0);
    if (!cross.isNull())
        close->setIcon(QIcon(QPixmap::fromImage(cross)));
    close->setIconSize(QSize(12, 12));
    close->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; }"));
    connect(close, &QPushButton::clicked, this, [this] { closeTapped(); });
    row->addWidget(close, 0, Qt::AlignVCenter);

    // The view keeps the callback, so it gets a guarded pointer that turns null when the bubble is
    // destroyed.
    QPointer<CameraBubble> self(this);
    m_chromeView->onHover = [self](bool inside) {
        if (self)
            self->hover(inside);
    };
    // The row must be laid out before its size is read. The panel and the view take that width,
    // and layoutChrome centres the bar by it.
    row->activate();
    const int width = int(std::ceil(row->sizeHint().width()));
    m_controls->resize(width, int(kBarHeight));
    m_controls->setRoundedShape(kBarHeight / 2);
    m_chromeView->setGeometry(0, 0, width, int(kBarHeight));
}

void CameraBubble::buildGrip()
{
    m_gripView = new GripView(m_grip.get());
    m_gripView->setGeometry(0, 0, 22, 22);
    m_gripView->setToolTip(m_labels.cameraResize);
    m_gripView->setAccessibleName(m_labels.cameraResize);
    m_gripView->setCursor(Qt::SizeFDiagCursor);
    m_grip->setShape([](const QSize& size) { return QRegion(QRect(QPoint(0, 0), size), QRegion::Ellipse); });
    QPointer<CameraBubble> self(this);
    m_gripView->onHover = [self](bool inside) {
        if (self)
            self->hover(inside);
    };
    // Press, drag and release on the grip run beginResize, resizeStep and gripUp, past the
    // bubble's own mouse handlers.
    m_gripView->onMouseDown = [self](QMouseEvent*) {
        if (self)
            self->beginResize(BubbleEdges{BubbleEdges::Right | BubbleEdges::Bottom});
    };
    m_gripView->onMouseDragged = [self] {
        if (self)
            self->resizeStep();
    };
    m_gripView->onMouseUp = [self] {
        if (self)
            self->gripUp();
    };
}

// ---- selection and placement

void CameraBubble::updateSelection(std::optional<QSizeF> size)
{
    // A given size is judged in place of the present frame. A size button lights when the shorter
    // side is less than 1 point from its preset, so a free size may light none.
    const QSizeF s = size ? *size : frame().size();
    const double m = std::min(s.width(), s.height());
    for (const auto& [preset, button] : m_sizeButtons)
        markSelected(button, std::abs(shortSide(preset, m_shape) - m) < 1, true);
    for (const auto& [shape, button] : m_shapeButtons) {
        const bool selected = shape == m_shape;
        markSelected(button, selected, false);
        button->setIcon(shapeGlyph(shape, selected ? white(0.1) : white(1)));
    }
}

void CameraBubble::layoutChrome()
{
    const platform::Geometry geometry = m_registry.geometry();
    const QRectF f = frame();
    const QRectF v = visibleFrame();
    // Takes a lower-left corner in bottom-left space and converts it to the top-left space that
    // windows are placed in. For a panel in the child group, the offset from the bubble's panel is
    // updated to match.
    const auto place = [&](HUDPanel* chrome, const QPointF& bottomLeftOrigin) {
        const QRectF at(QPointF(roundPoint(bottomLeftOrigin.x()), roundPoint(bottomLeftOrigin.y())),
                        QSizeF(chrome->size()));
        const QPoint topLeft = geometry.toTopLeft(at).topLeft().toPoint();
        if (chrome->pos() != topLeft)
            chrome->move(topLeft);
        if (m_children->contains(chrome->windowHandle()))
            m_children->setOffset(chrome->windowHandle(), topLeft - m_panel->pos());
    };

    // The bar straddles the top edge, its middle 4 points below it, and
    // stays 2 points inside the visible frame.
    const double w = m_controls->width();
    const double h = m_controls->height();
    // A 150-point circle whose left edge is at 0 has its centre at 75, so a bar of 210 would start
    // at -30; with the visible frame starting at 0 it moves to 2. The right-hand limit comes last
    // and wins when the bar is too wide for both.
    double x = f.center().x() - w / 2;
    x = std::max(x, v.left() + 2);
    x = std::min(x, v.right() - w - 2);
    // f.bottom() is the upper edge here. At 182, with a height of 32, this gives 162: the bar
    // spans 162 to 194 around a middle of 178.
    const double y = std::min(f.bottom() - h / 2 - 4, v.bottom() - h - 2);
    place(m_controls.get(), QPointF(x, y));

    // The grip sits on the ring at the lower right: on the circle at 45°,
    // on the rectangles in the middle of the rounded corner.
    QPointF centre;
    // 0.70710678 is the sine and cosine of 45°: a 150-point circle puts the grip's centre 53
    // points right of and below its own.
    if (m_shape == CameraBubbleShape::Circle) {
        const double c = f.width() / 2 * 0.70710678;
        centre = QPointF(f.center().x() + c, f.center().y() - c);
    } else {
        // 0.29289322 is 1 - 0.70710678, the inset of a rounded corner's middle from both edges: a
        // radius of 22 gives 6.4 points.
        const double d = cornerRadius() * 0.29289322;
        centre = QPointF(f.right() - d, f.top() + d);
    }
    place(m_grip.get(), QPointF(centre.x() - m_grip->width() / 2.0, centre.y() - m_grip->height() / 2.0));
}

// ---- showing and hiding the chrome

void CameraBubble::setChrome(bool visible, bool animated)
{
    // A repeated request ends here, so it does not restart a fade.
    if (visible == m_chromeShown)
        return;
    if (m_isShown) {
        m_chromeShown = visible;
        if (visible)
            layoutChrome();
    } else {
        // Never shows while the bubble is hidden.
        if (visible)
            return;
        m_chromeShown = false;
    }
    // The panels stay in place when transparent, so their mouse input is switched off with the
    // opacity, right at the start of a fade-out.
    for (HUDPanel* chrome : {m_controls.get(), m_grip.get()}) {
        chrome->setIgnoresMouseEvents(!visible);
        if (animated)
            chrome->fadeTo(visible ? 1 : 0, visible ? kChromeIn : kChromeOut, easeOut());
        else
            chrome->setAlphaValue(visible ? 1 : 0);
    }
}

// Entering cancels a pending hide. Leaving just starts a timed check, because the pointer may be
// on its way to another of the bubble's windows.
void CameraBubble::hover(bool inside)
{
    if (inside) {
        m_hideCheck.cancel();
        setChrome(true, true);
    } else {
        scheduleHideCheck();
    }
}

void CameraBubble::scheduleHideCheck()
{
    m_hideCheck.cancel();
    m_hideCheck = platform::Scheduler::current().after(kHideDelay, this, [this] {
        // A drag in progress keeps the chrome; mouseUp and gripUp schedule a new check when it
        // ends.
        if (m_interacting)
            return;
        const QPointF at = pointer();
        const platform::Geometry geometry = m_registry.geometry();
        // Each window counts as 2 points larger on every side. A pointer found inside ends the
        // check without a new timer.
        for (const HUDPanel* window : {m_panel.get(), m_controls.get(), m_grip.get()}) {
            const QRectF near = geometry.toBottomLeft(QRectF(window->geometry())).adjusted(-2, -2, 2, 2);
            if (near.contains(at))
                return;
        }
        setChrome(false, true);
    });
}

// ---- buttons

void CameraBubble::sizeTapped(int tag)
{
    if (tag < 0 || tag > 2)
        return;
    platform::HapticFeedback::current().perform(platform::HapticFeedback::Pattern::Generic);
    resizeToward(presetSize(allSizes[std::size_t(tag)]), true);
}

void CameraBubble::shapeTapped(int tag)
{
    if (tag < 0 || tag > 2)
        return;
    platform::HapticFeedback::current().perform(platform::HapticFeedback::Pattern::LevelChange);
    setShape(CameraBubbleShapes::allCases[std::size_t(tag)]);
}

void CameraBubble::closeTapped()
{
    // The chrome goes without a fade before the owner is told. Calling onClose last means that
    // nothing here touches a member after the owner has acted.
    setChrome(false, false);
    if (onClose)
        onClose();
}

// ---- the pointer

QPointF CameraBubble::pointer() const
{
    // A supplied source must answer in bottom-left space, like the converted cursor position,
    // since the drag arithmetic compares it with frames.
    if (m_pointer)
        return m_pointer();
    return m_registry.geometry().toBottomLeft(QPointF(QCursor::pos()));
}

void CameraBubble::mouseDown(QMouseEvent* event)
{
    // The first click's release has already cleared m_interacting and this branch does not set it,
    // so the release after a double click passes through mouseUp without effect.
    if (event->type() == QEvent::MouseButtonDblClick) {
        // Steps small → medium → large → small; a free size goes to the
        // next larger preset, or to small past large.
        const QSizeF current = frame().size();
        const double m = std::min(current.width(), current.height());
        const auto near = [&](Size size) { return std::abs(m - shortSide(size, m_shape)) < 1; };
        Size next = Size::Small;
        if (near(Size::Small))
            next = Size::Medium;
        else if (near(Size::Medium))
            next = Size::Large;
        else if (near(Size::Large))
            next = Size::Small;
        else {
            // The first match is the next larger preset as long as allSizes runs from small to
            // large.
            const auto larger = std::find_if(allSizes.begin(), allSizes.end(),
                                             [&](Size size) { return shortSide(size, m_shape) > m + 1; });
            next = larger == allSizes.end() ? Size::Small : *larger;
        }
        resizeToward(presetSize(next), true);
        return;
    }
    const BubbleEdges edges = BubbleView::edgesAt(event->position(), QSizeF(m_host->size()), m_shape);
    if (!edges.isEmpty()) {
        beginResize(edges);
        return;
    }
    // The animation has to stop before the frame is read below, or the drag would start from a
    // frame that is still changing.
    stopAnimation();
    clearCornerOverride();
    m_interacting = true;
    m_dragged = false;
    // Each step is worked out from this point and frame, not from the step before, so rounding and
    // limits do not add up over a drag.
    m_dragStartMouse = pointer();
    m_dragStartFrame = frame();
    // Qt stacks override cursors, so the flag allows one push, which mouseUp undoes with one
    // restore.
    if (!m_cursorPushed) {
        QGuiApplication::setOverrideCursor(Qt::ClosedHandCursor);
        m_cursorPushed = true;
    }
}

void CameraBubble::beginResize(BubbleEdges edges)
{
    stopAnimation();
    clearCornerOverride();
    m_interacting = true;
    // The circle tracks no edges, as resizeStep works from its fixed top-left corner. Empty edges
    // therefore do not mean that no resize is going on.
    m_resizeEdges = m_shape == CameraBubbleShape::Circle ? BubbleEdges{} : edges;
    m_dragStartMouse = pointer();
    m_dragStartFrame = frame();
}

void CameraBubble::mouseDragged()
{
    if (!m_resizeEdges.isEmpty()) {
        resizeStep();
        return;
    }
    if (!m_interacting)
        return;
    m_dragged = true;
    const QPointF at = pointer();
    QRectF target = m_dragStartFrame.translated(at - m_dragStartMouse);
    // The bubble follows the pointer onto another monitor, shrinking to
    // fit one that is too small for it.
    auto screen = m_registry.screenAt(at);
    if (!screen)
        screen = panelScreen();
    if (!screen)
        screen = m_registry.primary();
    if (screen) {
        const QRectF visible = screen->visibleFrame;
        // Fitting comes first because clamp only moves. A 320 × 180 bubble on a visible frame of
        // 300 × 600 becomes 300 × 168. The next step begins from the start frame again, so
        // dragging back to a roomier screen restores the size.
        target.setSize(CameraBubblePrefs::fit(target.size(), visible));
        target = CameraBubblePrefs::clamp(target, visible);
    }
    setFrame(integral(target));
}

void CameraBubble::resizeStep()
{
    if (!m_interacting)
        return;
    const QRectF visible = visibleFrame();
    const QPointF at = pointer();
    const QRectF s = m_dragStartFrame;
    QRectF target;
    if (m_shape == CameraBubbleShape::Circle) {
        // From the grip; the top-left corner stays.
        const double t = roundPoint(std::max(at.x() - s.left(), s.bottom() - at.y()));
        // With the left edge at 100, the upper edge at 500 and the pointer at (330, 290), the
        // distances are 230 and 210. The larger sets the side, so the circle reaches from 500 down
        // to 270.
        double side = t <= CameraBubblePrefs::kMinCircleSide ? CameraBubblePrefs::kMinCircleSide
                                                              : std::min(t, CameraBubblePrefs::kMaxCircleSide);
        // The room to the right and below limits the side. The minimum comes last and wins over
        // the room: 120, or the starting width if that was already smaller.
        side = std::min({side, visible.right() - s.left(), s.bottom() - visible.top()});
        side = std::max(side, std::min(s.width(), CameraBubblePrefs::kMinCircleSide));
        target = QRectF(s.left(), s.bottom() - side, side, side);
    } else {
        target = resized(s, m_resizeEdges, at - m_dragStartMouse, m_shape, visible);
    }
    clearCornerOverride();
    setFrame(integral(target));
    updateSelection();
}

QRectF CameraBubble::resized(const QRectF& start, BubbleEdges edges, QPointF offset, CameraBubbleShape shape,
                             const QRectF& visible)
{
    // Each dragged edge stops at the visible frame. A 180 × 320 vertical bubble with its
    // lower-left corner at (100, 100), dragged by (20, -30) from the lower right, becomes 200 ×
    // 350.
    double w = start.width();
    double h = start.height();
    if (edges.contains(BubbleEdges::Right))
        w = std::min(start.width() + offset.x(), visible.right() - start.left());
    if (edges.contains(BubbleEdges::Left))
        w = std::min(start.width() - offset.x(), start.right() - visible.left());
    if (edges.contains(BubbleEdges::Top))
        h = std::min(start.height() + offset.y(), visible.bottom() - start.top());
    if (edges.contains(BubbleEdges::Bottom))
        h = std::min(start.height() - offset.y(), start.bottom() - visible.top());
    const QSizeF size = CameraBubbleShapes::clamp(shape, QSizeF(w, h));
    // The shape's rules may have changed the size, so the origin is derived from it to hold the
    // opposite edges still: in that example the upper edge stays at 420 and y becomes 70.
    const double x = edges.contains(BubbleEdges::Left) ? start.right() - size.width() : start.left();
    const double y = edges.contains(BubbleEdges::Bottom) ? start.bottom() - size.height() : start.top();
    return integral(CameraBubblePrefs::clamp(QRectF(QPointF(x, y), size), visible));
}

void CameraBubble::mouseUp()
{
    if (!m_interacting)
        return;
    m_interacting = false;
    // An edge resize is saved even if the pointer did not move, a move only after a drag. Just the
    // move restores the cursor, because beginResize sets none.
    if (!m_resizeEdges.isEmpty()) {
        m_resizeEdges = {};
    } else {
        if (m_cursorPushed) {
            QGuiApplication::restoreOverrideCursor();
            m_cursorPushed = false;
        }
        if (!m_dragged) {
            // A click: nothing moved, nothing to remember.
            scheduleHideCheck();
            return;
        }
    }
    save(frame());
    scheduleHideCheck();
}

void CameraBubble::gripUp()
{
    // A circle resized from the grip has empty edges, so mouseUp would take it for a move and let
    // m_dragged decide on saving. Here the frame is saved either way.
    if (!m_interacting)
        return;
    m_interacting = false;
    m_resizeEdges = {};
    save(frame());
    scheduleHideCheck();
}

} // namespace nuvaro::overlays
