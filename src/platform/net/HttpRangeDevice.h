#pragma once

#include <QIODevice>
#include <QUrl>

#include <memory>

namespace nuvaro::platform {

// A remote object read as a random-access file: blocks of kBlockSize bytes
// fetched with HTTP range requests through the platform's HTTP client
// (StorageClient: the server's certificate is checked, no Authorization
// header is ever sent, the URL never reaches an error text).
//
// - start() fetches the first block, which tells the object's size, and
//   the last one (where a movie's index often sits); opened() reports the
//   outcome. Only then is the device open (read-only, unbuffered).
// - A read of a block not at hand waits for it, on any thread: the
//   transfers run on a thread of the device's own, never on the reader's.
//   Each read also fetches the next block ahead of the reader. At most
//   kCachedBlocks blocks are kept, the least recently read going first.
// - A failed transfer, an answer that is not the asked range (or, for the
//   first block only, the whole object when it fits in kCachedBlocks
//   blocks), a Content-Range number past 64 bits, or a time-out fails the
//   device: every later read returns -1. A read never returns bytes it did
//   not get, and no answer is held beyond its cap (a block, or the blocks
//   kept for the first): a longer one is cancelled as it arrives.
// - abort(), close() and the destructor wake any waiting reader with a
//   failure and cancel the transfers.
//
// start(), close() and the destructor belong to the device's thread, and
// run while no other thread reads; reads may run on any one thread at a
// time (a media demuxer's); abort() on any thread at any time.
class HttpRangeDevice : public QIODevice {
    Q_OBJECT
public:
    static constexpr qint64 kBlockSize = 512 * 1024;
    static constexpr int kCachedBlocks = 32;

    explicit HttpRangeDevice(QUrl url, QObject* parent = nullptr);
    ~HttpRangeDevice() override;

    // Starts fetching the first and last blocks; opened() follows once.
    void start();

    bool isSequential() const override { return false; }
    // The object's size; 0 before opened(true).
    qint64 size() const override;
    void close() override;
    // Fails every read from now on, a waiting one included, and cancels the
    // transfers; the device stays open. Thread-safe.
    void abort();

    // Ranged requests sent so far (the ones under way included).
    int requestCount() const;

Q_SIGNALS:
    // Once, after start(): true when the device is open for reading.
    void opened(bool ok);

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 maxSize) override;

private:
    void checkOpened();

    struct Shared;
    std::shared_ptr<Shared> d;
};

} // namespace nuvaro::platform
