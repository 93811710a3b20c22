#include "app/AssistantWiring.h"
#include "dockapps/DockAppsHost.h"
#include "dockapps/DockAppsRunner.h"
#include "dockapps/RunnerMode.h"
#include "platform/AppLog.h"
#include "platform/BundleSeal.h"
#include "platform/desktop/AppBundle.h"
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
#include <QFileInfo>
#include <QIcon>
#include <QMessageBox>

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

// A dock app whose bundle is not a sound one (wrong keys, a broken seal):
// the user is told to add it again, and it ends.
int refuseBrokenDockApp(const QString& reason)
{
    nuvaro::appLog(QStringLiteral("dockapp: invalid shim (") + reason + QLatin1Char(')'));
    QMessageBox box(QMessageBox::Warning, QStringLiteral("This app needs to be added again"),
                    QStringLiteral("This app needs to be added again"));
    box.setInformativeText(QStringLiteral("Open Nuvaro Desktop and add it to the dock again from its icon."));
    box.setTextFormat(Qt::PlainText);
    box.exec();
    return 1;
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
    // Host or dock app, from the bundle's keys, before anything reads the
    // bundle identifier.
    using nuvaro::dockapps::RunnerMode;
    const RunnerMode& mode = RunnerMode::current();
    QApplication app(argc, argv);
    QApplication::setApplicationVersion(QStringLiteral(NUVARO_VERSION));
    // SIGINT and SIGTERM quit through the event loop (an alert's too), so
    // that aboutToQuit runs: Hand Control's synthetic mouse button and
    // modifiers are let go there (the X server keeps an XTest press down
    // after its client died).
    nuvaro::platform::quitOnTerminationSignals();
    if (mode.kind == RunnerMode::Kind::Invalid)
        return refuseBrokenDockApp(mode.reason);
    if (mode.kind == RunnerMode::Kind::Runner) {
        const QString bundle = nuvaro::platform::bundles::mainBundle().value_or(QString());
        QString why;
        if (!nuvaro::platform::BundleSeal::verify(bundle, &why))
            return refuseBrokenDockApp(QStringLiteral("bad seal"));
        // Its own identity: the desktop entry, the bus name, the defaults and
        // the window class (the dock matches StartupWMClass) follow it.
        const QString id = nuvaro::dockapps::bundleIdFor(mode.config.key);
        nuvaro::platform::AppIdentity::setBundleIdentifier(id);
        nuvaro::shell::setRunnerConfig(mode.config);
        QApplication::setApplicationName(id);
        QApplication::setApplicationDisplayName(mode.config.label);
        const QString icon = bundle + QStringLiteral("/Contents/Resources/AppIcon.png");
        QApplication::setWindowIcon(QFileInfo::exists(icon) ? QIcon(icon) : QIcon(QStringLiteral(":/icons/app-icon.svg")));
    } else {
        QApplication::setApplicationName(QStringLiteral("Nuvaro Desktop"));
        QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/app-icon.svg")));
    }
    QApplication::setDesktopFileName(nuvaro::platform::AppIdentity::bundleIdentifier());
    const bool isRunner = mode.kind == RunnerMode::Kind::Runner;
    // Closing the main window only hides it.
    QApplication::setQuitOnLastWindowClosed(false);

    if (!nuvaro::shell::homeUrl().isValid())
        qFatal("the web app's URL is not valid");

    // One application per session: a later start hands its URLs over.
    const QList<QUrl> urls = commandLineUrls(QApplication::arguments());
    // A dock app's name is always its own bundle's (the host's may be set
    // for tests running side by side).
    using nuvaro::platform::SingleInstance;
    SingleInstance instance(isRunner ? SingleInstance::busNameFor(nuvaro::platform::AppIdentity::bundleIdentifier())
                                     : SingleInstance::defaultName());
    // A relaunch starts with --replace while the old instance is quitting.
    const bool replacing = QApplication::arguments().contains(QStringLiteral("--replace"));
    if ((replacing ? instance.replace(urls) : instance.start(urls))
        == nuvaro::platform::SingleInstance::Outcome::HandedOver)
        return 0;

    // Hand-pose sensing: the factory of the detector goes to the one feed
    // that Hand Control (and Spatial Mode's hand tracking) read. The feed
    // makes the detector, with its web page and model, only when one of
    // them is switched on, and releases it a minute after both are off.
    // A dock app has neither.
    if (!isRunner) {
        nuvaro::hands::HandPoseFeed::useDetectorFactory(
            [] { return std::make_unique<nuvaro::platform::handpose::MediaPipeHandDetector>(); });
        // Hand Control: the controller is made when first wanted (the
        // settings pane's switch, the capture hub at launch).
        nuvaro::hands::HandControl::install();
    }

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
    // The host makes dock apps for the web app; a dock app signs in
    // through the host and never makes any.
    if (isRunner)
        nuvaro::dockapps::installInRunner(delegate, mode.config);
    else
        nuvaro::dockapps::installInHost(delegate);
    delegate.openUrls(urls);
    delegate.applicationDidFinishLaunching();
    // The voice assistant, in the host only: its hooks, and the orb when the
    // user left it showing.
    if (!isRunner)
        nuvaro::app::installAssistant(delegate);
    return app.exec();
}
