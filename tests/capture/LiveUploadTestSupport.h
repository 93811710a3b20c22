#pragma once

// The live upload and the replace against the fake drive, through the real
// capture client, with a hook that can change an answer on its way back
// (shapes the fake would never send).

#include "CaptureTestSupport.h"
#include "capture/client/LiveUpload.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>

namespace nuvaro::test {

class HookedTransport final : public capture::LiveUploadTransport {
public:
    // Given an RPC's name and the answer the service gave, the answer to
    // pass on instead (none: the real one).
    using Rewrite = std::function<std::optional<QJsonValue>(const QString& name, const QJsonValue& answer)>;

    explicit HookedTransport(capture::CaptureAPI api) : m_api(std::move(api)) {}

    QCoro::Task<capture::CaptureResult<QJsonValue>> rpc(QString name, QJsonObject params,
                                                        platform::CancelToken cancel) const override
    {
        const Rewrite rewrite = m_rewrite;
        capture::CaptureResult<QJsonValue> answer = co_await m_api.rpc(name, params, cancel);
        if (answer.ok() && rewrite)
            if (std::optional<QJsonValue> changed = rewrite(name, answer.value()))
                co_return *changed;
        co_return answer;
    }
    QCoro::Task<capture::CaptureResult<QString>> putPart(QUrl url, QByteArray data, QString contentType,
                                                         platform::CancelToken cancel) const override
    {
        return m_api.putPart(std::move(url), std::move(data), std::move(contentType), std::move(cancel));
    }
    bool isPermanent(const capture::CaptureError& error) const override { return m_api.isPermanent(error); }

    void setRewrite(Rewrite rewrite) { m_rewrite = std::move(rewrite); }

private:
    capture::CaptureAPI m_api;
    Rewrite m_rewrite;
};

// Runs the calling thread's events until `done` holds or `timeout` passes.
inline bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(20))
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeout.count())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// The sizes of the part PUTs the fake's storage received, in order.
inline QList<qint64> partPutSizes(const FakeService& service)
{
    QList<qint64> sizes;
    for (const FakeRequest& request : service.requests())
        if (request.method == "PUT" && request.path.startsWith(QLatin1String("/objects/drive/parts/")))
            sizes.append(request.bodySize);
    return sizes;
}

} // namespace nuvaro::test
