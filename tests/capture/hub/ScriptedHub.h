/*
 * Stands in for everything around a real `DesktopCapture`, so hub logic can be tested without an
 * engine, windows or devices. `SetUp` fills `services` with lambdas that record the call and then
 * read the fixture's fields at the moment they run, so a test can change an answer between two
 * steps. Permission and access requests are answered inside the call, while picks and area
 * selections are parked for the test to complete. A fixture that replaces a seam does so after
 * `SetUp` and then builds a new hub from `services`.
 */
#pragma once

// A capture hub whose engine, panel, pickers and application are scripted:
// every call lands in `calls` as one line ("showPanel display",
// "pick window|<hint>|<button>", "start display 7", …), and the answers
// (idle, pickers busy, permissions, access, screens) are fields a test sets.

#include "capture/CaptureTestSupport.h"
#include "capture/DesktopCapture.h"
#include "platform/Defaults.h"

#include <QCoroTask>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace nuvaro::test {

class ScriptedHub : public ::testing::Test {
public:
    using Seams = capture::CaptureHubSeams;
    using Source = capture::DesktopCapture::Source;

    // The scripted world.
    bool idle = true;
    bool pickerBusy = false;
    bool selectorBusy = false;
    bool granted = true;
    // Neither `showPanel` nor `closePanel` changes this; a test that needs the panel closed sets
    // it itself.
    bool panelShown = true;
    bool micGranted = true;
    bool cameraGranted = true;
    // The answer the permissions window gives (none: it stays open).
    std::optional<bool> permissionsAnswer = true;
    // When set, `startEngine` still logs its "start" line but returns this text and adds nothing
    // to `started`.
    std::optional<QString> engineRefusal;
    std::vector<platform::capture::ScreenInfo> screens{screen(11, QStringLiteral("DP-1"))};
    std::vector<std::int64_t> openWindows;
    std::optional<QString> defaultCamera = QStringLiteral("cam-default");
    std::optional<QString> defaultMic = QStringLiteral("mic-default");

    // Pending answers of the pickers and permission window, for tests that
    // answer them later.
    std::function<void(const std::optional<Seams::Pick>&)> pendingPick;
    std::function<void(const std::optional<Seams::Area>&)> pendingArea;
    // Empty both before any selection and when the selector was opened without an area; the
    // "selectArea" line in `calls` tells the two apart.
    std::optional<Seams::Area> areaInitial;
    std::vector<Seams::StartOptions> started;
    QStringList calls;
    QStringList toasts;

    QTemporaryDir dir;
    // Declared after `dir` because its initializer needs the directory's path.
    std::unique_ptr<platform::Defaults> defaults =
        std::make_unique<platform::Defaults>(dir.filePath(QStringLiteral("defaults.json")));
    capture::DesktopCaptureServices services;
    std::unique_ptr<capture::DesktopCapture> hub;

    // Every screen sits at the origin, so a test with two side by side must move one frame, and
    // its `visibleFrame` with it.
    static platform::capture::ScreenInfo screen(std::uint32_t id, const QString& name)
    {
        platform::capture::ScreenInfo info;
        info.displayId = id;
        info.outputName = name;
        info.frame = QRectF(0, 0, 1280, 800);
        info.visibleFrame = info.frame;
        return info;
    }

