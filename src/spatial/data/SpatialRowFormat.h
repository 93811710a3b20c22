#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace nuvaro::spatial {

// The small rules by which rows of the service become the texts and
// pictures of Spatial cards: money, quantities and dates as the user's
// locale writes them, names, attachment labels and avatar addresses. None
// of them fails: an unreadable value gives none or a plain fallback text.
// Formatters are made once and shared; any thread.
namespace SpatialMap {

// An amount in minor units of `currency` (an ISO code in any case; none for
// a plain number) as the locale writes it, with `decimals` fraction digits
// (0 to 6), else the currency's own (2 without a currency). The amount is
// divided exactly, never through a double, so every 64-bit amount formats.
// Without a usable formatter: the plain decimal, a blank and the code
// ("12.5 EUR").
QString money(qint64 amount, const std::optional<QString>& currency, std::optional<int> decimals = std::nullopt);

// The keys of the money formatters made so far ("USD|-", "EUR|2", "|-"),
// one per upper-cased code and requested decimals.
QStringList moneyFormatterKeys();

// A number with at most three fraction digits and the locale's grouping
// ("1,234", "0.333" in en_US).
QString quantity(double value);

// A date value (as SpatialJSON::date reads it) as the locale's medium date
// ("May 1, 2024" in en_US); none when the value is no date.
std::optional<QString> day(const QJsonValue& value);

// "first_name" and "last_name" joined by a blank (either alone when the
// other is missing), else "name", else "display_name", else "username".
std::optional<QString> personName(const QJsonObject& row);

// The first blank-separated word; the text itself when it has none.
QString firstName(const QString& name);

// A service word for people: "_" become blanks and the first character is
// upper-cased ("voice_call" → "Voice call").
QString pretty(const QString& word);

// A chat line's attachment label by its exact type ("image" → "[Photo]",
// "sticker_pack" → "[Sticker pack]"), followed by a blank and the content
// unless the content is missing, a link ("http…") or a payload ("{…").
QString mediaLabel(const QString& type, const std::optional<QString>& content);

// A picture address from the service made safe to load: an https address
// (the avatar service's ".../svg" turned into ".../png"), or a storage path
// under the storage base URL. Every other scheme, a protocol-relative
// "//host" and an address without a host give none.
std::optional<QUrl> avatarURL(const std::optional<QString>& reference);

// The first usable picture of a contact row among "avatar", "avatar_url",
// "photo_url", the same keys of "custom_fields", and "avatar_url" of
// "linked_profile".
std::optional<QUrl> contactPhoto(const QJsonObject& row);

} // namespace SpatialMap
} // namespace nuvaro::spatial
