// A recording end to end, as the application launches the hub: the real
// engine records the private X display, its live preview streams to the
// fake drive while it records, the link lands on the clipboard after Stop,
// and the full-quality movie then replaces the preview behind that link.
// Also what an earlier run left in the outbox, sent at launch.

#include "capture/DesktopCapture.h"
#include "capture/client/CaptureKind.h"

#include "recording/CaptureEngine.h"
#include "status/CaptureSettings.h"

#include "support/FakeDrive.h"
#include "support/FakeService.h"
#include "support/PrivateDisplay.h"
#include "support/PrivatePulse.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using nuvaro::capture::DesktopCapture;
using nuvaro::overlays::RecorderChoice;
using nuvaro::recording::CaptureEngine;
using nuvaro::test::FakeDrive;

const nuvaro::test::DisplayForSuite kDisplay("HubLiveRecording", {});
const QString kToken = QStringLiteral("live-recording-token");
const QString kUser = QStringLiteral("recorder");

QCoro::Task<std::optional<QString>> signedIn() { co_return kToken; }

// The hub as the application launches it, signed in to the fake service,
// with a private PulseAudio server for the engine.
class HubLiveRecording : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(service.isRunning());
        service.addModule(drive);
        drive->addUser(kToken, kUser);
        qputenv("NUVARO_API_BASE", service.baseUrl().toString().toUtf8());
        ASSERT_FALSE(pulse.server().isEmpty());
        qputenv("PULSE_SERVER", pulse.server());
        nuvaro::status::CaptureSettings::shared().setShortcutsEnabled(false);
    }
    void TearDown() override
    {
        hub.reset();
        qunsetenv("PULSE_SERVER");
        qunsetenv("NUVARO_API_BASE");
    }
    void launch()
    {
        nuvaro::capture::DesktopCaptureLaunch launch;
        launch.token = [] { return signedIn(); };
        launch.activate = [] {};
        hub = DesktopCapture::launch(std::move(launch));
    }

    nuvaro::test::FakeService service;
    std::shared_ptr<FakeDrive> drive = std::make_shared<FakeDrive>();
    nuvaro::test::PrivatePulse pulse;
    std::unique_ptr<DesktopCapture> hub;
};

TEST_F(HubLiveRecording, StreamsWhileRecordingAndSwapsTheFullQualityIn)
{
    launch();
    CaptureEngine* engine = hub->engine();
    ASSERT_TRUE(engine);
    std::vector<QVariantMap> events;
    const auto hubSink = engine->onEvent();
    engine->setOnEvent([&](const QVariantMap& event) {
        events.push_back(event);
        hubSink(event);
    });
    const auto seen = [&](const QString& type) -> std::optional<QVariantMap> {
        for (const QVariantMap& e : events)
            if (e.value(QStringLiteral("type")).toString() == type)
                return e;
        return std::nullopt;
    };

    QGuiApplication::clipboard()->clear();
    RecorderChoice choice;
    choice.countdown = false;
    choice.handGestures = false;
    hub->start(choice);
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen(QStringLiteral("started")).has_value(); }, 20000));
    ASSERT_TRUE(hub->live()) << "no live upload began with the capture";
    QTest::qWait(5000);
    // The preview streamed while recording: its stream is open.
    EXPECT_EQ(drive->callsTo(QStringLiteral("files_stream_init")).size(), 1);
    engine->stop();

    const QString linkPrefix = service.baseUrl().toString() + QStringLiteral("s/");
    ASSERT_TRUE(QTest::qWaitFor([&] { return QGuiApplication::clipboard()->text().startsWith(linkPrefix); }, 30000))
        << "no link; events: " << events.size();
    const QString folder = drive->captureFolder(kUser, QStringLiteral("recording"));
    ASSERT_FALSE(folder.isEmpty());
    ASSERT_EQ(drive->children(kUser, folder).size(), 1);
    const QString id = drive->children(kUser, folder)[0].id;
    EXPECT_EQ(QGuiApplication::clipboard()->text(), drive->publicLink(id));

    // The full quality behind the same link; the local movie goes.
    ASSERT_TRUE(QTest::qWaitFor([&] { return drive->item(id)->quality == QStringLiteral("full"); }, 60000));
    const std::optional<QVariantMap> stopped = seen(QStringLiteral("stopped"));
    ASSERT_TRUE(stopped);
    const QString movie = stopped->value(QStringLiteral("filePath")).toString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !QFile::exists(movie); }, 5000));
    const std::optional<FakeDrive::Item> item = drive->item(id);
    EXPECT_GT(item->size, 0);
    ASSERT_TRUE(item->durationMs);
    EXPECT_NEAR(double(*item->durationMs), 5000.0, 1500.0);
    EXPECT_EQ(drive->children(kUser, folder).size(), 1) << "the movie was uploaded a second time";
    EXPECT_EQ(drive->openMultipartUploads(kUser), 0);
    EXPECT_FALSE(hub->live());
}

// A screenshot an earlier run could not send waits in the outbox; the
// launched hub sends it at once, with nothing captured in this run.
TEST_F(HubLiveRecording, SendsWhatAnEarlierRunLeftAtLaunch)
{
    const QString folder = nuvaro::capture::outboxRoot() + QStringLiteral("/screenshot");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString left = folder + QStringLiteral("/left behind.png");
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    ASSERT_TRUE(picture.save(left, "PNG"));

    launch();

    ASSERT_TRUE(QTest::qWaitFor([&] { return !QFile::exists(left); }, 20000)) << "the outbox was not sent at launch";
    const QString onDrive = drive->captureFolder(kUser, QStringLiteral("screenshot"));
    ASSERT_FALSE(onDrive.isEmpty());
    QStringList names;
    for (const FakeDrive::Item& item : drive->children(kUser, onDrive))
        names.append(item.name);
    EXPECT_EQ(names, QStringList{QStringLiteral("left behind.png")});
}

} // namespace
