#pragma once

#include <QColor>
#include <QPalette>
#include <QRect>
#include <QWidget>

#include <memory>

namespace nuvaro::test {

// A shown window filled with one colour, for reading screen pixels back.
// `bypass` makes it override-redirect (not managed, not reparented), as our
// overlay panels are.
inline std::unique_ptr<QWidget> colouredWindow(const QColor& colour, const QRect& geometry, bool bypass = false)
{
    auto window = std::make_unique<QWidget>(
        nullptr, bypass ? Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint : Qt::Window);
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, colour);
    window->setPalette(palette);
    window->setAutoFillBackground(true);
    window->setGeometry(geometry);
    window->show();
    return window;
}

} // namespace nuvaro::test
