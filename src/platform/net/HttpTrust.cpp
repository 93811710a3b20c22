/*
 * Builds one OpenSSL certificate store from libcurl's default CA locations plus an optional extra
 * PEM file, and installs it in TLS contexts. sharedTrustStore() makes a key from the files' paths,
 * sizes and modification times and rebuilds the store only when that key differs from the one it
 * was built for. useTrustStore() then puts the store into a connection's context. The cached store
 * and its key are shared by all threads under one mutex.
 */
#include "platform/net/HttpTrust.h"

#include "platform/Deployment.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <mutex>

namespace nuvaro::platform::detail {
namespace {

// Adds every certificate of the PEM text `pem` to `store`; false when it
// holds none.
bool addCertificates(X509_STORE* store, const QByteArray& pem)
{
    BIO* bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
    if (!bio)
        return false;
    STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!infos)
        return false;
    int added = 0;
    for (int i = 0; i < sk_X509_INFO_num(infos); ++i) {
        const X509_INFO* info = sk_X509_INFO_value(infos, i);
        // Entries may hold a key or a CRL instead of a certificate, so x509 can be null. The store
        // takes its own reference, which is why the list can be freed below.
        if (info->x509 && X509_STORE_add_cert(store, info->x509) == 1)
            ++added;
    }
    sk_X509_INFO_pop_free(infos, X509_INFO_free);
    return added > 0;
}

QByteArray contentsOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What tells one version of a file from another.
QString versionOf(const QString& path)
{
    const QFileInfo info(path);
    return path + QLatin1Char('\n') + QString::number(info.size()) + QLatin1Char('\n')
        + QString::number(info.lastModified().toMSecsSinceEpoch());
}

std::shared_ptr<X509_STORE> buildStore(const QString& bundlePath, const char* folder, const QString& extraPath)
{
    std::shared_ptr<X509_STORE> store(X509_STORE_new(), X509_STORE_free);
    if (!store)
        return nullptr;
    addCertificates(store.get(), contentsOf(bundlePath));
    // Looked up by hash when a chain needs it, as libcurl does.
    if (folder)
        X509_STORE_load_path(store.get(), folder);
    if (!extraPath.isEmpty()) {
        const QByteArray extraPem = contentsOf(extraPath);
        if (extraPem.contains("-----BEGIN CERTIFICATE-----"))
            addCertificates(store.get(), extraPem);
    }
    // What libcurl sets on the stores it builds.
    X509_STORE_set_flags(store.get(), X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
    return store;
}

} // namespace

std::shared_ptr<x509_store_st> sharedTrustStore()
{
    const curl_version_info_data* version = curl_version_info(CURLVERSION_NOW);
    if (!version || !version->cainfo)
        return nullptr;
    const QString bundlePath = QFile::decodeName(version->cainfo);
    const QString extraPath = Deployment::extraCaFile();
    const QString key = versionOf(bundlePath) + QLatin1Char('\n') + (extraPath.isEmpty() ? QString() : versionOf(extraPath));
    static std::mutex mutex;
    static QString builtKey;
    static std::shared_ptr<X509_STORE> built;
    // Held through the build as well, so threads that arrive together wait for one parse instead
    // of each doing their own.
    std::lock_guard lock(mutex);
    // The key is recorded before building, so the null test is what makes a failed build run again
    // on the next call.
    if (key != builtKey || !built) {
        builtKey = key;
        // This drops only the cache's reference: holders of the previous store keep it alive.
        built = buildStore(bundlePath, version->capath, extraPath);
    }
    return built;
}

CURLcode useTrustStore(CURL*, void* sslContext, void* store)
{
    // The context takes a reference of its own.
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(sslContext), static_cast<X509_STORE*>(store));
    return CURLE_OK;
}

} // namespace nuvaro::platform::detail
