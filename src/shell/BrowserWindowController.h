#pragma once

#include <QMainWindow>

namespace nuvaro::shell {

// The application's main window. It will host the web app; until the web
// view lands it is an empty window with the product's title.
class BrowserWindowController : public QMainWindow {
    Q_OBJECT
public:
    explicit BrowserWindowController(QWidget* parent = nullptr);
};

} // namespace nuvaro::shell
