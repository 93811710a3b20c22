#pragma once

#include "capture/client/CaptureError.h"
#include "platform/Async.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUrl>

#include <QCoroTask>

namespace nuvaro::capture {

// The service as the live upload, the full-quality replace and the
// recordings list reach it: an RPC call, a part put to a presigned URL, and
// the one rule that says whether retrying a failure can help. CaptureAPI
// implements it; tests may substitute their own.
//
// Implementations are shared by pointer and keep no per-call state: any
// number of calls may run at once. A call whose CancelToken is cancelled
// ends with CaptureError::cancelled().
class LiveUploadTransport {
public:
    virtual ~LiveUploadTransport() = default;

    // Calls the RPC `name` with `params` as its JSON body and returns the
    // parsed answer, any JSON value (null for an empty answer). It does not
    // check the answer's shape. A refusal the service reports carries the
    // service's message in the error's printed form, so that
    // LiveUpload::errorCode() can read the service's code from it.
    virtual QCoro::Task<CaptureResult<QJsonValue>> rpc(QString name, QJsonObject params,
                                                       platform::CancelToken cancel) const = 0;

    // Stores `data` at the presigned `url` and returns the ETag the storage
    // answered (possibly empty). Retrying a failed transfer is the
    // transport's own business.
    virtual QCoro::Task<CaptureResult<QString>> putPart(QUrl url, QByteArray data, QString contentType,
                                                        platform::CancelToken cancel) const = 0;

    // True when trying the same call again cannot succeed.
    virtual bool isPermanent(const CaptureError& error) const = 0;
};

} // namespace nuvaro::capture
