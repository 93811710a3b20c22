// The camera-in-use stand-in: another process holding the node open, and
// this process's own descriptors, on a plain file standing in for the node.
#include "platform/camera/CameraInUse.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using nuvaro::platform::camera::inUseByAnotherProcess;

TEST(CameraInUse, AnotherProcessHoldingTheNodeCountsAndOurOwnDoesNot)
{
    QTemporaryDir dir;
    const QString node = dir.filePath(QStringLiteral("video0"));
    QFile file(node);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Held by this process only.
    EXPECT_FALSE(inUseByAnotherProcess(node));

    QProcess holder;
    holder.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("exec 3<\"$0\"; echo held; exec sleep 30"), node});
    ASSERT_TRUE(holder.waitForReadyRead(5000));
    EXPECT_TRUE(inUseByAnotherProcess(node));
    holder.kill();
    holder.waitForFinished();
    EXPECT_FALSE(inUseByAnotherProcess(node));

    EXPECT_FALSE(inUseByAnotherProcess(dir.filePath(QStringLiteral("video9"))));
    EXPECT_FALSE(inUseByAnotherProcess(QString()));
}
