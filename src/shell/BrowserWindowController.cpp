#include "shell/BrowserWindowController.h"

namespace nuvaro::shell {

BrowserWindowController::BrowserWindowController(QWidget* parent)
    : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("Nuvaro Desktop"));
    setMinimumSize(480, 360);
    resize(1280, 860);
}

} // namespace nuvaro::shell
