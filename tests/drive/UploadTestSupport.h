/*
 * Connects the real upload code to a fake storage service and a fake drive, so that tests can run
 * whole uploads and then inspect what each side saw. Requests go from the uploads object through
 * the API client to the service's base URL, where the drive is registered as a module. Both sides
 * share one notion of time, installed as the current clock for the length of a test. The helpers
 * create input files, run a task to its end, and read back the recorded requests, calls and waits.
 */
#pragma once

// A drive with uploads: the fake service and drive, a journal in a private
// folder, a gate of the test's own and a clock that makes waits instant.

#include "DriveTestSupport.h"

#include "drive/DriveUploads.h"
#include "drive/UploadGate.h"
#include "drive/UploadJournal.h"
#include "platform/ManualClock.h"

#include "support/FakeDrive.h"
#include "support/FakeService.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace nuvaro::test {

// The test's clock for both sides: a wait of the client (instant, recorded)
// passes on the storage's clock too, so presigned URLs age with it.
class SharedClock final : public platform::Clock {
public:
    SharedClock(platform::ManualClock& client, FakeService& storage) : m_client(client), m_storage(storage) {}
    QDateTime now() const override { return m_client.now(); }
    QCoro::Task<bool> sleep(std::chrono::milliseconds duration, platform::CancelToken cancel) override
    {
        // Advances the storage when sleep() is called, not when its task is awaited. The storage
        // counts whole seconds and the cast cuts off the rest: a wait of 1500 ms moves it by one
        // second.
        m_storage.advanceClock(std::chrono::duration_cast<std::chrono::seconds>(duration));
        return m_client.sleep(duration, std::move(cancel));
    }

private:
    platform::ManualClock& m_client;
    FakeService& m_storage;
};

// The order of the members matters. The clock wrapper refers to `clock` and `service`, the API
// client needs the service's URL, and `uploads` refers to the API client, journal and gate, so it
// is built last and destroyed first.
class UploadFixture : public ::testing::Test {
protected:
    static constexpr qint64 MiB = 1024 * 1024;
    static inline const QString user = QStringLiteral("user-1");

    explicit UploadFixture(FakeDrive::Options options = {}) : drive(std::make_shared<FakeDrive>(options)) {}

    void SetUp() override
    {
        ASSERT_TRUE(service.isRunning());
        service.addModule(drive);
        // The bearer must equal the initial `token`, or the drive would not know the client's
        // user.
        drive->addUser(QStringLiteral("bearer-up"), user);
        platform::Clock::setCurrent(&sharedClock);
    }
    void TearDown() override { platform::Clock::setCurrent(nullptr); }

    // A file of `size` bytes of the fake's pattern (shifted by `seed`).
    QString patternFile(const QString& name, qint64 size, qint64 seed = 0)
    {
        // Writes in slices of at most 4 MiB to keep large files out of memory; 10 MiB go out as 4,
        // 4 and 2. Each slice continues the pattern at its own offset. A size of 0 leaves an empty
        // file.
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QByteArray slice;
        for (qint64 done = 0; done < size;) {
            slice.resize(std::min<qint64>(size - done, 4 * MiB));
            FakeService::fillPattern(slice.data(), done + seed, slice.size());
            file.write(slice);
            done += slice.size();
        }
        return path;
    }
    QString bytesFile(const QString& name, const QByteArray& bytes)
    {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(test::writeFile(path, bytes)) << path.toStdString();
        return path;
    }
    static QByteArray contents(const QString& path)
    {
        QFile file(path);
        // A file that cannot be opened looks the same as an empty one.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Runs the event loop until the task is done. A failure is reported without stopping the test,
    // which goes on with a default-constructed T.
    template <typename T>
    T ok(QCoro::Task<drive::DriveResult<T>> task)
    {
        auto result = QCoro::waitFor(std::move(task));
        EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().description().toStdString());
        return result.ok() ? std::move(result).value() : T{};
    }
    template <typename T>
    drive::DriveError failure(QCoro::Task<drive::DriveResult<T>> task)
    {
        auto result = QCoro::waitFor(std::move(task));
        EXPECT_FALSE(result.ok());
        return result.ok() ? drive::DriveError() : std::move(result).error();
    }

    // The storage PUTs that were answered 2xx, by path.
    int storedPuts() const
    {
        int count = 0;
        for (const FakeRequest& request : service.requests())
            if (request.method == "PUT" && request.path.startsWith(QLatin1String("/objects/")))
                ++count;
        return count;
    }
    // Keeps the order of the calls, and a part requested twice is listed twice.
    QList<int> partUrlNumbers() const
    {
        QList<int> numbers;
        for (const FakeDrive::Call& call : drive->callsTo(QStringLiteral("files_mpu_part_url")))
            numbers.append(int(call.params.value(QStringLiteral("p_part_number")).toInteger()));
        return numbers;
    }
    std::vector<std::chrono::milliseconds> sleeps() const { return clock.sleeps(); }

    platform::ManualClock clock;
    QTemporaryDir dir;
    FakeService service;
    SharedClock sharedClock{clock, service};
    std::shared_ptr<FakeDrive> drive;
    std::optional<QString> token = QStringLiteral("bearer-up");
    // While this is empty a refresh yields no token and leaves the current one in place; once set,
    // it also replaces `token` for later requests.
    std::optional<QString> refreshedToken;
    int refreshes = 0;
    drive::DriveApi api{[this] { return yieldToken(token); },
                        [this] {
                            ++refreshes;
                            if (refreshedToken)
                                token = refreshedToken;
                            return yieldToken(refreshedToken);
                        },
                        service.baseUrl()};
    drive::UploadJournal journal{[this] { return std::optional<QString>(dir.filePath(QStringLiteral("journal.json"))); }};
    drive::UploadGate gate;
    drive::DriveUploads uploads{api, journal, gate};
};

} // namespace nuvaro::test
