#pragma once

// The capture client against the fake service and drive, with a clock that
// makes the client's waits instant (and records them).

#include "capture/client/CaptureAPI.h"
#include "platform/ManualClock.h"

#include "support/FakeDrive.h"
#include "support/FakeService.h"
#include "support/TestEnvironment.h"

#include <QCoroTask>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace nuvaro::test {

inline QCoro::Task<std::optional<QString>> yieldCaptureToken(std::optional<QString> token) { co_return token; }

// The manual clock, with a hook that runs when the client starts a wait (to
// cancel it from there, as a user would while the client waits).
class HookedClock final : public platform::Clock {
public:
    QDateTime now() const override { return manual.now(); }
    QCoro::Task<bool> sleep(std::chrono::milliseconds duration, platform::CancelToken cancel) override
    {
        if (onSleep)
            onSleep();
        return manual.sleep(duration, std::move(cancel));
    }

    platform::ManualClock manual;
    std::function<void()> onSleep;
};

// Public throughout, so that a table test can make one per row.
class CaptureFixture : public ::testing::Test {
public:
    static inline const QString user = QStringLiteral("user-1");
    static inline const QString bearer = QStringLiteral("capture-bearer-7f3a");

    explicit CaptureFixture(FakeDrive::Options options = {}) : drive(std::make_shared<FakeDrive>(options)) {}

    void SetUp() override
    {
        ASSERT_TRUE(service.isRunning());
        service.addModule(drive);
        drive->addUser(bearer, user);
        platform::Clock::setCurrent(&clock);
    }
    void TearDown() override { platform::Clock::setCurrent(nullptr); }

    QString bytesFile(const QString& name, const QByteArray& bytes)
    {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(test::writeFile(path, bytes)) << path.toStdString();
        return path;
    }
    // `size` bytes of the fake's pattern.
    QString patternFile(const QString& name, qint64 size)
    {
        QByteArray bytes(size, Qt::Uninitialized);
        FakeService::fillPattern(bytes.data(), 0, size);
        return bytesFile(name, bytes);
    }
    static QByteArray contents(const QString& path) { return fileContents(path); }

    template <typename T>
    static capture::CaptureResult<T> run(QCoro::Task<capture::CaptureResult<T>> task)
    {
        return QCoro::waitFor(std::move(task));
    }
    static QString describe(const capture::CaptureError& error) { return error.description(); }

    // The storage PUTs received, by path.
    int puts() const
    {
        int count = 0;
        for (const FakeRequest& request : service.requests())
            if (request.method == "PUT")
                ++count;
        return count;
    }
    QStringList rpcNames() const
    {
        QStringList names;
        for (const FakeDrive::Call& call : drive->calls())
            names.append(call.rpc);
        return names;
    }
    std::vector<std::chrono::milliseconds> sleeps() const { return clock.manual.sleeps(); }

    HookedClock clock;
    QTemporaryDir dir;
    FakeService service;
    std::shared_ptr<FakeDrive> drive;
    std::optional<QString> token = bearer;
    capture::CaptureAPI api{[this] { return yieldCaptureToken(token); }, service.baseUrl()};
};

} // namespace nuvaro::test
