#pragma once

#include <QList>
#include <QSslCertificate>
#include <QString>

namespace nuvaro::platform {

// Trust in the certificates of NUVARO_EXTRA_CA_FILE (a staging or test
// service's own authority) for clients that verify TLS on their own, such as
// the web engine, which consults neither Qt's TLS settings nor that file.
class ExtraCaTrust {
public:
    // True when `chain` (the server's certificates, leaf first) verifies
    // against the certificates of NUVARO_EXTRA_CA_FILE alone, each of them a
    // trust anchor: signatures, validity dates, server purpose, and the leaf
    // names `host` (a DNS name or an IP address). False when the variable is
    // unset, the file holds no certificate, or anything fails.
    static bool verifies(const QList<QSslCertificate>& chain, const QString& host);
};

} // namespace nuvaro::platform
