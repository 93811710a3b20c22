#pragma once

#include "platform/net/Http.h"

#include <chrono>

namespace nuvaro::platform {

// Options shared by the StorageClient calls.
struct StorageOptions {
    // Extra header fields (Content-Type, x-amz-*...). An Authorization field
    // is dropped: the signature in the URL is the only credential.
    HttpHeaders headers;
    std::chrono::milliseconds idleTimeout{60000};
    CancelToken cancel;
    std::function<void(qint64 done, qint64 total)> progress;
    // getToFile(): see HttpRequest::syncResponseFile.
    bool syncFile = true;
};

// The object store's answer to an upload.
struct StoragePutResponse {
    int status = 0;
    // The "ETag" header as sent (S3 quotes it: "\"<md5 hex>\""); empty when absent.
    QByteArray etag;
    HttpHeaders headers;
    // The body (an error document on failure).
    QByteArray body;

    bool isSuccess() const { return status >= 200 && status < 300; }
};

using StoragePutResult = Result<StoragePutResponse, HttpError>;

// Transfers to and from presigned object-storage URLs. A presigned URL is a
// bearer secret: it never reaches a log or an error text, and no request made
// here carries an Authorization header, whatever the caller put in.
class StorageClient {
public:
    // PUTs `bytes` to `presignedUrl`.
    static QCoro::Task<StoragePutResult> put(QUrl presignedUrl, QByteArray bytes, StorageOptions options = {});
    // PUTs the file at `path`, streamed from disk.
    static QCoro::Task<StoragePutResult> putFile(QUrl presignedUrl, QString path, StorageOptions options = {});
    // PUTs `length` bytes of the file at `path` from `offset` (to the end
    // when `length` is -1), streamed from disk: a part of a multipart upload
    // never passes through memory whole. A slice past the end of the file is
    // an HttpError::Kind::File.
    static QCoro::Task<StoragePutResult> putFileRange(QUrl presignedUrl, QString path, qint64 offset, qint64 length,
                                                      StorageOptions options = {});
    // GETs the object into memory.
    static QCoro::Task<HttpResult> get(QUrl presignedUrl, StorageOptions options = {});
    // GETs the object into the file at `path` (written beside, renamed into
    // place when complete; the body of an error status lands there too).
    static QCoro::Task<HttpResult> getToFile(QUrl presignedUrl, QString path, StorageOptions options = {});

    // Any other request; Authorization is removed first.
    static QCoro::Task<HttpResult> send(HttpRequest request);
};

} // namespace nuvaro::platform
