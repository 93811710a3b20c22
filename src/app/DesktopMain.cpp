#include "dockapps/DockAppsHost.h"
#include "hands/HandPoseFeed.h"
#include "hands/control/HandControl.h"
#include "platform/handpose/MediaPipeHandDetector.h"
#include "platform/AppIdentity.h"
#include "platform/ProcessMemory.h"
#include "platform/desktop/SingleInstance.h"
#include "platform/SystemLog.h"
#include "platform/TerminationSignals.h"
#include "shell/AppDelegate.h"
#include "shell/AppGlobals.h"

#include <QApplication>
#include <QIcon>

namespace {

// The URLs on the command line (the desktop entry passes one with %u).
QList<QUrl> commandLineUrls(const QStringList& arguments)
{
    QList<QUrl> urls;
    for (const QString& argument : arguments.mid(1)) {
        if (argument.startsWith(QLatin1Char('-')))
            continue;
        const QUrl url(argument, QUrl::StrictMode);
        if (url.isValid() && !url.scheme().isEmpty())
            urls.append(url);
    }
    return urls;
}

} // namespace

int main(int argc, char** argv)
{
    // Before any thread starts: the recordings' and uploads' threads share
    // a few arenas, so what they free is reused rather than kept in dozens.
    nuvaro::platform::boundArenas();
    // First: Qt logs while the application object is made (plugins, logging
    // rules), and every line it logs may carry a URL or a token.
    nuvaro::platform::SystemLog::installQtMessageFilter();
    // The web engine shares its GL context with the widgets, and the hand-pose
    // detector's WebGL may need the software renderer.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    nuvaro::platform::handpose::MediaPipeHandDetector::prepareProcess();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Nuvaro Desktop"));
    QApplication::setApplicationVersion(QStringLiteral(NUVARO_VERSION));
    QApplication::setDesktopFileName(nuvaro::platform::AppIdentity::bundleIdentifier());
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/app-icon.svg")));
    // Closing the main window only hides it.
    QApplication::setQuitOnLastWindowClosed(false);
    // SIGINT and SIGTERM quit through the event loop, so that aboutToQuit
    // runs: Hand Control's synthetic mouse button and modifiers are let go
    // there (the X server keeps an XTest press down after its client died).
    nuvaro::platform::quitOnTerminationSignals();

    if (!nuvaro::shell::homeUrl().isValid())
        qFatal("the web app's URL is not valid");

    // One application per session: a later start hands its URLs over.
    const QList<QUrl> urls = commandLineUrls(QApplication::arguments());
    nuvaro::platform::SingleInstance instance;
    // A relaunch starts with --replace while the old instance is quitting.
    const bool replacing = QApplication::arguments().contains(QStringLiteral("--replace"));
    if ((replacing ? instance.replace(urls) : instance.start(urls))
        == nuvaro::platform::SingleInstance::Outcome::HandedOver)
        return 0;

    // Hand-pose sensing: the factory of the detector goes to the one feed
    // that Hand Control (and Spatial Mode's hand tracking) read. The feed
    // makes the detector, with its web page and model, only when one of
    // them is switched on, and releases it a minute after both are off.
    nuvaro::hands::HandPoseFeed::useDetectorFactory(
        [] { return std::make_unique<nuvaro::platform::handpose::MediaPipeHandDetector>(); });
    // Hand Control: the controller is made when first wanted (the settings
    // pane's switch, the capture hub at launch).
    nuvaro::hands::HandControl::install();

    nuvaro::shell::AppDelegate delegate;
    QObject::connect(&instance, &nuvaro::platform::SingleInstance::urlsOpened, &delegate,
                     &nuvaro::shell::AppDelegate::openUrls);
    QObject::connect(&instance, &nuvaro::platform::SingleInstance::reopened, &delegate,
                     &nuvaro::shell::AppDelegate::reopen);
    // Another process (a build replacing this dock app, a removal, the
    // desktop) asks to quit: through the event loop, as on SIGTERM.
    QObject::connect(&instance, &nuvaro::platform::SingleInstance::quitRequested, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    delegate.applicationWillFinishLaunching();
    // The host makes dock apps for the web app; a dock app never does.
    if (!nuvaro::shell::runnerConfig())
        nuvaro::dockapps::installInHost(delegate);
    delegate.openUrls(urls);
    delegate.applicationDidFinishLaunching();
    return app.exec();
}
