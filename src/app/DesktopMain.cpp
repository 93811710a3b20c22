#include "platform/AppIdentity.h"
#include "shell/BrowserWindowController.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Nuvaro Desktop"));
    QApplication::setDesktopFileName(nuvaro::platform::AppIdentity::bundleIdentifier());

    nuvaro::shell::BrowserWindowController window;
    window.show();
    return app.exec();
}
