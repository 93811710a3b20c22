#pragma once

#include <QLineEdit>
#include <QRect>
#include <QWidget>

namespace nuvaro::test {

// An ordinary application window with a text field, shown and activated:
// what holds the keyboard focus before an overlay is clicked or typed into.
struct ActiveWindow {
    QWidget window;
    QLineEdit* field = new QLineEdit(&window);
    explicit ActiveWindow(const QRect& geometry = QRect(600, 400, 300, 120))
    {
        window.setGeometry(geometry);
        window.show();
        window.activateWindow();
    }
};

} // namespace nuvaro::test
