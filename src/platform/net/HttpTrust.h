#pragma once

// The trust of the transport's TLS connections. Internal to the transport:
// callers use HttpTransport.

#include <curl/curl.h>

#include <memory>

struct x509_store_st;

namespace nuvaro::platform::detail {

// The certificate store every TLS connection verifies against: what libcurl
// trusts by default (its CA bundle file and its CA folder), followed by the
// certificates of NUVARO_EXTRA_CA_FILE when that names a PEM file holding
// any, verifying as libcurl's own store does (trusted certificates first, a
// trusted intermediate may end a chain). Null when libcurl names no CA
// bundle file: libcurl then keeps its own trust.
//
// Built once per version of those files (path, size, modification time) and
// shared by every connection of every thread. libcurl would parse the bundle
// again for each new connection (it caches nothing while a CA folder is
// set), which costs far more CPU than the TLS handshake itself. A connection
// keeps the store it started with.
std::shared_ptr<x509_store_st> sharedTrustStore();

// A CURLOPT_SSL_CTX_FUNCTION that makes the connection's TLS context verify
// against `store` (an x509_store_st*) in place of libcurl's.
CURLcode useTrustStore(CURL* curl, void* sslContext, void* store);

} // namespace nuvaro::platform::detail
