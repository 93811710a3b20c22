/*
 * Turns what the store holds into the scroll speed, text size and panel frame, and writes changes
 * back. Reads filter odd values: a number that is not finite counts as missing, and a saved frame
 * without an area falls through to the next choice. Whichever entry frame() picks, the result
 * passes through clamp(), so the panel lies inside the visible frame. save() fills the two entries
 * that frame() looks up.
 */
#include "overlays/TeleprompterPrefs.h"

#include "overlays/CameraBubblePrefs.h"
#include "overlays/ScreenKeys.h"
#include "overlays/StringForms.h"

#include <cmath>

namespace nuvaro::overlays {

namespace {

// Comparisons with NaN are false, so a size that is not a number has no area either.
bool hasArea(const QRectF& rect) { return rect.width() > 0 && rect.height() > 0; }

bool isFinite(const QRectF& rect)
{
    return std::isfinite(rect.x()) && std::isfinite(rect.y()) && std::isfinite(rect.width())
           && std::isfinite(rect.height());
}

} // namespace

TeleprompterPrefs::TeleprompterPrefs(platform::Defaults& store) : m_store(store) {}

std::optional<double> TeleprompterPrefs::speed() const
{
    const std::optional<double> stored = m_store.number(speedKey);
    if (!stored || !std::isfinite(*stored))
        return std::nullopt;
    return stored;
}

void TeleprompterPrefs::setSpeed(std::optional<double> speed)
{
    if (!speed) {
        m_store.remove(speedKey);
        return;
    }
    m_store.setValue(speedKey, *speed);
}

double TeleprompterPrefs::fontSize() const
{
    const std::optional<double> stored = m_store.number(fontSizeKey);
    // The finite check comes before clamping, since clamp() would turn a NaN into 16 instead of
    // the default; a stored 80 comes back as 56.
    const double size = stored && std::isfinite(*stored) ? *stored : kDefaultFontSize;
    return fontRange.clamp(size);
}

void TeleprompterPrefs::setFontSize(double size)
{
    if (!std::isfinite(size))
        return;
    m_store.setValue(fontSizeKey, size);
}

QRectF TeleprompterPrefs::frame(const platform::capture::ScreenInfo& screen) const
{
    const QVariantMap frames = readTextDictionary(m_store, frameKey);
    const auto own = frames.constFind(screenDefaultsKey(screen));
    if (own != frames.constEnd()) {
        const QRectF saved = rectFromString(own->toString());
        if (hasArea(saved))
            return clamp(saved, screen.visibleFrame);
    }
    const auto last = frames.constFind(lastKey);
    if (last != frames.constEnd()) {
        const QRectF saved = rectFromString(last->toString());
        if (hasArea(saved))
            return defaultFrame(screen, saved.size());
    }
    return defaultFrame(screen);
}

void TeleprompterPrefs::save(const QRectF& frame, const platform::capture::ScreenInfo& screen)
{
    if (!isFinite(frame))
        return;
    const QString text = rectString(integral(frame));
    QVariantMap frames = readTextDictionary(m_store, frameKey);
    frames.insert(screenDefaultsKey(screen), text);
    frames.insert(lastKey, text);
    // A drag or a resize saves many times a second: the store gathers them.
    m_store.setValueSoon(frameKey, frames);
}

QRectF TeleprompterPrefs::clamp(const QRectF& rect, const QRectF& bounds)
{
    // In a visible frame 300 wide, a width of 200 is raised to 360 and then lowered to 300.
    const double width = std::min(std::max(rect.width(), minSize.width()), bounds.width());
    const double height = std::min(std::max(rect.height(), minSize.height()), bounds.height());
    // The width no longer exceeds the bounds, so the upper limit can't fall left of them: within 0
    // to 1000, a panel 400 wide at 900 moves to 600.
    const double x = std::min(std::max(rect.left(), bounds.left()), bounds.right() - width);
    const double y = std::min(std::max(rect.top(), bounds.top()), bounds.bottom() - height);
    return {x, y, width, height};
}

QRectF TeleprompterPrefs::defaultFrame(const platform::capture::ScreenInfo& screen, std::optional<QSizeF> size)
{
    const QRectF& visible = screen.visibleFrame;
    const QSizeF chosen = size.value_or(QSizeF(std::min(visible.width() * 0.6, kMaxDefaultWidth), kDefaultHeight));
    // In a visible frame from y 0 to 900, the default panel starts at 678 and its top edge lies at
    // 888.
    const QRectF placed(visible.center().x() - chosen.width() / 2, visible.bottom() - chosen.height() - kTopGap,
                        chosen.width(), chosen.height());
    return clamp(placed, visible);
}

} // namespace nuvaro::overlays
