/*
 * Turns each kind of presigned transfer into one HTTP request. The public calls share a helper
 * that moves the common options over, then add their own body source or target file and pass
 * through a single send, where credentials are stripped. Uploads have their response reshaped so
 * the ETag is at hand, while downloads return the transport's result unchanged.
 */
#include "platform/net/StorageClient.h"

namespace nuvaro::platform {
namespace {

// Takes the headers and cancel token out of `options` but leaves progress and syncFile, which the
// caller still reads afterwards: progress means upload for a PUT and download for a GET.
HttpRequest makeRequest(QByteArray method, QUrl url, StorageOptions& options)
{
    HttpRequest request;
    request.method = std::move(method);
    request.url = std::move(url);
    request.headers = std::move(options.headers);
    request.idleTimeout = options.idleTimeout;
    request.cancel = std::move(options.cancel);
    return request;
}

// A transfer failure passes through as an error; an answer with an error status is still a value,
// with its body kept for the caller.
StoragePutResult toPutResult(HttpResult result)
{
    if (!result.ok())
        return std::move(result).error();
    HttpResponse response = std::move(result).value();
    StoragePutResponse put;
    put.status = response.status;
    // The ETag is read before the headers are moved away on the next line.
    put.etag = response.headers.value("ETag");
    put.headers = std::move(response.headers);
    put.body = std::move(response.body);
    return put;
}

} // namespace

// Since the other calls all end here, removing the fields once covers them too, including headers
// that came in through the options.
QCoro::Task<HttpResult> StorageClient::send(HttpRequest request)
{
    request.headers.remove("Authorization");
    request.headers.remove("Proxy-Authorization");
    co_return co_await HttpTransport::send(std::move(request));
}

QCoro::Task<StoragePutResult> StorageClient::put(QUrl presignedUrl, QByteArray bytes, StorageOptions options)
{
    HttpRequest request = makeRequest("PUT", std::move(presignedUrl), options);
    request.body = std::move(bytes);
    request.uploadProgress = std::move(options.progress);
    co_return toPutResult(co_await send(std::move(request)));
}

QCoro::Task<StoragePutResult> StorageClient::putFile(QUrl presignedUrl, QString path, StorageOptions options)
{
    HttpRequest request = makeRequest("PUT", std::move(presignedUrl), options);
    request.bodyFile = std::move(path);
    request.uploadProgress = std::move(options.progress);
    co_return toPutResult(co_await send(std::move(request)));
}

// For a 20-byte file in parts of 8, the calls use offsets 0, 8 and 16 with lengths 8, 8 and 4; the
// last could also pass -1. Offset and length go to the transport as given, without a check here.
QCoro::Task<StoragePutResult> StorageClient::putFileRange(QUrl presignedUrl, QString path, qint64 offset,
                                                         qint64 length, StorageOptions options)
{
    HttpRequest request = makeRequest("PUT", std::move(presignedUrl), options);
    request.bodyFile = std::move(path);
    request.bodyFileOffset = offset;
    request.bodyFileLength = length;
    request.uploadProgress = std::move(options.progress);
    co_return toPutResult(co_await send(std::move(request)));
}

QCoro::Task<HttpResult> StorageClient::get(QUrl presignedUrl, StorageOptions options)
{
    HttpRequest request = makeRequest("GET", std::move(presignedUrl), options);
    request.downloadProgress = std::move(options.progress);
    co_return co_await send(std::move(request));
}

// The body goes to the file, so callers must check the status before treating that file as the
// object.
QCoro::Task<HttpResult> StorageClient::getToFile(QUrl presignedUrl, QString path, StorageOptions options)
{
    HttpRequest request = makeRequest("GET", std::move(presignedUrl), options);
    request.responseFile = std::move(path);
    request.syncResponseFile = options.syncFile;
    request.downloadProgress = std::move(options.progress);
    co_return co_await send(std::move(request));
}

} // namespace nuvaro::platform
