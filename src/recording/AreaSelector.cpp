/*
 * Lets the user drag out a screenshot area on dimmed overlays and reports it once they are gone. A
 * view only records the press and the latest pointer position; painting and the final result are
 * both derived from those two points. On mouse-up the view hands its rectangle to a callback set
 * in begin(), which adds the monitor's id and calls finish(). Every ending goes through finish(),
 * which takes the completion out, tears the overlays down and schedules the answer. The stored
 * completion doubles as the "selection running" flag, so it must be set before anything can
 * finish.
 */
#include "recording/AreaSelector.h"

#include "platform/Scheduler.h"

#include <QCoreApplication>
#include <QCursor>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <cmath>

namespace nuvaro::recording {

namespace {

constexpr qreal kMinSide = 4;
// Measured to the bottom of the size text, not its top: text 15 high leaves only 3 points of
// visible space under the drag.
constexpr qreal kLabelGap = 18;
constexpr qreal kLabelMargin = 4;
constexpr qreal kPillPadding = 18;
constexpr qreal kPillHeight = 40;

QFont hintFont()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(15);
    font.setWeight(QFont::Medium);
    return font;
}

// Fixed pitch keeps the digits equally wide, so the text does not shift with each digit while the
// drag changes.
QFont sizeFont()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(12);
    font.setWeight(QFont::Medium);
    return font;
}

} // namespace

AreaSelectionView::AreaSelectionView(const QSize& size, QString hint, QWidget* parent)
    : DimmedScreenView(kDimAlpha, parent), m_hint(std::move(hint))
{
    resize(size);
    setCursor(Qt::CrossCursor);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
}

// Normalized, so a drag up or to the left also has a positive size. The points survive the
// mouse-up, so the last rectangle goes on being painted until the overlays close.
std::optional<QRectF> AreaSelectionView::dragRect() const
{
    if (!m_start || !m_current)
        return std::nullopt;
    return QRectF(*m_start, *m_current).normalized();
}

std::optional<QRectF> AreaSelectionView::selection(const QPointF& start, const QPointF& current)
{
    // The minimum is tested before rounding outwards. From (10.4, 20.6) to (50.2, 60.1) the sides
    // are 39.8 and 39.5, and the result spans 10 to 51 and 20 to 61, so 41 × 41. A drag 3.5 wide
    // gives none, though rounding could have made it 4 or more.
    const QRectF r = QRectF(start, current).normalized();
    if (r.width() < kMinSide || r.height() < kMinSide)
        return std::nullopt;
    return QRectF(r.toAlignedRect());
}

QRectF AreaSelectionView::sizeLabelRect(const QRectF& rect, const QSizeF& textSize, qreal viewHeight)
{
    // Near the lower edge the text moves up over the drag: with the drag's bottom at 1070 in a
    // view 1080 high, min(1088, 1076) puts the text's bottom at 1076.
    const qreal bottom = std::min(rect.bottom() + kLabelGap, viewHeight - kLabelMargin);
    return QRectF(QPointF(rect.left(), bottom - textSize.height()), textSize);
}

QString AreaSelectionView::sizeText(const QRectF& rect)
{
    // Truncates the unrounded drag, so the text can differ from the final rectangle: 39.8 × 39.5
    // reads "39 × 39" while selection() may return 41 × 41.
    return QStringLiteral("%1 × %2").arg(qint64(rect.width())).arg(qint64(rect.height()));
}

QRectF AreaSelectionView::hintPill(const QRectF& bounds, const QSizeF& textSize)
{
    return QRectF(bounds.center().x() - textSize.width() / 2 - kPillPadding, bounds.center().y() - kPillHeight / 2,
                  textSize.width() + 2 * kPillPadding, kPillHeight);
}

void AreaSelectionView::paintEvent(QPaintEvent* event)
{
    // The whole monitor dimmed (over its backdrop when nothing composites).
    DimmedScreenView::paintEvent(event);
    QPainter painter(this);
    const std::optional<QRectF> drag = dragRect();
    if (drag) {
        // The selected area shows the screen undimmed.
        if (!backdrop().isNull()) {
            // Backdrop pixels per view point: an image 2880 wide on a view 1440 wide gives 2, so a
            // drag at x = 100 reads from pixel 200. The max() avoids dividing by zero.
            const qreal sx = backdrop().width() / qreal(std::max(1, width()));
            const qreal sy = backdrop().height() / qreal(std::max(1, height()));
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            painter.drawImage(*drag, backdrop(),
                              QRectF(drag->x() * sx, drag->y() * sy, drag->width() * sx, drag->height() * sy));
        } else {
            // Source mode replaces the dimmed pixels, alpha included; with normal blending a
            // transparent fill would change nothing.
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            painter.fillRect(*drag, Qt::transparent);
        }
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.setPen(QPen(Qt::white, 1));
        painter.setBrush(Qt::NoBrush);
        // The pen is centred on its path, so half a point outwards keeps the outline off the
        // selected area: for a left edge at 100 it covers 99 to 100.
        painter.drawRect(drag->adjusted(-0.5, -0.5, 0.5, 0.5));

        const QString text = sizeText(*drag);
        painter.setFont(sizeFont());
        const QFontMetricsF metrics(painter.font());
        const QRectF label =
            sizeLabelRect(*drag, QSizeF(metrics.horizontalAdvance(text), metrics.height()), height());
        painter.setPen(Qt::white);
        painter.drawText(label, Qt::AlignLeft | Qt::AlignVCenter, text);
        return;
    }
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setFont(hintFont());
    const QFontMetricsF metrics(painter.font());
    const QSizeF textSize(metrics.horizontalAdvance(m_hint), metrics.height());
    const QRectF pill = hintPill(QRectF(rect()), textSize);
    QPainterPath path;
    path.addRoundedRect(pill, kPillHeight / 2, kPillHeight / 2);
    painter.fillPath(path, QColor::fromRgbF(0.13f, 0.13f, 0.13f, 0.92f));
    painter.setPen(Qt::white);
    painter.drawText(QRectF(QPointF(pill.left() + kPillPadding, pill.center().y() - textSize.height() / 2), textSize),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, m_hint);
}

