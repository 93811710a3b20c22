/*
 * Implements a header list that keeps insertion order and duplicates, and the wording of transport
 * errors. Names are compared without regard to case by scanning from the front, so the earliest
 * field wins where a single value is wanted. Error text is put together from fixed phrases and the
 * status number.
 */
#include "platform/net/HttpTypes.h"

namespace nuvaro::platform {
namespace {

bool sameName(const QByteArray& a, const QByteArray& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

} // namespace

HttpHeaders::HttpHeaders(std::initializer_list<Entry> entries) : m_entries(entries) {}

void HttpHeaders::set(const QByteArray& name, const QByteArray& value)
{
    // Removing first clears duplicates too, and the new field goes to the end: setting A in the
    // list A, B, a leaves B, A.
    remove(name);
    add(name, value);
}

void HttpHeaders::add(const QByteArray& name, const QByteArray& value) { m_entries.append({name, value}); }

void HttpHeaders::remove(const QByteArray& name)
{
    m_entries.removeIf([&](const Entry& e) { return sameName(e.first, name); });
}

bool HttpHeaders::contains(const QByteArray& name) const
{
    for (const Entry& e : m_entries)
        if (sameName(e.first, name))
            return true;
    return false;
}

QByteArray HttpHeaders::value(const QByteArray& name, const QByteArray& fallback) const
{
    for (const Entry& e : m_entries)
        if (sameName(e.first, name))
            return e.second;
    return fallback;
}

QList<QByteArray> HttpHeaders::values(const QByteArray& name) const
{
    QList<QByteArray> found;
    for (const Entry& e : m_entries)
        if (sameName(e.first, name))
            found.append(e.second);
    return found;
}

QString HttpError::kindName(Kind kind)
{
    switch (kind) {
    case Kind::Timeout:
        return QStringLiteral("timed out");
    case Kind::Cancelled:
        return QStringLiteral("cancelled");
    case Kind::Network:
        return QStringLiteral("network error");
    case Kind::RedirectRefused:
        return QStringLiteral("redirect to another origin refused");
    case Kind::File:
        return QStringLiteral("file error");
    case Kind::InvalidRequest:
        return QStringLiteral("invalid request");
    }
    // Reached only by a value outside the enumeration.
    return QStringLiteral("error");
}

QString HttpError::description() const
{
    QString text = QStringLiteral("HTTP request ") + kindName(kind);
    // Zero means no headers had arrived. A time-out after a 200 reads "HTTP request timed out
    // (after status 200)".
    if (status > 0)
        text += QStringLiteral(" (after status %1)").arg(status);
    return text;
}

} // namespace nuvaro::platform
