/*
 * Works out which window or display lies under the pointer and where the picker draws for it, from
 * plain lists and rectangles. A hit from windowTargetAt() or displayTargetAt() becomes a Target in
 * bottom-left global points; planOverlays() turns it into one entry per screen in that screen's
 * own coordinates, and the layout functions place pills and button within one view. Nothing is
 * kept between calls, so the caller passes in what carries over, such as the button's previous
 * frame.
 */
#include "overlays/TargetPickerRules.h"

#include <algorithm>
#include <cmath>

namespace nuvaro::overlays::picker {

using platform::capture::ScreenInfo;
using platform::capture::WindowInfo;

namespace {

constexpr int kMinimumSide = 80;

double area(const QRectF& a, const QRectF& b)
{
    const QRectF both = a.intersected(b);
    return both.isEmpty() ? 0.0 : both.width() * both.height();
}

// low = min + 8, high = max − size − 8; the midpoint when they cross.
qreal clampInset(qreal value, qreal min, qreal max, qreal size)
{
    const qreal low = min + 8;
    const qreal high = max - size - 8;
    // Tested first because std::clamp is undefined when low exceeds high. A size of 90 between 0
    // and 100 gives low 8 and high 2, so the result is 5, with 5 left on both sides.
    if (low > high)
        return (low + high) / 2;
    return std::clamp(value, low, high);
}

} // namespace

const QStringList& skippedOwners()
{
    static const QStringList owners{
        QStringLiteral("Window Server"), QStringLiteral("Dock"),     QStringLiteral("Control Center"),
        QStringLiteral("Notification Center"), QStringLiteral("SystemUIServer"), QStringLiteral("Menubar"),
        QStringLiteral("Spotlight")};
    return owners;
}

namespace {

// Other programs' text on one line: line breaks, tabs and other control
// characters become spaces (the pill has room for one line).
QString oneLine(QString text)
{
    for (QChar& c : text) {
        const auto category = c.category();
        if (category == QChar::Other_Control || category == QChar::Separator_Line ||
            category == QChar::Separator_Paragraph)
            c = u' ';
    }
    return text;
}

} // namespace

QString windowName(const QString& rawOwner, const QString& rawTitle)
{
    const QString owner = oneLine(rawOwner);
    const QString title = oneLine(rawTitle);
    // Compared after cleaning, so a tab in one and a space in the other still count as equal. With
    // both empty the name is empty.
    if (title.isEmpty() || title == owner)
        return owner;
    if (owner.isEmpty())
        return title;
    return owner + QStringLiteral(" \u2014 ") + title;
}

std::optional<Target> windowTargetAt(const std::vector<WindowInfo>& windows, const QPointF& pointer,
                                     const OwnWindows& own, const platform::Geometry& geometry, double pixelsPerPoint)
{
    const double scale = pixelsPerPoint > 0 ? pixelsPerPoint : 1.0;
    // A window that fails a test doesn't end the search: the next one beneath it gets its turn.
    for (const WindowInfo& window : windows) {
        if (!window.isLayerZero() || window.id == 0)
            continue;
        const QRectF frame(window.frame.x() / scale, window.frame.y() / scale, window.frame.width() / scale,
                           window.frame.height() / scale);
        if (!frame.contains(pointer))
            continue;
        if (!(window.opacity > 0))
            continue;
        // Measured in points: 150 pixels at a scale of 2 are 75 points, which is too small.
        if (frame.width() < kMinimumSide || frame.height() < kMinimumSide)
            continue;
        if (skippedOwners().contains(window.owner))
            continue;
        // A pid of 0 never counts as ours, even when own.pid has its default of 0. An empty
        // isPanel is tested for because calling it would throw.
        if (window.pid != 0 && window.pid == own.pid && own.isPanel && own.isPanel(window.id))
            continue;
        return Target{QStringLiteral("window"), window.id, windowName(window.owner, window.title),
                      geometry.toBottomLeft(frame)};
    }
    return std::nullopt;
}

std::optional<Target> displayTargetAt(const std::vector<ScreenInfo>& screens, const QPointF& pointer)
{
    // QRectF::contains() includes the edges, so a pointer on a border shared by two screens goes
    // to the one listed first.
    for (const ScreenInfo& screen : screens) {
        if (screen.frame.contains(pointer))
            return Target{QStringLiteral("display"), screen.displayId, screen.localizedName, screen.frame};
    }
    return std::nullopt;
}

bool isNewTarget(const std::optional<Target>& previous, const std::optional<Target>& candidate)
{
    if (!previous || !candidate)
        return true;
    return previous->id != candidate->id || previous->type != candidate->type;
}

std::vector<OverlayShow> planOverlays(const Target& target, const std::vector<ScreenInfo>& screens)
{
    std::vector<OverlayShow> plan(screens.size());
    if (screens.empty())
        return plan;
    // One point inside the upper edge, since contains() accepts edges: a window reaching up to y =
    // 900 is tested at 899, which a screen stacked above from y = 900 doesn't hold.
    const QPointF topCentre(target.frame.center().x(), target.frame.bottom() - 1); // max y in bottom-left space
    std::optional<std::size_t> labelScreen;
    for (std::size_t i = 0; i < screens.size() && !labelScreen; ++i) {
        if (screens[i].frame.contains(topCentre))
            labelScreen = i;
    }
    std::size_t buttonScreen = 0;
    double most = area(screens[0].frame, target.frame);
    for (std::size_t i = 1; i < screens.size(); ++i) {
        const double a = area(screens[i].frame, target.frame);
        // Strictly more, so the earlier screen keeps a tie; screen 0 stays chosen when the target
        // overlaps none.
        if (a > most) {
            most = a;
            buttonScreen = i;
        }
    }
    // Else the monitor with most of it, as for the button.
    if (!labelScreen)
        labelScreen = buttonScreen;
    for (std::size_t i = 0; i < screens.size(); ++i) {
        const QRectF bounds(QPointF(0, 0), screens[i].frame.size());
        QRectF rect;
        if (target.type == QLatin1String("display")) {
            if (screens[i].displayId != target.id)
                continue;
            rect = bounds.adjusted(3, 3, -3, -3);
        } else {
            // topLeft() has the smallest x and y, here the screen's bottom-left corner. On a
            // screen starting at x = 1440, a window at x = 1400 and 500 wide becomes x = -42 and
            // 504 wide.
            rect = target.frame.translated(-screens[i].frame.topLeft()).adjusted(-2, -2, 2, 2);
        }
        if (!rect.intersects(bounds))
            continue;
        plan[i] = OverlayShow{rect, labelScreen == i, buttonScreen == i};
    }
    return plan;
}

namespace layout {

qreal highlightRadius(const QRectF& highlight, qreal viewWidth)
{
    // A display's outline, inset by 3 on both sides, is the view's width less 6 and so gets 16.
    return highlight.width() >= viewWidth - 8 ? 16 : 12;
}

QRectF hintFrame(qreal viewWidth, qreal labelWidth, const QRectF& visibleFrame)
{
    const qreal width = std::min(viewWidth - 32, labelWidth + 40);
    // visibleFrame.bottom() is its maximum y in bottom-left space.
    return {(viewWidth - width) / 2, visibleFrame.y() + visibleFrame.height() - kHintHeight - 20, width, kHintHeight};
}

QRectF namePillFrame(qreal labelWidth, const QRectF& highlight, const QRectF& bounds,
                     const std::optional<QRectF>& visibleHint)
{
    const qreal wanted = std::min(std::ceil(labelWidth) + 28, highlight.width() - 16);
    // The 60 is applied last and wins over the other limits: a highlight 70 wide allows 54, and
    // the pill still gets 60.
    const qreal width = std::max(60.0, std::min({wanted, 520.0, bounds.width() - 16}));
    const qreal maxX = bounds.x() + bounds.width();
    const qreal maxY = bounds.y() + bounds.height();
    qreal x = highlight.center().x() - width / 2;
    x = std::max(std::min(x, maxX - width - 8), bounds.x() + 8);
    qreal y = highlight.y() + highlight.height() - kPillHeight - 14;
    y = std::max(std::min(y, maxY - kPillHeight - 8), bounds.y() + 8);
    const QRectF pill(x, y, width, kPillHeight);
    if (visibleHint && pill.intersects(visibleHint->adjusted(-4, -4, 4, 4)))
        y = visibleHint->y() - kPillHeight - 10;
    return {x, y, width, kPillHeight};
}

QRectF buttonFrame(const QRectF& target, const QSizeF& size, const QRectF& bounds, const QRectF& previous,
                   const std::optional<QRectF>& namePill)
{
    const QRectF inset = bounds.adjusted(8, 8, -8, -8);
    const QRectF visible = target.intersected(inset);
    if (!target.intersects(inset))
        return previous;
    const qreal w = size.width();
    const qreal h = size.height();
    const auto place = [](qreal mid, qreal min, qreal max, qreal extent) {
        const qreal low = min + 8;
        const qreal high = max - extent - 8;
        // A visible part 100 wide from x = 0 and a button 120 wide give low 8 and high -28, so the
        // button starts at -10 and hangs over by 10 on both sides.
        if (low > high)
            return (low + high) / 2;
        return std::clamp(mid - extent / 2, low, high);
    };
    qreal x = place(visible.center().x(), visible.x(), visible.x() + visible.width(), w);
    qreal y = place(visible.center().y(), visible.y(), visible.y() + visible.height(), h);
    if (namePill && QRectF(x, y, w, h).intersects(namePill->adjusted(-6, -6, 6, 6)))
        y = namePill->y() - h - 10;
    // Comes after the move under the pill, which may have pushed the button past the lower edge of
    // the view.
    x = clampInset(x, bounds.x(), bounds.x() + bounds.width(), w);
    y = clampInset(y, bounds.y(), bounds.y() + bounds.height(), h);
    return {std::round(x), std::round(y), w, h};
}

} // namespace layout

} // namespace nuvaro::overlays::picker
