#include "platform/net/HttpRangeDevice.h"

#include "platform/Async.h"
#include "platform/net/StorageClient.h"

#include <QHash>
#include <QMutex>
#include <QRegularExpression>
#include <QSet>
#include <QThread>
#include <QWaitCondition>

#include <chrono>
#include <cstring>
#include <limits>

namespace nuvaro::platform {
namespace {

constexpr std::chrono::milliseconds kIdleTimeout{30000};
// How long a reader waits for one block before the device fails.
constexpr std::chrono::milliseconds kReadWait{60000};
// How long closing waits for the cancelled transfers to wind up.
constexpr std::chrono::milliseconds kCloseWait{5000};

struct ContentRange {
    qint64 first = -1;
    qint64 last = -1;
    qint64 total = -1;
};

// A run of decimal digits as a number, or none when it does not fit 64 bits.
std::optional<qint64> decimal(QStringView digits)
{
    bool ok = false;
    const qint64 value = digits.toLongLong(&ok);
    if (!ok || value < 0)
        return std::nullopt;
    return value;
}

// "bytes 0-524287/1048576"; a total of "*" is no use here, nor is a number
// past 64 bits.
std::optional<ContentRange> parseContentRange(const QByteArray& value)
{
    static const QRegularExpression pattern(QStringLiteral("^\\s*bytes\\s+(\\d+)-(\\d+)/(\\d+)\\s*$"));
    const QRegularExpressionMatch match = pattern.match(QString::fromLatin1(value));
    if (!match.hasMatch())
        return std::nullopt;
    const std::optional<qint64> first = decimal(match.capturedView(1));
    const std::optional<qint64> last = decimal(match.capturedView(2));
    const std::optional<qint64> total = decimal(match.capturedView(3));
    if (!first || !last || !total || *first > *last || *last >= *total)
        return std::nullopt;
    return ContentRange{*first, *last, *total};
}

// The offset one past `block`'s last byte, were the object endless: the
// 64-bit maximum when that does not fit.
qint64 blockEnd(qint64 block)
{
    qint64 first = 0;
    qint64 end = 0;
    if (qMulOverflow(block, HttpRangeDevice::kBlockSize, &first)
        || qAddOverflow(first, HttpRangeDevice::kBlockSize, &end))
        return std::numeric_limits<qint64>::max();
    return end;
}

} // namespace

struct HttpRangeDevice::Shared {
    // The most a whole (unranged) answer may hold: the blocks kept.
    static constexpr qint64 kWholeAnswerLimit = kCachedBlocks * kBlockSize;

    QUrl url;
    CancelToken cancel;
    // The transfers' thread and the object its work is queued to.
    QThread thread;
    QObject* worker = nullptr;

    mutable QMutex mutex;
    QWaitCondition changed;
    qint64 size = -1;
    bool failed = false;
    bool closed = false;
    bool started = false;
    // opened() was emitted (device's thread only).
    bool reported = false;
    int requests = 0;
    // Run on the transfers' thread after every answer.
    std::function<void()> onSettled;
    QHash<qint64, QByteArray> blocks;
    QList<qint64> recent; // least recently read first
    QSet<qint64> pending;

    // Rounded up without overflowing near the 64-bit maximum.
    qint64 blockCount() const { return size <= 0 ? 0 : size / kBlockSize + (size % kBlockSize != 0 ? 1 : 0); }

    // Queues the fetch of `block` unless it is at hand or on its way.
    // Called with the mutex held.
    void requestLocked(const std::shared_ptr<Shared>& self, qint64 block)
    {
        if (failed || closed || blocks.contains(block) || pending.contains(block))
            return;
        if (size >= 0 && block >= blockCount())
            return;
        pending.insert(block);
        ++requests;
        QMetaObject::invokeMethod(worker, [self, block] { fetch(self, block); }, Qt::QueuedConnection);
    }

    void keepLocked(qint64 block, QByteArray bytes)
    {
        blocks.insert(block, std::move(bytes));
        recent.removeAll(block);
        recent.append(block);
        while (recent.size() > kCachedBlocks)
            blocks.remove(recent.takeFirst());
    }

    static void fetch(std::shared_ptr<Shared> self, qint64 block) { run(std::move(self), block); }

    static QCoro::Task<> run(std::shared_ptr<Shared> self, qint64 block)
    {
        // A cap on the body: a block, or for the first request (which a
        // server that ignores ranges answers with the whole object) the
        // blocks the device keeps. Past it the transfer is cancelled, so no
        // answer is ever held whole beyond that.
        CancelToken transfer;
        const CancelToken::CallbackId relay = self->cancel.onCancel([transfer] { transfer.cancel(); });
        const qint64 limit = block == 0 ? kWholeAnswerLimit : kBlockSize;
        StorageOptions options;
        options.cancel = transfer;
        options.idleTimeout = kIdleTimeout;
        options.progress = [transfer, limit](qint64 received, qint64 total) {
            if (received > limit || total > limit)
                transfer.cancel();
        };
        const qint64 first = block * kBlockSize;
        qint64 last = blockEnd(block) - 1;
        {
            // Within the object once its size is known.
            QMutexLocker lock(&self->mutex);
            if (self->size > 0)
                last = std::min(last, self->size - 1);
        }
        options.headers.set("Range", "bytes=" + QByteArray::number(first) + '-' + QByteArray::number(last));
        QUrl url = self->url;
        HttpResult answer = co_await StorageClient::get(std::move(url), std::move(options));
        self->cancel.removeCallback(relay);
        self->settle(block, answer);
    }

