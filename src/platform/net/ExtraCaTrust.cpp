/*
 * Verifies a server's certificate chain with OpenSSL, using the certificates of one PEM file as
 * the sole anchors. Each Qt certificate passes through DER into an OpenSSL object, which becomes
 * an anchor in the store, the leaf, or an untrusted intermediate. Nothing is kept between calls:
 * the file is read again each time, and a failure at any step returns false.
 */
#include "platform/net/ExtraCaTrust.h"

#include "platform/Deployment.h"

#include <QHostAddress>

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <memory>

namespace nuvaro::platform {
namespace {

struct X509Free {
    void operator()(X509* cert) const { X509_free(cert); }
};
struct StoreFree {
    void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
struct ContextFree {
    void operator()(X509_STORE_CTX* context) const { X509_STORE_CTX_free(context); }
};
struct StackFree {
    void operator()(STACK_OF(X509)* stack) const { sk_X509_pop_free(stack, X509_free); }
};
using Cert = std::unique_ptr<X509, X509Free>;

Cert toX509(const QSslCertificate& certificate)
{
    const QByteArray der = certificate.toDer();
    // d2i_X509 advances the pointer it is given, so it gets one of its own; der must outlive the
    // call.
    const auto* bytes = reinterpret_cast<const unsigned char*>(der.constData());
    return Cert(d2i_X509(nullptr, &bytes, der.size()));
}

} // namespace

bool ExtraCaTrust::verifies(const QList<QSslCertificate>& chain, const QString& host)
{
    const QString path = Deployment::extraCaFile();
    if (path.isEmpty() || chain.isEmpty() || host.isEmpty())
        return false;
    const QList<QSslCertificate> anchors = QSslCertificate::fromPath(path, QSsl::Pem);
    if (anchors.isEmpty())
        return false;

    std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
    if (!store)
        return false;
    for (const QSslCertificate& anchor : anchors) {
        Cert cert = toX509(anchor);
        // The store takes its own reference, so cert is freed after each pass. One anchor that
        // can't be added fails the whole check.
        if (!cert || X509_STORE_add_cert(store.get(), cert.get()) != 1)
            return false;
    }

    Cert leaf = toX509(chain.first());
    // These only help to build a path to an anchor; being here gives them no trust.
    std::unique_ptr<STACK_OF(X509), StackFree> untrusted(sk_X509_new_null());
    if (!leaf || !untrusted)
        return false;
    for (qsizetype i = 1; i < chain.size(); ++i) {
        Cert cert = toX509(chain.at(i));
        if (!cert || !sk_X509_push(untrusted.get(), cert.get()))
            return false;
        cert.release(); // owned by the stack now
    }

    // Declared last, so it is freed before the store, leaf and stack it points to.
    std::unique_ptr<X509_STORE_CTX, ContextFree> context(X509_STORE_CTX_new());
    if (!context || X509_STORE_CTX_init(context.get(), store.get(), leaf.get(), untrusted.get()) != 1)
        return false;
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(context.get());
    // Any certificate of the file is an anchor, an intermediate one too.
    X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_PARTIAL_CHAIN);
    X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
    const QByteArray name = host.toUtf8();
    const bool isAddress = !QHostAddress(host).isNull();
    const int set = isAddress ? X509_VERIFY_PARAM_set1_ip_asc(param, name.constData())
                              : X509_VERIFY_PARAM_set1_host(param, name.constData(), size_t(name.size()));
    if (set != 1)
        return false;
    // An internal error gives a negative result, so only 1 counts as verified.
    return X509_verify_cert(context.get()) == 1;
}

} // namespace nuvaro::platform
