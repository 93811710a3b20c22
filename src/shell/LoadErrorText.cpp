#include "shell/LoadErrorText.h"

#include <QCoreApplication>

namespace nuvaro::shell {
namespace {

QString tr(const char* text) { return QCoreApplication::translate("BrowserWindowController", text); }

} // namespace

QString loadErrorText(QWebEngineLoadingInfo::ErrorDomain domain, int code)
{
    if (domain == QWebEngineLoadingInfo::HttpStatusCodeDomain)
        return tr("Nuvaro answered with an error (%1). Try again in a moment.").arg(code);
    // By the engine's error number: Qt 6.4 does not sort every network
    // error into its domain (a refused connection comes as an internal one).
    // Connection errors are -100 to -199, certificate errors -200 to -299,
    // name resolution -800 to -899; -7 is a time-out, -21 a network change.
    const bool connection = (code <= -100 && code > -200) || (code <= -800 && code > -900) || code == -7
        || code == -21 || domain == QWebEngineLoadingInfo::ConnectionErrorDomain
        || domain == QWebEngineLoadingInfo::DnsErrorDomain;
    if (connection)
        return tr("Nuvaro Desktop couldn't connect to Nuvaro. Check that this computer is connected to the "
                  "internet, then try again.");
    if ((code <= -200 && code > -300) || domain == QWebEngineLoadingInfo::CertificateErrorDomain)
        return tr("The connection to Nuvaro couldn't be confirmed as secure, so the page was not loaded.");
    return tr("The page couldn't be loaded. Try again in a moment.");
}

QString loadErrorPageHtml(const QString& text, const QUrl& home)
{
    return QStringLiteral("<!doctype html><meta charset='utf-8'><title>%1</title>"
                          "<body style='font:16px sans-serif;margin:64px auto;max-width:480px;text-align:center'>"
                          "<h2>%1</h2><p>%2</p><p><a id='try-again' href='%3'>%4</a></p></body>")
        .arg(tr("Couldn't reach Nuvaro").toHtmlEscaped(), text.toHtmlEscaped(),
             home.toString(QUrl::FullyEncoded).toHtmlEscaped(), tr("Try Again").toHtmlEscaped());
}

} // namespace nuvaro::shell
