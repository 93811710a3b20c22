#pragma once

#include <QString>

namespace nuvaro::platform {

// Cutting secrets out of text before it leaves the process or reaches an
// error a log may show. Both functions are total: they accept any QString
// (invalid UTF-16 included) and always return valid UTF-16.
namespace Redaction {

// `text` with every unpaired UTF-16 surrogate replaced by U+FFFD. Qt's
// regular expressions refuse a string holding one and match nothing, so
// every pattern below runs on this form.
QString validUtf16(const QString& text);

// For the process's own log lines, which stay readable:
// - a URL (any scheme, also one glued to what precedes it as in
//   "status=503https://…"; "://" also JSON-escaped as ":\/\/") keeps its scheme,
//   host and plain path; whatever follows from the first character outside
//   the plain path (the query, fragment, matrix parameters, an escape) up
//   to the end of the URL becomes "<redacted>" (after "?" or "#" when the
//   tail starts with one);
// - every value after the word "Bearer" (any case, after spaces, quotes,
//   ":" or "="; "Bearer Bearer x" included) becomes "<redacted>"; a value
//   ends where another "bearer" starts, whose own value goes in turn;
// - a JWT-shaped token ("ey…" then two dot-separated segments) becomes
//   "<redacted>";
// - any other "?" followed by URL characters (a query cut off from its URL
//   by a quote or a bearer value, or a bare one) keeps the "?" and the rest
//   of that run becomes "<redacted>"; a "?" before a space stays.
QString forLog(const QString& text);

// For log lines of a library that names the URLs it works on (FFmpeg):
// every URL (as forLog() finds them) becomes "<url>" whole, host and path
// included, then forLog() runs on the rest.
QString withoutUrls(const QString& text);

// For text a peer sent (a server's error answer) that an error keeps: first
// JSON escapes, percent escapes and HTML character references are decoded
// (until nothing changes), so that no escaped form hides a secret; then each
// word (a run without spaces, quotes, angle brackets or braces) that is or
// holds a URL ("scheme:/" or a leading "//"), a query string or key=value
// pair ("=", "&" or a "?" inside), a JWT, or an opaque token (24 or more
// base64 or hex characters with a digit or both letter cases), and the word
// after a "Bearer", becomes "<redacted>". Other words stay as decoded.
QString foreignText(const QString& text);

} // namespace Redaction
} // namespace nuvaro::platform