    // Takes the answer for `block` in, or fails the device.
    void settle(qint64 block, const HttpResult& answer)
    {
        QMutexLocker lock(&mutex);
        pending.remove(block);
        const qint64 first = block * kBlockSize;
        bool usable = false;
        if (answer.ok() && answer.value().status == 206) {
            const std::optional<ContentRange> range = parseContentRange(answer.value().headers.value("Content-Range"));
            const qint64 expectedLast = range ? std::min(blockEnd(block), range->total) - 1 : -1;
            if (range && range->first == first && range->last == expectedLast
                && answer.value().body.size() == range->last - range->first + 1
                && (size < 0 || size == range->total)) {
                size = range->total;
                keepLocked(block, answer.value().body);
                usable = true;
            }
        } else if (answer.ok() && answer.value().status == 200 && block == 0 && size < 0
                   && answer.value().body.size() <= kWholeAnswerLimit) {
            // A server that ignores ranges sends the whole object: taken as
            // it is, in blocks, when it fits in the blocks kept.
            const QByteArray& body = answer.value().body;
            size = body.size();
            for (qint64 at = 0, index = 0; at < size; at += kBlockSize, ++index)
                keepLocked(index, body.mid(at, kBlockSize));
            usable = true;
        }
        if (!usable)
            failed = true;
        changed.wakeAll();
        if (onSettled)
            onSettled();
    }
};

HttpRangeDevice::HttpRangeDevice(QUrl url, QObject* parent) : QIODevice(parent), d(std::make_shared<Shared>())
{
    d->url = std::move(url);
    d->thread.setObjectName(QStringLiteral("nuvaro-range-reader"));
    d->worker = new QObject;
    d->worker->moveToThread(&d->thread);
    QObject::connect(&d->thread, &QThread::finished, d->worker, &QObject::deleteLater);
    d->thread.start();
}

HttpRangeDevice::~HttpRangeDevice()
{
    close();
    {
        // The cancelled transfers end on their thread; wait for them so that
        // no coroutine is left suspended when its loop stops.
        QMutexLocker lock(&d->mutex);
        const auto deadline = std::chrono::steady_clock::now() + kCloseWait;
        while (!d->pending.isEmpty() && std::chrono::steady_clock::now() < deadline)
            d->changed.wait(&d->mutex, QDeadlineTimer(kCloseWait));
    }
    d->thread.quit();
    d->thread.wait();
}

void HttpRangeDevice::start()
{
    {
        QMutexLocker lock(&d->mutex);
        if (d->started)
            return;
        d->started = true;
        // Every answer is looked at again on this thread. The raw pointer is
        // safe: the destructor stops the transfers' thread before the object
        // goes, and an event posted to a gone object is dropped.
        HttpRangeDevice* self = this;
        d->onSettled = [self] { QMetaObject::invokeMethod(self, [self] { self->checkOpened(); }, Qt::QueuedConnection); };
        d->requestLocked(d, 0);
    }
}

void HttpRangeDevice::checkOpened()
{
    bool ok = false;
    {
        QMutexLocker lock(&d->mutex);
        if (d->reported)
            return;
        if (!d->failed && !d->closed) {
            if (d->size < 0)
                return;
            // The last block too: a movie's index often sits at its end, and
            // the demuxer reads it while opening.
            const qint64 lastBlock = d->blockCount() - 1;
            if (lastBlock > 0 && !d->blocks.contains(lastBlock)) {
                d->requestLocked(d, lastBlock);
                if (!d->failed)
                    return;
            }
            ok = !d->failed;
        }
        d->reported = true;
    }
    if (ok)
        QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    Q_EMIT opened(ok);
}

qint64 HttpRangeDevice::size() const
{
    QMutexLocker lock(&d->mutex);
    return std::max<qint64>(d->size, 0);
}

int HttpRangeDevice::requestCount() const
{
    QMutexLocker lock(&d->mutex);
    return d->requests;
}

void HttpRangeDevice::abort()
{
    {
        QMutexLocker lock(&d->mutex);
        d->closed = true;
        d->changed.wakeAll();
    }
    d->cancel.cancel();
}

void HttpRangeDevice::close()
{
    abort();
    if (isOpen())
        QIODevice::close();
}

qint64 HttpRangeDevice::readData(char* data, qint64 maxSize)
{
    const qint64 at = pos();
    QMutexLocker lock(&d->mutex);
    if (d->failed || d->closed || d->size < 0)
        return -1;
    if (at >= d->size || maxSize <= 0)
        return 0;
    const qint64 wanted = std::min(maxSize, d->size - at);
    qint64 copied = 0;
    while (copied < wanted) {
        const qint64 offset = at + copied;
        const qint64 block = offset / kBlockSize;
        d->requestLocked(d, block);
        d->requestLocked(d, block + 1);
        while (!d->failed && !d->closed && !d->blocks.contains(block)) {
            if (!d->changed.wait(&d->mutex, QDeadlineTimer(kReadWait)) && !d->blocks.contains(block)) {
                d->failed = true;
                d->cancel.cancel();
            }
        }
        if (d->failed || d->closed)
            return copied > 0 ? copied : -1;
        const QByteArray& bytes = d->blocks[block];
        d->recent.removeAll(block);
        d->recent.append(block);
        const qint64 inBlock = offset - block * kBlockSize;
        const qint64 take = std::min(wanted - copied, qint64(bytes.size()) - inBlock);
        if (take <= 0) {
            // A block shorter than the size said: the answer lied.
            d->failed = true;
            return copied > 0 ? copied : -1;
        }
        std::memcpy(data + copied, bytes.constData() + inBlock, size_t(take));
        copied += take;
    }
    return copied;
}

qint64 HttpRangeDevice::writeData(const char*, qint64) { return -1; }

} // namespace nuvaro::platform
