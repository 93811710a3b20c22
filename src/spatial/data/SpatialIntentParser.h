#pragma once

#include "spatial/data/SpatialIntent.h"

#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <optional>

namespace nuvaro::spatial {

// Turns a typed or spoken request into a SpatialIntent without asking the
// service: a normaliser that strips politeness, wake words and punctuation,
// then an ordered table of 29 case-insensitive rules, each with a builder
// that turns the captured text into an intent or declines (the first intent
// wins). Also reads the AI classifier's one-line JSON reply, and offers the
// helpers the rest of the data layer uses on their own texts.
//
// Patterns are Unicode-aware (\w, \b, \d, \s match beyond ASCII) and are
// compiled once; a pattern that fails to compile matches nothing. Pure;
// any thread.
namespace SpatialIntentParser {

// The intent of a request, or none when no rule gives one (or the request
// normalises to nothing).
std::optional<SpatialIntent> parse(const QString& text);

// The request without typographic quotes, runs of white space, wake words,
// filler prefixes ("hey nuvaro, ", "can you ", "please ", …) and suffixes
// (" please", " for me", " now", " thanks", " thank you"), and the
// punctuation around it. The letters' case is kept.
QString normalize(const QString& text);

// The capture groups 1 to n of the pattern's first match in the text
// (case-insensitive): a group that took no part is the empty text, the
// others are trimmed of spaces and tabs; empty texts at the end are dropped
// while more than one is left. None when the pattern does not match or does
// not compile; a matching pattern without groups gives the empty list.
std::optional<QStringList> match(const QString& pattern, const QString& text);
std::optional<QStringList> match(const QRegularExpression& pattern, const QString& text);

// A spoken or typed name made ready for matching: surrounding spaces and
// punctuation (, . ! ? " ') trimmed, one leading "the ", "my ", "our ",
// "a ", "an " each dropped at most once in that order, a trailing "'s" or
// apostrophe dropped, trimmed again. May be empty.
QString clean(const QString& text);

// The invoice status a word names ("unpaid" → "open", "late" → "overdue",
// "settled" → "paid", "drafts" → "draft", "canceled" → "void", …), or none.
std::optional<QString> invoiceStatus(const std::optional<QString>& word);

// The intent in the AI classifier's reply: the JSON object from its first
// "{" to its last "}", with the keys "action", "entity", "query",
// "recipient" and "topic". None when there is no such object or it names
// nothing usable.
std::optional<SpatialIntent> fromAIJSON(const QString& reply);

// The first e-mail address in the text, or none.
std::optional<QString> emailAddress(const QString& text);

// The request reduced to the words worth searching for: normalised, without
// 23 filler words ("show", "me", "the", "please", …), cleaned. May be empty.
QString searchTerms(const QString& text);

// True when every rule and filler prefix compiled (a check for tests: a
// rule whose pattern does not compile silently never matches).
bool allPatternsCompile();

} // namespace SpatialIntentParser
} // namespace nuvaro::spatial
