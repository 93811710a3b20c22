// A remote object read as a random-access device in ranges, against the
// fake's storage: what a read returns where, what is fetched, and how
// failures and closing reach a waiting reader.
#include "platform/net/HttpRangeDevice.h"
#include "support/FakeService.h"

#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>

using namespace std::chrono_literals;
using nuvaro::platform::HttpRangeDevice;
using nuvaro::test::Fault;
using nuvaro::test::FakeReply;
using nuvaro::test::FakeRequest;
using nuvaro::test::FakeService;

namespace {

constexpr qint64 kBlock = HttpRangeDevice::kBlockSize;

QByteArray patterned(qint64 size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    FakeService::fillPattern(bytes.data(), 0, size);
    return bytes;
}

class HttpRangeDeviceTest : public ::testing::Test {
protected:
    // Starts `device` and waits for its answer.
    static bool openAndWait(HttpRangeDevice& device)
    {
        QSignalSpy opened(&device, &HttpRangeDevice::opened);
        device.start();
        if (!opened.wait(10000))
            return false;
        return opened.first().first().toBool();
    }

    FakeService fake;
};

TEST_F(HttpRangeDeviceTest, ReadsAnywhereFetchingOnlyTheBlocksNeeded)
{
    const qint64 size = 6 * kBlock + 1234;
    const QByteArray bytes = patterned(size);
    fake.putObject(QStringLiteral("movie.mp4"), bytes);
    HttpRangeDevice device(fake.presignGet(QStringLiteral("movie.mp4")));
    ASSERT_TRUE(openAndWait(device));
    EXPECT_EQ(device.size(), size);
    EXPECT_FALSE(device.isSequential());

    struct Case {
        const char* name;
        qint64 at;
        qint64 asked;
        qint64 got;
    };
    const Case cases[] = {
        {"the start", 0, 100, 100},
        {"across a block boundary", kBlock - 10, 20, 20},
        {"the tail, cut at the end", size - 5, 100, 5},
        {"at the end", size, 10, 0},
        {"the last block's start", 6 * kBlock, 1234, 1234},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(device.seek(c.at)) << c.name;
        const QByteArray read = device.read(c.asked);
        EXPECT_EQ(read.size(), c.got) << c.name;
        EXPECT_EQ(read, bytes.mid(c.at, c.got)) << c.name;
    }
    // The first, second (read ahead) and last blocks: far from the whole.
    EXPECT_LT(fake.storageBytesServed(), 4 * kBlock);
    for (const auto& request : fake.requestsTo(FakeService::objectPath(QStringLiteral("movie.mp4")))) {
        bool ranged = false;
        for (const auto& [name, value] : request.headers)
            ranged = ranged || (name.compare("Range", Qt::CaseInsensitive) == 0 && value.startsWith("bytes="));
        EXPECT_TRUE(ranged);
    }

    // A reader on another thread, as a demuxer reads, gets the same bytes.
    QByteArray fromThread;
    std::thread reader([&] {
        device.seek(3 * kBlock + 7);
        fromThread = device.read(kBlock);
    });
    while (reader.joinable() && fromThread.isEmpty())
        QTest::qWait(10);
    reader.join();
    EXPECT_EQ(fromThread, bytes.mid(3 * kBlock + 7, kBlock));
}

TEST_F(HttpRangeDeviceTest, AnObjectSmallerThanABlock)
{
    const QByteArray bytes = patterned(100);
    fake.putObject(QStringLiteral("small"), bytes);
    HttpRangeDevice device(fake.presignGet(QStringLiteral("small")));
    ASSERT_TRUE(openAndWait(device));
    EXPECT_EQ(device.size(), 100);
    EXPECT_EQ(device.readAll(), bytes);
    EXPECT_EQ(device.requestCount(), 1);
}

TEST_F(HttpRangeDeviceTest, FailuresReachTheReader)
{
    fake.putObject(QStringLiteral("gone"), patterned(100));
    fake.injectFault(FakeService::objectPath(QStringLiteral("gone")), Fault::withStatus(404));
    HttpRangeDevice missing(fake.presignGet(QStringLiteral("gone")));
    EXPECT_FALSE(openAndWait(missing));
    EXPECT_FALSE(missing.isOpen());

    // Open, then the storage refuses a later block: that read and every
    // later one fail, with no bytes made up.
    fake.putObject(QStringLiteral("movie"), patterned(4 * kBlock));
    HttpRangeDevice device(fake.presignGet(QStringLiteral("movie")));
    ASSERT_TRUE(openAndWait(device));
    fake.injectFault(FakeService::objectPath(QStringLiteral("movie")), Fault::withStatus(403), FakeService::kAlways);
    device.seek(2 * kBlock);
    char buffer[16];
    EXPECT_EQ(device.read(buffer, sizeof buffer), -1);
    device.seek(0);
    EXPECT_EQ(device.read(buffer, sizeof buffer), -1) << "a failed device stays failed";
}

TEST_F(HttpRangeDeviceTest, AbortingWakesAWaitingReader)
{
    fake.putObject(QStringLiteral("slow"), patterned(4 * kBlock));
    HttpRangeDevice device(fake.presignGet(QStringLiteral("slow")));
    ASSERT_TRUE(openAndWait(device));
    fake.injectFault(FakeService::objectPath(QStringLiteral("slow")), Fault::delayed(20s), FakeService::kAlways);

    std::atomic<qint64> result{1};
    std::thread reader([&] {
        device.seek(2 * kBlock);
        char buffer[16];
        result = device.read(buffer, sizeof buffer);
    });
    QTest::qWait(200);
    EXPECT_EQ(result.load(), 1) << "still waiting for the block";
    device.abort();
    reader.join();
    EXPECT_EQ(result.load(), -1);
}

// A server that says what it likes in Content-Range: numbers past 64 bits
// are refused rather than read as 0, and a total near the 64-bit maximum is
// an object of that size, its last block fetched like any other.
TEST_F(HttpRangeDeviceTest, ContentRangeNumbersAreTakenOnlyWhenTheyFit)
{
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    struct Case {
        const char* name;
        QByteArray contentRange;
        bool opens;
    };
    const Case cases[] = {
        {"first past 64 bits", "bytes 79223372036854775808-7/8", false},
        {"last past 64 bits", "bytes 0-18446744073709551623/8", false},
        {"total past 64 bits", "bytes 0-7/18446744073709551624", false},
        {"fits", "bytes 0-7/8", true},
    };
    for (const Case& c : cases) {
        const QByteArray header = c.contentRange;
        fake.on("GET", QStringLiteral("/odd"), [header](const FakeRequest&) {
            return FakeReply::raw(patterned(8), "application/octet-stream", 206).withHeader("Content-Range", header);
        });
        QUrl url = fake.presignGet(QStringLiteral("x"));
        url.setPath(QStringLiteral("/odd"));
        HttpRangeDevice device(url);
        EXPECT_EQ(openAndWait(device), c.opens) << c.name;
    }

    // Answers whatever range is asked, of an object of kMax bytes.
    fake.on("GET", QStringLiteral("/huge"), [](const FakeRequest& request) {
        const QList<QByteArray> bounds = request.header("Range").mid(6).split('-');
        const qint64 first = bounds.value(0).toLongLong();
        const qint64 last = bounds.value(1).toLongLong();
        // Each block's bytes patterned from its own start (the pattern's
        // offsets stay small).
        QByteArray body(last - first + 1, Qt::Uninitialized);
        FakeService::fillPattern(body.data(), 0, body.size());
        return FakeReply::raw(body, "application/octet-stream", 206)
            .withHeader("Content-Range", "bytes " + QByteArray::number(first) + '-' + QByteArray::number(last) + '/'
                                             + QByteArray::number(kMax));
    });
    QUrl url = fake.presignGet(QStringLiteral("x"));
    url.setPath(QStringLiteral("/huge"));
    HttpRangeDevice device(url);
    ASSERT_TRUE(openAndWait(device));
    EXPECT_EQ(device.size(), kMax);
    EXPECT_EQ(device.requestCount(), 2) << "the first and the last block";
    ASSERT_TRUE(device.seek(kMax - 10));
    QByteArray expected(10, Qt::Uninitialized);
    FakeService::fillPattern(expected.data(), kMax - 10 - kMax / kBlock * kBlock, 10);
    EXPECT_EQ(device.read(100), expected);
}

// A server that ignores ranges sends the whole object: taken up to the
// blocks the device keeps, refused beyond.
TEST_F(HttpRangeDeviceTest, AWholeAnswerIsCappedAtTheBlocksKept)
{
    constexpr qint64 kBudget = HttpRangeDevice::kCachedBlocks * kBlock;
    fake.putObject(QStringLiteral("whole"), patterned(10));
    const QString path = FakeService::objectPath(QStringLiteral("whole"));

    fake.injectFault(path, Fault::largeBody(kBudget));
    HttpRangeDevice fits(fake.presignGet(QStringLiteral("whole")));
    ASSERT_TRUE(openAndWait(fits));
    EXPECT_EQ(fits.size(), kBudget);
    ASSERT_TRUE(fits.seek(kBudget - 100));
    EXPECT_EQ(fits.read(100), patterned(kBudget).right(100));

    fake.injectFault(path, Fault::largeBody(kBudget + 1));
    HttpRangeDevice over(fake.presignGet(QStringLiteral("whole")));
    EXPECT_FALSE(openAndWait(over));
}

} // namespace