    void SetUp() override
    {
        services.api = std::make_shared<capture::CaptureAPI>([] { return yieldCaptureToken(std::nullopt); },
                                                             QUrl(QStringLiteral("http://127.0.0.1:9")));
        // The style comes first in the line although it is the second argument: "Saved" with style
        // "info" for 3 seconds gives "info|Saved|3". The URL is not recorded.
        services.toast = [this](const QString& text, const QString& style, const QUrl&, double seconds) {
            toasts << QStringLiteral("%1|%2|%3").arg(style, text).arg(seconds);
        };
        services.takeScreenshot = [this](bool area, auto) { log(QStringLiteral("screenshot %1").arg(area)); };
        // With no scripted answer `done` is not kept, so a test cannot answer it later through the
        // fixture. An answer of true leaves `granted` as it was.
        services.presentPermissions = [this](std::function<void(bool)> done) {
            log(QStringLiteral("permissions"));
            if (permissionsAnswer)
                done(*permissionsAnswer);
        };
        Seams& s = services.hub;
        s.engineIdle = [this] { return idle; };
        s.stop = [this] { log(QStringLiteral("stop")); };
        s.restart = [this] { log(QStringLiteral("restart")); };
        s.togglePause = [this] { log(QStringLiteral("togglePause")); };
        s.startEngine = [this](const Seams::StartOptions& options) -> std::optional<QString> {
            log(QStringLiteral("start %1 %2").arg(options.targetType).arg(options.targetId));
            if (!engineRefusal)
                started.push_back(options);
            return engineRefusal;
        };
        // Answers before returning; any type other than audio is logged as video and gets
        // `cameraGranted`.
        s.requestAccess = [this](Seams::MediaType type, std::function<void(bool)> answer) {
            const bool audio = type == Seams::MediaType::Audio;
            log(audio ? QStringLiteral("access audio") : QStringLiteral("access video"));
            answer(audio ? micGranted : cameraGranted);
        };
        s.setCountdownSounds = [this](bool on) { log(QStringLiteral("countdownSounds %1").arg(on)); };
        s.pickerActive = [this] { return pickerBusy; };
        s.areaSelectorActive = [this] { return selectorBusy; };
        // Only the latest callback is held: a second pick replaces the first. `pickerBusy` stays
        // as the test set it, even while a pick is pending.
        s.pick = [this](Seams::PickMode mode, const QString& hint, const QString& button, auto done) {
            log(QStringLiteral("pick %1|%2|%3")
                    .arg(mode == Seams::PickMode::Window ? QStringLiteral("window") : QStringLiteral("display"), hint,
                         button));
            pendingPick = std::move(done);
        };
        s.selectArea = [this](const std::optional<Seams::Area>& initial, auto done) {
            log(QStringLiteral("selectArea"));
            areaInitial = initial;
            pendingArea = std::move(done);
        };
        s.showPanel = [this](std::optional<Source> preset) {
            log(QStringLiteral("showPanel ")
                + (preset ? overlays::RecorderChoice::rawValue(*preset) : QStringLiteral("tiles")));
        };
        s.closePanel = [this] { log(QStringLiteral("closePanel")); };
        s.panelVisible = [this] { return panelShown; };
        s.panelSetCamera = [this](const std::optional<QString>& id) {
            log(QStringLiteral("panelSetCamera ") + id.value_or(QStringLiteral("none")));
        };
        s.screens = [this] { return screens; };
        // Matches no entry of the default `screens`, whose one display has id 11.
        s.primaryDisplayId = [] { return 99u; };
        // `openWindows` starts empty, so every window counts as closed until a test lists its id.
        s.windowOpen = [this](std::int64_t id) {
            return std::find(openWindows.begin(), openWindows.end(), id) != openWindows.end();
        };
        s.requiredGranted = [this] { return granted; };
        s.activate = [this] { log(QStringLiteral("activate")); };
        s.showSettings = [this](const std::optional<QString>& tab) {
            log(QStringLiteral("settings ") + tab.value_or(QStringLiteral("-")));
        };
        s.showLibrary = [this](const std::optional<QString>& file) {
            log(QStringLiteral("library ") + file.value_or(QStringLiteral("-")));
        };
        s.toggleHandControl = [this] { log(QStringLiteral("toggleHandControl")); };
        s.checkForUpdates = [this] { log(QStringLiteral("checkForUpdates")); };
        s.openApp = [this] { log(QStringLiteral("openApp")); };
        s.quit = [this] { log(QStringLiteral("quit")); };
        // A borrowed pointer: `defaults` must outlive the hub.
        s.defaults = defaults.get();
        s.defaultCamera = [this] { return defaultCamera; };
        s.defaultMicrophone = [this] { return defaultMic; };
        hub = std::make_unique<capture::DesktopCapture>(services);
    }
    // The hub goes here rather than with the members, because a derived fixture's own members,
    // such as a registry or broker lent to the hub, are destroyed before this class's.
    void TearDown() override { hub.reset(); }

    void log(const QString& line) { calls << line; }
    // The calls since the last take, and forgets them.
    QStringList take() { return std::exchange(calls, {}); }
    // Turns a call list into one string to compare: "stop" and "quit" become "stop; quit".
    static QString joined(const QStringList& lines) { return lines.join(QStringLiteral("; ")); }
};

} // namespace nuvaro::test
