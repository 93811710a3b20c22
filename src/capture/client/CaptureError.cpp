/*
 * Builds capture errors and prints them. The factories fix the kind and compose the detail text at
 * once, so a URL is already cut down when the error is stored, and description() later adds no
 * more than a prefix by kind. API errors take another path: their message is stored as given and
 * is escaped only when printed.
 */
#include "capture/client/CaptureError.h"

#include "platform/Redaction.h"

#include <QtGlobal>

namespace nuvaro::capture {
namespace {

// `text` as a double-quoted literal: quotes and backslashes escaped, control
// characters spelled out.
QString quoted(const QString& text)
{
    QString out;
    out.reserve(text.size() + 2);
    out += QLatin1Char('"');
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '"':
            out += QLatin1String("\\\"");
            break;
        case '\\':
            out += QLatin1String("\\\\");
            break;
        case '\n':
            out += QLatin1String("\\n");
            break;
        case '\r':
            out += QLatin1String("\\r");
            break;
        case '\t':
            out += QLatin1String("\\t");
            break;
        case '\0':
            out += QLatin1String("\\0");
            break;
        default:
            if (c.unicode() < 0x20 || c.unicode() == 0x7f)
                out += QStringLiteral("\\u{%1}").arg(c.unicode(), 0, 16);
            else
                out += c;
        }
    }
    out += QLatin1Char('"');
    return out;
}

} // namespace

QString APIError::description() const
{
    if (m_case == Case::SignedOut)
        return QStringLiteral("signedOut");
    return QStringLiteral("server(") + quoted(m_message) + QLatin1Char(')');
}

QString safeUrlText(const QUrl& url)
{
    QUrl bare;
    bare.setScheme(url.scheme());
    bare.setHost(url.host());
    bare.setPort(url.port());
    // The path is copied in encoded form and StrictMode takes it as such: %2F stays %2F, where the
    // default mode would turn it into %252F.
    bare.setPath(url.path(QUrl::FullyEncoded), QUrl::StrictMode);
    // A path could still hold something secret-shaped; the same cleaning as
    // for log lines keeps the readable part.
    return platform::Redaction::forLog(bare.toString(QUrl::FullyEncoded));
}

CaptureError CaptureError::network(const platform::HttpError& error, const QUrl& url)
{
    // Cancellation gets its own kind, so that isCancelled() holds and the live upload's part loop
    // gives up instead of retrying.
    if (error.kind == platform::HttpError::Kind::Cancelled)
        return cancelled();
    return CaptureError(Kind::Network, error.description() + QStringLiteral(" (") + safeUrlText(url)
                                           + QLatin1Char(')'));
}

CaptureError CaptureError::invalidReply(const QString& rpcName)
{
    return CaptureError(Kind::InvalidReply, rpcName + QStringLiteral(" answered with something that is not JSON"));
}

CaptureError CaptureError::file(const QString& what, int errorCode)
{
    return CaptureError(Kind::File, what + QStringLiteral(" (") + qt_error_string(errorCode)
                                        + QLatin1Char(')'));
}

QString CaptureError::description() const
{
    switch (m_kind) {
    case Kind::Api:
        return m_api.description();
    case Kind::Network:
        return QStringLiteral("network error: ") + m_detail;
    case Kind::InvalidReply:
        return QStringLiteral("invalid reply: ") + m_detail;
    case Kind::File:
        return QStringLiteral("file error: ") + m_detail;
    case Kind::Cancelled:
        return QStringLiteral("cancelled");
    // No prefix here: the live upload wraps another error's description() as a failure, and that
    // text already carries its own.
    case Kind::Failure:
        return m_detail;
    }
    return QStringLiteral("error");
}

} // namespace nuvaro::capture
