#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace nuvaro::dockapps {

// A parameter of a sign-in handoff URL (the request and the reply): the
// value of the first query item with exactly that name, decoded; none when
// there is no such item or it has no value. Later items of the same name
// never count.
std::optional<QString> handoffItem(const QUrl& url, const QString& name);

} // namespace nuvaro::dockapps
