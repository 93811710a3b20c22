/*
 * Gives each test a DesktopCapture whose services write into the fixture's own lists and counters,
 * so a test acts on the hub and then reads what it reported. SetUp fills `services` first and
 * builds the hub from it last; a test that replaces a service afterwards calls makeHub() again.
 * Waits between tries are recorded and end at once, but uploads still need the event loop, which
 * waitFor() and uploadEnded() run. Further helpers plant and list outbox files and read the fake
 * drive.
 */
#pragma once

// The capture hub on the fake service and drive, with its toasts, waits and
// quota reports recorded.

#include "capture/CaptureTestSupport.h"
#include "capture/DesktopCapture.h"
#include "platform/Defaults.h"
#include "platform/desktop/LoginItem.h"
#include "screenshots/ScreenshotSession.h"
#include "status/CaptureSettings.h"
#include "status/StorageStatus.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QTest>

#include <memory>

namespace nuvaro::test {

struct ToastShown {
    QString text;
    QString style;
    QUrl url;
    double seconds = 0;
};

// The click handler is kept, not run, so a test can check that nothing happens before it plays the
// click itself.
struct NoticeShown {
    QString title;
    QString body;
    std::function<void()> clicked;
};

class HubFixture : public CaptureFixture {
public:
    void SetUp() override
    {
        CaptureFixture::SetUp();
        hubApi = std::make_shared<capture::CaptureAPI>(
            [this]() -> QCoro::Task<std::optional<QString>> {
                ++tokenCalls;
                // Runs before `token` is read, so a hook can change the token for this very call;
                // the first call passes 1.
                if (onToken)
                    onToken(tokenCalls);
                return yieldCaptureToken(token);
            },
            service.baseUrl());
        services.api = hubApi;
        services.settings = &settings;
        services.storage = &storage;
        services.toast = [this](const QString& text, const QString& style, const QUrl& url, double seconds) {
            toasts.append({text, style, url, seconds});
        };
        services.recordingUploaded = [this] { ++libraryReloads; };
        services.notify = [this](const QString& title, const QString& body, std::function<void()> clicked) {
            notices.append({title, body, std::move(clicked)});
        };
        services.folderName = [](const QString&) { return QStringLiteral("Pictures"); };
        services.sleep = [this](double seconds, platform::CancelToken) -> QCoro::Task<capture::CaptureResult<void>> {
            waits.append(seconds);
            // The hook runs in the middle of the wait and may even destroy the hub, as the edit
            // sync test does.
            if (onWait)
                onWait(seconds);
            co_return capture::CaptureResult<void>();
        };
        makeHub();
    }
    // A new hub on `services` as they are now.
    void makeHub() { hub = std::make_unique<capture::DesktopCapture>(services); }
    void TearDown() override
    {
        // Must come before the base's teardown and the members' destruction: the lists the hub's
        // callbacks write to are declared after it and would be destroyed first.
        hub.reset();
        CaptureFixture::TearDown();
    }

    // Runs the event loop until `done` holds; false after ten seconds.
    template <typename Predicate>
    static bool waitFor(Predicate done)
    {
        return QTest::qWaitFor(done, 10000);
    }
    // The upload started by the hub has ended: its last toast is shown and
    // no outbox pass runs.
    bool uploadEnded()
    {
        // Needs a living hub. A last toast left by an earlier upload also satisfies it until the
        // new upload shows its own.
        return waitFor([this] {
            return !toasts.isEmpty() && toasts.last().text != QStringLiteral("Uploading to Drive…")
                && !hub->retrying();
        });
    }
    // Read from the defaults, so it stays true when makeHub() replaces the hub.
    bool quotaReported() const { return defaults.contains(status::StorageStatus::kFullNotifiedAtKey); }

    static QString outbox(const QString& sub = {})
    {
        return sub.isEmpty() ? capture::outboxRoot() : capture::outboxRoot() + QLatin1Char('/') + sub;
    }
    static QStringList names(const QString& folder)
    {
        // Hidden entries are listed too, so leftovers show up; a folder that doesn't exist gives
        // an empty list.
        QStringList list = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        list.sort();
        return list;
    }
    // A file waiting in the outbox's `sub` folder.
    static QString waiting(const QString& sub, const QString& name, const QByteArray& bytes)
    {
        QDir().mkpath(outbox(sub));
        const QString path = outbox(sub) + QLatin1Char('/') + name;
        EXPECT_TRUE(writeFile(path, bytes));
        return path;
    }
    // The names of the drive's files in the user's capture folder of `kind`.
    QStringList driveNames(const QString& kind) const
    {
        QStringList list;
        const QString folder = drive->captureFolder(user, kind);
        // The user has no capture folder of this kind yet, which counts as no files.
        if (folder.isEmpty())
            return list;
        for (const FakeDrive::Item& item : drive->children(user, folder))
            list.append(item.name);
        list.sort();
        return list;
    }
    // A small PNG in the test's folder.
    QString pngFile(const QString& name, QColor color = Qt::red)
    {
        QImage image(8, 6, QImage::Format_RGB32);
        image.fill(color);
        const QString path = dir.filePath(name);
        EXPECT_TRUE(image.save(path, "PNG"));
        return path;
    }

    // Declared before the settings and the storage status, which are both constructed from it.
    platform::Defaults defaults{dir.filePath(QStringLiteral("defaults.json"))};
    status::CaptureSettings settings{defaults,
                                     platform::LoginItem(QStringLiteral("com.example.hub"), QStringLiteral("/bin/true"))};
    status::StorageStatus storage{defaults};
    std::shared_ptr<capture::CaptureAPI> hubApi;
    capture::DesktopCaptureServices services;
    std::unique_ptr<capture::DesktopCapture> hub;
    QList<ToastShown> toasts;
    QList<NoticeShown> notices;
    QList<double> waits;
    std::function<void(double)> onWait;
    std::function<void(int)> onToken;
    int tokenCalls = 0;
    int libraryReloads = 0;
};

} // namespace nuvaro::test
