// The pure rules of multipart uploads: part sizes, range hashes, and which
// failures keep an upload open for a later resume.
#include "drive/DriveUploads.h"

#include "platform/Digest.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using nuvaro::drive::DriveError;
using nuvaro::drive::DriveUploads;

TEST(UploadRules, PartSizeIsAtLeast32MiBInWholeMiBAndNeverMoreThanTenThousandParts)
{
    constexpr qint64 MiB = 1024 * 1024;
    const struct {
        qint64 size;
        qint64 partSize;
        int parts;
    } cases[] = {
        {5'242'881, 32 * MiB, 1},
        {6 * MiB, 32 * MiB, 1},
        {33'554'433, 32 * MiB, 2},
        {100LL * 1024 * MiB, 32 * MiB, 3200},
        {335'544'320'000, 33'554'432, 10'000},
        {335'544'320'001, 34'603'008, 9'697},
        {400'000'000'000, 40'894'464, 9'782},
    };
    // 335,544,320,000 bytes are exactly 10,000 parts of 32 MiB. One byte more would need part
    // 10,001, so the part size grows to 33 MiB and the count falls to 9,697. For 400,000,000,000
    // bytes a ten-thousandth is about 38.1 MiB, rounded up to 39 MiB, which gives 9,782 parts.
    for (const auto& c : cases) {
        EXPECT_EQ(DriveUploads::partSizeFor(c.size), c.partSize) << c.size;
        EXPECT_EQ(DriveUploads::partCount(c.size), c.parts) << c.size;
    }
    EXPECT_EQ(DriveUploads::partLength(33'554'433, 1), 33'554'432);
    // Part numbers start at 1, and the last part holds the remainder: 33,554,433 - 33,554,432 = 1
    // byte.
    EXPECT_EQ(DriveUploads::partLength(33'554'433, 2), 1);
    EXPECT_EQ(DriveUploads::partLength(5'242'881, 1), 5'242'881);
}

TEST(UploadRules, Md5OfARangeIsLowerCaseHexOrEmptyPastTheEnd)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("f"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("0123456789abcdef");
    file.close();

    using nuvaro::platform::Digest;
    EXPECT_EQ(DriveUploads::md5(path, 4, 6).value(), QString::fromLatin1(Digest::hexOf(Digest::Algorithm::Md5, "456789")));
    EXPECT_EQ(DriveUploads::md5(path, 0, 16).value(),
              QString::fromLatin1(Digest::hexOf(Digest::Algorithm::Md5, "0123456789abcdef")));
    // Seven bytes from offset 10 would end at 17 in a file of 16. The six bytes that exist are not
    // hashed; the call succeeds with an empty text, whereas a missing file is an error.
    EXPECT_EQ(DriveUploads::md5(path, 10, 7).value(), QString());
    EXPECT_EQ(DriveUploads::md5(path, 40, 1).value(), QString());
    EXPECT_FALSE(DriveUploads::md5(dir.filePath(QStringLiteral("missing")), 0, 1).ok());
}

TEST(UploadRules, OnlyPassingFailuresKeepAnUploadForResume)
{
    // Many of these are server errors that differ only in their text, so the decision depends on
    // the wording: HTTP 503 keeps the upload and HTTP 403 does not. Rewording such a message where
    // it is produced can change whether an upload is resumed.
    const struct {
        DriveError error;
        bool resumable;
    } cases[] = {
        {DriveError::cancelled(), true},
        {DriveError::offline(), true},
        {DriveError::unauthorized(), true},
        {DriveError::server(QStringLiteral("network: 2")), true},
        {DriveError::server(QStringLiteral("files_mpu_complete HTTP 502: bad gateway")), true},
        {DriveError::server(QStringLiteral("PUT HTTP 503")), true},
        {DriveError::server(QStringLiteral("files_mpu_resume: r2_list_failed")), true},
        {DriveError::server(QStringLiteral("PUT HTTP 403")), false},
        {DriveError::server(QStringLiteral("part 3: short read")), false},
        {DriveError::server(QStringLiteral("files_mpu_part_url: no part_url")), false},
        {DriveError::server(QStringLiteral("files_mpu_complete returned no object")), false},
        {DriveError::server(QStringLiteral("files_mpu_complete: invalid_part")), false},
        {DriveError::quotaExceeded(), false},
        {DriveError::notFound(), false},
        {DriveError::conflict(std::nullopt), false},
        {DriveError::foreign({}), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DriveUploads::canResume(c.error), c.resumable) << c.error.description().toStdString();
}
