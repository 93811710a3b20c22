#include "platform/AppIdentity.h"
#include "platform/SystemLog.h"
#include "shell/AppDelegate.h"
#include "shell/AppGlobals.h"

#include <QApplication>

int main(int argc, char** argv)
{
    // First: Qt logs while the application object is made (plugins, logging
    // rules), and every line it logs may carry a URL or a token.
    nuvaro::platform::SystemLog::installQtMessageFilter();
    // The web engine shares its GL context with the widgets.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Nuvaro Desktop"));
    QApplication::setApplicationVersion(QStringLiteral(NUVARO_VERSION));
    QApplication::setDesktopFileName(nuvaro::platform::AppIdentity::bundleIdentifier());
    // Closing the main window only hides it.
    QApplication::setQuitOnLastWindowClosed(false);

    if (!nuvaro::shell::homeUrl().isValid())
        qFatal("the web app's URL is not valid");

    nuvaro::shell::AppDelegate delegate;
    delegate.applicationWillFinishLaunching();
    delegate.showMainWindow();
    return app.exec();
}
