#pragma once

#include <QByteArray>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class QProcess;
class QTemporaryDir;

namespace nuvaro::test {

// What a test's own X display looks like.
struct DisplayOptions {
    QSize size{1920, 1080};
    // Start openbox, a reparenting EWMH window manager.
    bool windowManager = true;
    // Qt's scale factor for the whole process (QT_SCALE_FACTOR), empty for 1.
    QByteArray scaleFactor{};
    // A compositing manager to start after the window manager (program and
    // arguments), empty for none.
    QStringList compositor{};
    // Several monitors (root pixels; the first is the primary one, `size`
    // is then ignored). Xvfb has one output, so these run Xorg's dummy
    // driver instead, which needs root.
    std::vector<QRect> monitors{};
    // More arguments for the X server (such as "-extension", "MIT-SHM").
    QStringList serverArguments{};
    // The test process's own session bus (a BareSessionBus, named in
    // DBUS_SESSION_BUS_ADDRESS before the application exists), for tests
    // that own names on it or act as its other peers. Only the display
    // suites' application (DisplayTestMain.cpp) reads it.
    bool privateSessionBus = false;
};

// An Xvfb of the test's own (so that tests running in parallel never share
// screen pixels, the pointer or a window manager), optionally with openbox
// and a compositing manager. Stops them all when destroyed.
class PrivateDisplay {
public:
    // Starts the server and waits until it (and the window manager) answer.
    // Null, with `error`, when it could not.
    static std::unique_ptr<PrivateDisplay> start(const DisplayOptions& options, QString* error);
    ~PrivateDisplay();
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;

    // The display name, as ":7".
    const QByteArray& name() const { return m_name; }
    // The X server's process id (to read its CPU time).
    qint64 serverPid() const;

    // Runs `program` with `arguments` on this display; true when it exits
    // with status 0.
    bool run(const QString& program, const QStringList& arguments) const;

private:
    PrivateDisplay() = default;
    bool startServer(const DisplayOptions& options, QString* error);
    bool setUpMonitors(const std::vector<QRect>& monitors, QString* error);

    std::unique_ptr<QProcess> m_server;
    std::unique_ptr<QTemporaryDir> m_serverFiles;
    std::unique_ptr<QProcess> m_windowManager;
    std::unique_ptr<QProcess> m_compositor;
    QByteArray m_name;
};

// picom with its X Render back end: the compositing manager tests run
// beside, as DisplayOptions::compositor.
inline QStringList picomCompositor()
{
    return {QStringLiteral("picom"), QStringLiteral("--backend"), QStringLiteral("xrender"), QStringLiteral("--no-vsync")};
}

// Registers the display that the tests of one test suite (the first part of
// a test's name) get from the display test main; suites not registered get
// the default DisplayOptions.
struct DisplayForSuite {
    DisplayForSuite(const char* suite, DisplayOptions options);
};
DisplayOptions displayOptionsFor(const QString& suite);

} // namespace nuvaro::test