void AreaSelectionView::mousePressEvent(QMouseEvent* event)
{
    // Every press is ours: nothing passes to the window beneath.
    event->accept();
    if (event->button() == Qt::RightButton) {
        if (onCancel)
            onCancel();
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    m_pressed = true;
    // Both points start equal, so the hint gives way to the size text at once, and a click without
    // movement yields a 0 × 0 drag, which selection() turns into none.
    m_start = event->position();
    m_current = event->position();
    update();
}

void AreaSelectionView::mouseMoveEvent(QMouseEvent* event)
{
    event->accept();
    setCursor(Qt::CrossCursor);
    // Mouse tracking delivers moves without a button too; without this check the rectangle would
    // follow the pointer after the mouse-up.
    if (!m_pressed)
        return;
    m_current = event->position();
    update();
}

void AreaSelectionView::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    if (event->button() != Qt::LeftButton || !m_pressed)
        return;
    m_pressed = false;
    m_current = event->position();
    const std::optional<QRectF> rect = m_start ? selection(*m_start, *m_current) : std::nullopt;
    // Comes last because the selector closes the overlays from within this call.
    if (onFinish)
        onFinish(rect);
}

void AreaSelectionView::keyPressEvent(QKeyEvent* event)
{
    event->accept();
    if (event->key() == Qt::Key_Escape && onCancel)
        onCancel();
}

void AreaSelectionView::wheelEvent(QWheelEvent* event)
{
    event->accept();
}

AreaSelector::AreaSelector(platform::capture::ScreenRegistry& registry, QObject* parent)
    : QObject(parent), m_registry(registry)
{
}

AreaSelector::~AreaSelector()
{
    teardown();
}

std::vector<AreaSelectionView*> AreaSelector::views() const
{
    return m_overlays.views<AreaSelectionView>();
}

void AreaSelector::begin(const QString& hint, Completion completion)
{
    if (isActive())
        return;
    // An empty completion is replaced by one that does nothing: isActive() tests this member, and
    // finish() would otherwise return early and leave the overlays up.
    m_completion = completion ? std::move(completion) : Completion([](const std::optional<Selection>&) {});
    QPointer<AreaSelector> self(this);
    m_overlays.open(m_registry.screens(), m_registry.geometry(), QCursor::pos(),
                    [self, hint](const platform::capture::ScreenInfo& screen, const QSize& size,
                                 QWidget* parent) -> overlays::DimmedScreenView* {
                        auto* view = new AreaSelectionView(size, hint, parent);
                        // Copied, so that the callback does not depend on the screen reference,
                        // which is only a parameter of this call.
                        const std::uint32_t displayId = screen.displayId;
                        view->onFinish = [self, displayId](const std::optional<QRectF>& rect) {
                            if (self)
                                self->finish(Selection{displayId, rect});
                        };
                        view->onCancel = [self] {
                            if (self)
                                self->finish(std::nullopt);
                        };
                        return view;
                    });
    if (!m_overlays.isOpen()) {
        // No screen to choose on: nothing the user could end.
        finish(std::nullopt);
        return;
    }
    for (AreaSelectionView* view : views())
        view->setFocus();

    // Every key is ours while the selection runs; Esc ends it, wherever
    // the focus is.
    m_overlays.holdKeys([this] { finish(std::nullopt); });
    // A monitor change leaves overlays that no longer fit the screens.
    m_observers.push_back(connect(&m_registry, &platform::capture::ScreenRegistry::changed, this,
                                  [this] { finish(std::nullopt); }));
    // A notification or another window taking the focus must not end the
    // selection: only the user does (mouse-up, Esc, a right click).
    m_observers.push_back(connect(&m_overlays, &overlays::ScreenOverlays::focusTaken, &m_overlays,
                                  &overlays::ScreenOverlays::takeFocusBack));
}

void AreaSelector::finish(const std::optional<Selection>& selection)
{
    // A second finish (Esc after the mouse-up) changes nothing.
    if (!isActive())
        return;
    // Emptied before the teardown, so isActive() is already false and a finish() arriving
    // meanwhile returns at the check above.
    Completion completion = std::exchange(m_completion, Completion());
    teardown();
    // Carries its own closure and value: a new begin() may come first.
    platform::Scheduler::current().after(kCompletionDelay, nullptr,
                                         [completion, selection] { completion(selection); });
}

void AreaSelector::teardown()
{
    // Disconnected before the overlays close, so that a focus or monitor signal raised by closing
    // them no longer reaches the handlers set in begin().
    for (const QMetaObject::Connection& observer : m_observers)
        disconnect(observer);
    m_observers.clear();
    // Must precede close(), while views() still lists the overlays; input that reaches a view
    // afterwards ends nothing.
    for (AreaSelectionView* view : views()) {
        view->onFinish = nullptr;
        view->onCancel = nullptr;
    }
    m_overlays.close();
}

} // namespace nuvaro::recording
