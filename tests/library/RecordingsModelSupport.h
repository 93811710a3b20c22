#pragma once

// The recordings model against the fake service over HTTPS, with the real
// storage status, a manual clock and a manual scheduler for its delays.

#include "ColourMovie.h"
#include "LibraryTestSupport.h"

#include "library/RecordingsModel.h"
#include "platform/Defaults.h"
#include "platform/ManualClock.h"
#include "platform/ManualScheduler.h"
#include "status/StorageStatus.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QThread>
#include <QUrl>

#include <functional>
#include <ostream>

namespace nuvaro::library {
inline void PrintTo(const RecordingsModel::Notice& notice, std::ostream* out)
{
    *out << (notice.isError ? "error: " : "confirmation: ") << notice.text.toStdString();
}
} // namespace nuvaro::library

namespace nuvaro::test {

// Links are opened by the desktop's handler of https; the test takes that
// role, as a browser would.
class LinkCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public Q_SLOTS:
    void open(const QUrl& url) { opened.append(url); }
};

// Decoding onto a video surface makes FFmpeg look for a hardware decoder;
// libvdpau then prints to stderr that its default (NVIDIA) driver is
// missing. A Mesa driver that finds no GPU fails quietly instead. Tests
// that show video call this first; a driver set in the environment is kept.
inline void quietHardwareDecoderSearch()
{
    if (qEnvironmentVariableIsEmpty("VDPAU_DRIVER"))
        qputenv("VDPAU_DRIVER", "radeonsi");
}

// A 16:9 movie whose poster is told apart by its top half in `top`; empty
// when it can't be written.
inline QByteArray posterMovie(const QColor& top)
{
    return writeColourMovie(ColourMovie{.width = 320, .height = 180, .top = top});
}

// Saves a drawing as "<name>.png" in NUVARO_RENDER_DIR, when that is set.
inline void saveRender(const QImage& image, const QString& name)
{
    if (const QByteArray out = qgetenv("NUVARO_RENDER_DIR"); !out.isEmpty())
        image.save(QString::fromLocal8Bit(out) + u'/' + name + QStringLiteral(".png"));
}

class RecordingsModelFixture : public LibraryFixture {
public:
    void SetUp() override
    {
        LibraryFixture::SetUp();
        platform::Clock::setCurrent(&clock);
        platform::Scheduler::setCurrent(&scheduler);
        model = std::make_unique<library::RecordingsModel>(client, storage);
    }
    void TearDown() override
    {
        model.reset();
        platform::Scheduler::setCurrent(nullptr);
        platform::Clock::setCurrent(nullptr);
    }

    // Turns the event loop until `done` holds (false after `ms`).
    static bool waitUntil(const std::function<bool()>& done, int ms = 15000)
    {
        QElapsedTimer timer;
        timer.start();
        while (!done()) {
            if (timer.elapsed() > ms)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(2);
        }
        return true;
    }
    // Turns the event loop for `ms` (to let late answers arrive).
    static void settle(int ms = 300)
    {
        waitUntil([] { return false; }, ms);
    }

    // A recording in the system folder; its id.
    QString addRecording(const QString& name, const QByteArray& bytes = QByteArray("not a movie"))
    {
        return drive->addFile(user, recordingsFolder(), name, bytes);
    }
    static QByteArray movie(int frames = 14, int frameRate = 10, int width = 160, int height = 120)
    {
        ColourMovie settings;
        settings.frames = frames;
        settings.frameRate = frameRate;
        settings.width = width;
        settings.height = height;
        QString error;
        const QByteArray bytes = writeColourMovie(settings, &error);
        EXPECT_FALSE(bytes.isEmpty()) << error.toStdString();
        return bytes;
    }
    // The number of list fetches the model has made (each lists the top
    // level first).
    int listFetches() const
    {
        int count = 0;
        for (const auto& call : drive->callsTo(QStringLiteral("drive_sync_list")))
            count += call.params.value("p_folder_id").isNull() ? 1 : 0;
        return count;
    }
    // Opens the window and waits for the first list.
    void open()
    {
        const int before = listFetches();
        model->opened();
        ASSERT_TRUE(waitUntil([&] { return model->phase().kind != library::RecordingsModel::Phase::Kind::Loading; }));
        ASSERT_GT(listFetches(), before);
    }
    // One recording, "Demo.mp4", listed with the selection held (nothing
    // is selected on its own); its id.
    QString openWithDemo()
    {
        const QString id = addRecording(QStringLiteral("Demo.mp4"));
        model->setHoldSelection(true);
        open();
        EXPECT_EQ(model->items().size(), 1);
        return id;
    }
    // Reloads and waits until the fetch's result was applied or reported.
    void reloadAndWait()
    {
        bool finished = false;
        auto connection = QObject::connect(model.get(), &library::RecordingsModel::loadFinished, [&] { finished = true; });
        model->reload();
        EXPECT_TRUE(waitUntil([&] { return finished; }));
        QObject::disconnect(connection);
    }

    platform::ManualClock clock;
    platform::ManualScheduler scheduler{&clock};
    platform::Defaults defaults{dir.filePath(QStringLiteral("defaults.json"))};
    status::StorageStatus storage{defaults};
    std::unique_ptr<library::RecordingsModel> model;
};

} // namespace nuvaro::test
