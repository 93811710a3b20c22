#pragma once

#include "platform/ManualClock.h"
#include "platform/fileprovider/ItemIdentifiers.h"
#include "platform/fileprovider/host/DriveFileSystem.h"
#include "platform/fileprovider/host/DriveHost.h"
#include "platform/fileprovider/host/LocalChanges.h"

#include "support/StandInExtension.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace nuvaro::test {

namespace fp = platform::fp;
using fp::host::DriveFileSystem;
using fp::host::FsResult;

inline const QString kDriveDomain = QStringLiteral("nuvaro-drive");
inline const QString kRootId = QString::fromLatin1(fp::ItemIdentifiers::rootContainer);
inline constexpr quint64 kRootInode = 1;

// Runs the event loop until `done` holds (at most 10 s).
template <typename Predicate>
bool spinUntil(Predicate done)
{
    QDeadlineTimer deadline(10000);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

// A domain's file system over a stand-in drive, with a manual clock.
struct DriveFileSystemFixture : ::testing::Test {
    QTemporaryDir dir;
    platform::ManualClock clock;
    std::unique_ptr<fp::host::DriveHost> host;
    std::shared_ptr<StandInExtension> drive;
    std::unique_ptr<DriveFileSystem> fs;
    quint64 nextRequest = 1000;
    // Where failed-thumbnail records go; empty: none.
    QString thumbnailCache;

    void SetUp() override
    {
        platform::Clock::setCurrent(&clock);
        openHost();
        ASSERT_EQ(host->addDomain({kDriveDomain, QStringLiteral("Nuvaro Drive")}), std::nullopt);
        drive = std::make_shared<StandInExtension>(*host->files().temporaryFolder(kDriveDomain));
        startFileSystem();
    }
    void TearDown() override
    {
        fs.reset();
        host.reset();
        platform::Clock::setCurrent(nullptr);
    }
    void openHost()
    {
        QString error;
        host = fp::host::DriveHost::open({dir.filePath(QStringLiteral("data")), dir.filePath(QStringLiteral("home"))}, &error);
        ASSERT_TRUE(host) << error.toStdString();
    }
    void startFileSystem()
    {
        DriveFileSystem::Options options;
        options.quietPeriod = std::chrono::seconds(2);
        options.thumbnailCache = thumbnailCache;
        // As the host's: the mount shows the items as the user's.
        options.uid = ::getuid();
        options.gid = ::getgid();
        fs = std::make_unique<DriveFileSystem>(*host, kDriveDomain, drive, options);
    }
    // The host process ends and starts again on the same data.
    void restart()
    {
        fs.reset();
        host.reset();
        openHost();
        startFileSystem();
    }

    // A call with a reply, awaited.
    template <typename T, typename Call>
    FsResult<T> wait(Call call)
    {
        std::optional<FsResult<T>> answer;
        call([&](FsResult<T> result) { answer = std::move(result); });
        EXPECT_TRUE(spinUntil([&] { return answer.has_value(); }));
        return answer ? *answer : FsResult<T>(ETIMEDOUT);
    }
    int waitDone(const std::function<void(DriveFileSystem::Done)>& call)
    {
        std::optional<int> answer;
        call([&](int errorNumber) { answer = errorNumber; });
        EXPECT_TRUE(spinUntil([&] { return answer.has_value(); }));
        return answer.value_or(ETIMEDOUT);
    }

    FsResult<struct stat> lookup(quint64 parent, const QByteArray& name)
    {
        return wait<struct stat>([&](auto reply) { fs->lookup(parent, name, reply); });
    }
    // The inode of a slash-separated path from the root; 0 when missing.
    quint64 inodeOf(const QByteArray& path)
    {
        quint64 inode = kRootInode;
        for (const QByteArray& part : path.split('/')) {
            const auto found = lookup(inode, part);
            if (!found.ok())
                return 0;
            inode = found.value().st_ino;
        }
        return inode;
    }
    QList<QByteArray> names(quint64 folder)
    {
        QList<QByteArray> result;
        const auto entries = wait<std::vector<fp::host::DirectoryEntry>>([&](auto reply) { fs->readdir(folder, reply); });
        if (entries.ok()) {
            for (const auto& entry : entries.value())
                result << entry.name;
        }
        return result;
    }
    FsResult<quint64> open(quint64 inode, int flags) { return open(inode, flags, nextRequest++); }
    FsResult<quint64> open(quint64 inode, int flags, quint64 request)
    {
        return wait<quint64>([&](auto reply) { fs->open(inode, flags, request, reply); });
    }
    // The whole file, read through a handle of its own.
    FsResult<QByteArray> readFile(quint64 inode)
    {
        const auto handle = open(inode, O_RDONLY);
        if (!handle.ok())
            return handle.error();
        auto bytes = fs->read(handle.value(), 0, 1 << 20);
        fs->release(handle.value());
        return bytes;
    }
    // Writes `bytes` at `offset` through a new handle, then closes it.
    int writeFile(quint64 inode, const QByteArray& bytes, int flags = O_RDWR, qint64 offset = 0)
    {
        const auto handle = open(inode, flags);
        if (!handle.ok())
            return handle.error();
        const auto written = fs->write(handle.value(), offset, bytes.constData(), bytes.size());
        fs->release(handle.value());
        return written.ok() ? 0 : written.error();
    }
    // Creates `name` in `folder` with `bytes` and closes it; its inode.
    quint64 createFile(quint64 folder, const QByteArray& name, const QByteArray& bytes)
    {
        const auto made = wait<std::pair<struct stat, quint64>>([&](auto reply) { fs->create(folder, name, O_RDWR, reply); });
        if (!made.ok())
            return 0;
        if (!bytes.isEmpty()) {
            EXPECT_TRUE(fs->write(made.value().second, 0, bytes.constData(), bytes.size()).ok());
        }
        fs->release(made.value().second);
        return made.value().first.st_ino;
    }
    int rename(quint64 parent, const QByteArray& name, quint64 newParent, const QByteArray& newName, unsigned flags = 0)
    {
        return waitDone([&](auto done) { fs->rename(parent, name, newParent, newName, flags, done); });
    }
    QByteArray state(quint64 inode)
    {
        return wait<QByteArray>([&](auto reply) { fs->getxattr(inode, fp::host::kStateAttribute, reply); }).valueOr("?");
    }

    // Lets every request that is due run to its end.
    void settle()
    {
        for (int round = 0; round < 50; ++round) {
            fs->changes().processDue();
            // Requests the drive holds back stay running.
            if (!spinUntil([&] { return fs->changes().running() <= drive->heldChanges(); }))
                return;
            QCoreApplication::processEvents();
            // A snapshot written to while it was taken is taken again at
            // once: done only when nothing is due either.
            if (fs->changes().running() <= drive->heldChanges() && round > 1 && !fs->changes().hasDue())
                return;
        }
    }

    fp::host::ReplicaItem replicaItem(const QString& id) { return host->store().item(kDriveDomain, id).value(); }
    fp::host::ReplicaItem replicaItemAt(quint64 inode) { return host->store().itemByInode(kDriveDomain, inode).value(); }
};

} // namespace nuvaro::test
