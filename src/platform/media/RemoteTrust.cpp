#include "platform/media/RemoteTrust.h"

#include "platform/Deployment.h"
#include "platform/Files.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <curl/curl.h>

namespace nuvaro::platform::media {
namespace {

QByteArray contentsOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The CA bundle the HTTP client trusts, so both agree on the system's trust.
QString systemBundle()
{
    const curl_version_info_data* version = curl_version_info(CURLVERSION_NOW);
    if (version && version->cainfo)
        return QFile::decodeName(version->cainfo);
    return QStringLiteral("/etc/ssl/certs/ca-certificates.crt");
}

} // namespace

std::optional<QString> RemoteTrust::caFile()
{
    const QString extra = Deployment::extraCaFile();
    if (extra.isEmpty())
        return std::nullopt;
    const QByteArray extraPem = contentsOf(extra);
    if (extraPem.isEmpty())
        return std::nullopt;
    const QByteArray combined = contentsOf(systemBundle()) + '\n' + extraPem;
    const std::optional<QString> folder = Files::privateTempDir();
    if (!folder)
        return std::nullopt;
    // Named by its content: a file in place is the one wanted, and two
    // threads making it at once write the same bytes.
    const QString path = *folder + QStringLiteral("/media-trust-")
                         + QString::fromLatin1(QCryptographicHash::hash(combined, QCryptographicHash::Sha256).toHex().left(32))
                         + QStringLiteral(".pem");
    if (QFileInfo(path).size() == combined.size() || Files::writeAtomically(path, combined, 0600, nullptr, false))
        return path;
    return std::nullopt;
}

} // namespace nuvaro::platform::media
