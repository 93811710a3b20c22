/*
 * Turns a request in plain words, or an AI classifier's JSON reply, into a SpatialIntent. For
 * plain words, parse() strips filler with normalize() and tries the rules in table order: match()
 * hands a pattern's captures to the rule's builder, and the first builder that accepts decides.
 * For JSON, fromAIJSON() chooses the case from the fields instead. Both routes pass names through
 * clean() and status words through invoiceStatus(). The rule table and the prefix list are built
 * once, on first use, and only read afterwards.
 */
#include "spatial/data/SpatialIntentParser.h"

#include "platform/TextRules.h"
#include "spatial/data/SpatialJSON.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <functional>
#include <vector>

namespace nuvaro::spatial::SpatialIntentParser {
namespace {

using Builder = std::function<std::optional<SpatialIntent>(const QStringList& captures)>;

// One row of the table. The builder gets the captures of its pattern and may still refuse by
// returning nothing, and then parse() goes on to the next row.
struct Rule {
    QRegularExpression pattern;
    Builder build;
};

// Compiled at once, so that a pattern shared by threads is only read later.
QRegularExpression compile(const QString& pattern)
{
    // With the Unicode option \w, \d and \b also know letters and digits beyond ASCII, so "telling
    // Jürgen" fits telling\s+\w+. Ignoring case matters to emailAddress() too, whose pattern
    // spells only A-Z.
    QRegularExpression expression(pattern, QRegularExpression::CaseInsensitiveOption
                                               | QRegularExpression::UseUnicodePropertiesOption);
    expression.optimize();
    return expression;
}

// Text pieces that several rules share, spelled once.
// An optional leading verb ("show", "pull up", "search for" …) and "me".
#define NUVARO_VERB                                                                                            \
    R"((?:(?:show|open|find|get|see|display|list|look\s*up|pull\s+up|search(?:\s+for)?|check|read)\s+)?(?:me\s+)?)"
// The words that join a draft's recipient to its topic.
#define NUVARO_ABOUT R"((?:about|regarding|re|saying|that|to\s+say|telling\s+\w+|asking\s+\w+|letting\s+\w+\s+know))"
// Brings its own ^, so it can only stand first in a pattern. It captures nothing, which leaves the
// recipient as the first capture and the topic as the second.
#define NUVARO_DRAFT_VERB R"(^(?:write|draft|compose|send|prepare|create|start)\s+(?:an?\s+|the\s+)?(?:quick\s+|short\s+|new\s+)?)"
// Unlike the other shared pieces this is a capturing group, so its place sets the numbering: the
// status is capture 0 in rule 16 and capture 1 in rule 17, and the builders rely on that. A word
// added here also needs an entry in invoiceStatus(), or it would match and yield no status.
#define NUVARO_STATUS_WORDS R"((unpaid|open|outstanding|due|pending|overdue|late|paid|settled|draft|void|voided|cancell?ed))"

const char* const kRulePatterns[] = {
    // 1-2: e-mail drafts.
    NUVARO_DRAFT_VERB R"((?:e-?mail|mail)\s+(?:to|for)\s+(.+?)(?:\s+)" NUVARO_ABOUT R"(\s+(.+))?$)",
    R"(^(?:e-?mail|mail)\s+(?!address)(.+?)\s+)" NUVARO_ABOUT R"(\s+(.+)$)",
    // 3-6: chat-message drafts.
    NUVARO_DRAFT_VERB
    R"((?:message|msg|text(?:\s+message)?|chat(?:\s+message)?|dm|note|reply)\s+(?:to|for)\s+(.+?)(?:\s+)" NUVARO_ABOUT
    R"(\s+(.+))?$)",
    R"(^(?:message|text|ping|dm|reply\s+to|answer|tell)\s+(.+?)\s+)" NUVARO_ABOUT R"(\s+(.+)$)",
    R"(^(?:message|text|ping|dm|tell)\s+([^:]+?)\s*:\s*(.+)$)",
    R"(^tell\s+(\S+)\s+(.+)$)",
    // 7: contact details "for/of/on" someone.
    R"(^)" NUVARO_VERB
    R"((?:the\s+)?(?:contact(?:\s+card|\s+details|\s+info)?|details|info|information|phone(?:\s+number)?|number|e-?mail\s+address|address|card)\s+(?:for|of|on)\s+(.+)$)",
    // 8-9: a bare "email X" / "message X".
    R"(^(?:e-?mail|mail)\s+(?!address)(.+)$)",
    R"(^(?:message|text|ping|dm)\s+(\S+(?:\s+\S+)?)$)",
    // 10-13: conversations.
    R"(^)" NUVARO_VERB
    R"((?:(?:my|the|our|latest|last|recent|new)\s+)*(?:messages?|chats?|conversations?|thread|dms?|texts)\s+(?:with|from|to|between\s+me\s+and)\s+(.+)$)",
    R"(^what\s+(?:did|has|was|is)\s+(.+?)\s+(?:say|said|write|written|send|sent|text|texted|saying|writing)\b.*$)",
    R"(^what'?s\s+new\s+(?:with|from)\s+(.+)$)",
    R"(^)" NUVARO_VERB R"((.+?)'s?\s+(?:messages|chat|conversation|texts|thread)$)",
    // 14-19: invoices.
    R"(\binvoice\s*(?:#|no\.?\s*|number\s*)?\s*([a-z]{0,6}[-/]?\d[\w/-]*)\b)",
    R"(^who\s+(?:still\s+)?owes\s+me\b.*$)",
    R"(\b)" NUVARO_STATUS_WORDS R"(\s+invoices?\b(?:\s+(?:for|from|to|with|of|by|sent\s+to)\s+(.+))?$)",
    R"(\binvoices?\s+(?:for|from|to|with|of|by|sent\s+to|issued\s+to)\s+(.+?)(?:\s+(?:that\s+are\s+|which\s+are\s+|that's\s+)?)" NUVARO_STATUS_WORDS R"()?$)",
    R"(^)" NUVARO_VERB R"((?:(?:my|all|the|recent|latest|last)\s+)*invoices?$)",
    R"(^)" NUVARO_VERB R"((.+?)'s?\s+invoices?$)",
    // 20-22: contracts.
    R"(^)" NUVARO_VERB R"((?:(?:my|all|the|recent|latest|pending|unsigned)\s+)*(?:contracts?|agreements?|ndas?)$)",
    R"(\b(?:contracts?|agreements?|ndas?|documents?\s+to\s+sign)\s+(?:with|for|from|to|about|called|named|titled)\s+(.+)$)",
    R"(^)" NUVARO_VERB R"((.+?)\s+(?:contract|agreement|nda)s?$)",
    // 23-25: tasks.
    R"(^)" NUVARO_VERB R"((?:(?:my|all|the|open|today's|upcoming)\s+)*(?:tasks?|to-?dos?|todo\s+list)$)",
    R"(\b(?:tasks?|to-?dos?)\s+(?:about|for|on|called|named|regarding|with|related\s+to|titled)\s+(.+)$)",
    R"(^)" NUVARO_VERB R"((.+?)\s+(?:tasks?|to-?dos?)$)",
    // 26-29: contacts.
    R"(^)" NUVARO_VERB
    R"((.+?)'s?\s+(?:contact(?:\s+card|\s+details|\s+info)?|details|info|phone(?:\s+number)?|number|e-?mail(?:\s+address)?|card|profile)$)",
    R"(^)" NUVARO_VERB R"((?:the\s+)?contacts?\s+(?!for\b|of\b)(.+)$)",
    R"(^who\s+is\s+(.+)$)",
    R"(^(?:call|phone|ring)\s+(.+)$)",
};

#undef NUVARO_VERB
#undef NUVARO_ABOUT
#undef NUVARO_DRAFT_VERB
#undef NUVARO_STATUS_WORDS

// Filler in front of a request; each ends in one blank, so a wake word
// alone stays.
const char* const kPrefixes[] = {
    "hey nuvaro,? ", "ok nuvaro,? ", "nuvaro,? ", "please,? ", "can you ", "could you ",
    "would you ", "will you ", "i want to ", "i need to ", "i'd like to ", "i would like to ",
    "let's ", "help me ", "go ahead and ", "quickly ", "now ", "and ",
};

// Compared with lowered text, so these must be lower case. The leading blank makes them whole
// words: "know" does not lose its "now".
const char* const kSuffixes[] = {" please", " for me", " now", " thanks", " thank you"};

// Must be lower case, since searchTerms() lowers each word before comparing.
const char* const kStopWords[] = {
    "show", "open", "find", "get", "see", "display", "list", "look", "up", "search", "for", "me",
    "the", "my", "a", "an", "about", "pull", "check", "read", "all", "please", "nuvaro",
};

// Text made up only of the given characters becomes empty: the first loop runs to the end and the
// second then has nothing left to do.
QString trimChars(const QString& text, QStringView chars)
{
    qsizetype begin = 0, end = text.size();
    while (begin < end && chars.contains(text.at(begin)))
        ++begin;
    while (end > begin && chars.contains(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

QStringList splitAtSpaces(const QString& text) { return text.split(QLatin1Char(' '), Qt::SkipEmptyParts); }

// A missing index is normal here, because match() drops empty captures at the end of its list.
QString capture(const QStringList& captures, qsizetype index)
{
    return index < captures.size() ? captures.at(index) : QString();
}

// Builder for rules with one name or phrase. It refuses when clean() leaves nothing, for instance
// when the capture was only punctuation, so that a later rule gets its chance.
Builder q(std::function<SpatialIntent(QString)> make)
{
    return [make = std::move(make)](const QStringList& captures) -> std::optional<SpatialIntent> {
        const QString cleaned = clean(capture(captures, 0));
        if (cleaned.isEmpty())
            return std::nullopt;
        return make(cleaned);
    };
}

// Only the recipient is cleaned. The topic stays as captured, so "email Jonas about the delay"
// gives "Jonas" and "the delay" with its article.
Builder draft(bool email)
{
    return [email](const QStringList& captures) -> std::optional<SpatialIntent> {
        const QString recipient = clean(capture(captures, 0));
        if (recipient.isEmpty())
            return std::nullopt;
        const QString topic = capture(captures, 1);
        return email ? SpatialIntent::draftEmail(recipient, topic) : SpatialIntent::draftMessage(recipient, topic);
    };
}

// Keeps "no such capture" apart from an empty text: "unpaid invoices" has no party at all, while
// "unpaid invoices from Berg" has "Berg".
std::optional<QString> cleanedOrNone(const QStringList& captures, qsizetype index)
{
    if (index >= captures.size())
        return std::nullopt;
    return clean(captures.at(index));
}

const std::vector<Rule>& rules()
{
    // Initialisation of a local static is thread-safe, so the first calls may come from several
    // threads at once.
    static const std::vector<Rule> table = [] {
        const auto contact = [](QString s) { return SpatialIntent::contact(std::move(s)); };
        const auto messages = [](QString s) { return SpatialIntent::messages(std::move(s)); };
        const auto contract = [](QString s) { return SpatialIntent::contract(std::move(s)); };
        const auto tasks = [](QString s) { return SpatialIntent::tasks(std::move(s)); };
        const Builder draftE = draft(true);
        const Builder draftM = draft(false);
        const Builder builders[] = {
            draftE,
            draftE,
            draftM,
            draftM,
            draftM,
            draftM,
            q(contact),
            // 8: "email X" is a draft only for a short name; longer text is
            // more likely a search that happens to start with "email".
            [](const QStringList& c) -> std::optional<SpatialIntent> {
                const QString recipient = clean(capture(c, 0));
                // Counted after clean(), so a leading article does not use up one of the four
                // words.
                if (recipient.isEmpty() || splitAtSpaces(recipient).size() > 4)
                    return std::nullopt;
                return SpatialIntent::draftEmail(recipient, QString());
            },
            draftM,
            q(messages),
            q(messages),
            q(messages),
            q(messages),
            [](const QStringList& c) -> std::optional<SpatialIntent> {
                return SpatialIntent::invoiceNumber(capture(c, 0));
            },
            [](const QStringList&) -> std::optional<SpatialIntent> {
                return SpatialIntent::invoices(QStringLiteral("open"), std::nullopt);
            },
            [](const QStringList& c) -> std::optional<SpatialIntent> {
                return SpatialIntent::invoices(invoiceStatus(capture(c, 0)), cleanedOrNone(c, 1));
            },
            [](const QStringList& c) -> std::optional<SpatialIntent> {
                // The second capture exists only when the request ends in a status: "invoices for
                // Berg that are overdue" gives "Berg" and "overdue", "invoices for Berg" just
                // "Berg".
                const std::optional<QString> status =
                    c.size() > 1 ? invoiceStatus(c.at(1)) : std::optional<QString>();
                return SpatialIntent::invoices(status, clean(capture(c, 0)));
            },
            [](const QStringList&) -> std::optional<SpatialIntent> {
                return SpatialIntent::invoices(std::nullopt, std::nullopt);
            },
            [](const QStringList& c) -> std::optional<SpatialIntent> {
                return SpatialIntent::invoices(std::nullopt, clean(capture(c, 0)));
            },
            [](const QStringList&) -> std::optional<SpatialIntent> { return SpatialIntent::contract(QString()); },
            q(contract),
            q(contract),
            [](const QStringList&) -> std::optional<SpatialIntent> { return SpatialIntent::tasks(std::nullopt); },
            q(tasks),
            q(tasks),
            q(contact),
            q(contact),
            q(contact),
            q(contact),
        };
        // Catches a missing or surplus builder, but not two that are swapped; the pairing is by
        // position alone.
        static_assert(std::size(builders) == std::size(kRulePatterns));
        std::vector<Rule> out;
        for (std::size_t i = 0; i < std::size(kRulePatterns); ++i)
            out.push_back({compile(QString::fromUtf8(kRulePatterns[i])), builders[i]});
        return out;
    }();
    return table;
}

// The added ^ limits each pattern to the front of the text, which normalize() relies on when it
// removes everything up to the match's end.
const std::vector<QRegularExpression>& prefixes()
{
    static const std::vector<QRegularExpression> compiled = [] {
        std::vector<QRegularExpression> out;
        for (const char* prefix : kPrefixes)
            out.push_back(compile(QStringLiteral("^") + QString::fromUtf8(prefix)));
        return out;
    }();
    return compiled;
}

} // namespace

// Example: "Hey Nuvaro, can you show Anna's tasks for me please?" loses the question mark, then
// "Hey Nuvaro, " and "can you ", then " please" and " for me", leaving "show Anna's tasks".
QString normalize(const QString& input)
{
    QString text = input;
    // Curly quotes become straight ones first, because the patterns spell only the straight
    // apostrophe, as in "i'd like to " and "'s".
    text.replace(QChar(0x2019), QLatin1Char('\'')).replace(QChar(0x2018), QLatin1Char('\''));
    text.replace(QChar(0x201C), QLatin1Char('"')).replace(QChar(0x201D), QLatin1Char('"'));
    text = text.simplified();
    // Closing marks must go before the suffix check, or "please!" would not count as " please".
    text = trimChars(text, u" .!?");

    // Repeats until a whole pass removes nothing, since filler may come in another order than the
    // list: in "can you please show", "please" is tested before "can you" is gone and needs a
    // second pass. Each removal shortens the text, so the loop ends.
    bool removed = true;
    while (removed) {
        removed = false;
        for (const QRegularExpression& prefix : prefixes()) {
            if (!prefix.isValid())
                continue;
            const QRegularExpressionMatch m = prefix.match(text);
            if (m.hasMatch() && m.capturedLength() > 0) {
                text.remove(0, m.capturedEnd());
                removed = true;
            }
        }
    }

    // A single pass in list order, so "for me please" loses both parts, "please" first.
    for (const char* suffix : kSuffixes) {
        const QString s = QString::fromUtf8(suffix);
        if (text.toLower().endsWith(s))
            text.chop(s.size());
    }
    // This time commas go as well: "show tasks, please" has become "show tasks," by now.
    return trimChars(text, u" ,.!?");
}

// Returns the groups without the whole match, so group 1 is at index 0. A pattern without groups
// gives an empty list, which still counts as a match; none means no match or an invalid pattern.
std::optional<QStringList> match(const QRegularExpression& pattern, const QString& text)
{
    if (!pattern.isValid())
        return std::nullopt;
    const QRegularExpressionMatch m = pattern.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    QStringList captures;
    for (int group = 1; group <= pattern.captureCount(); ++group)
        captures.append(m.capturedStart(group) < 0 ? QString() : platform::text::trimHorizontal(m.captured(group)));
    // Dropping empty captures at the end lets builders tell by the list's size whether an optional
    // part was present. The first one stays even when empty, and empty ones in the middle keep
    // their place.
    while (captures.size() > 1 && captures.last().isEmpty())
        captures.removeLast();
    return captures;
}

// Compiles anew on each call, so a fixed pattern is better kept compiled, as in emailAddress().
std::optional<QStringList> match(const QString& pattern, const QString& text) { return match(compile(pattern), text); }

// Reduces a captured name to what can be looked up: "the Berg's" becomes "Berg". The result may be
// empty, and callers that need a name must check for that.
QString clean(const QString& input)
{
    static constexpr QStringView kEnds = u" ,.!?\"'";
    QString text = trimChars(input, kEnds);
    // Each article is tried once, in this order, so "the my" loses both words. The blank after it
    // keeps names such as "Anders" whole.
    for (const char* article : {"the ", "my ", "our ", "a ", "an "}) {
        const QString a = QString::fromLatin1(article);
        if (text.toLower().startsWith(a))
            text.remove(0, a.size());
    }
    if (text.toLower().endsWith(QStringLiteral("'s")))
        text.chop(2);
    if (text.endsWith(QLatin1Char('\'')))
        text.chop(1);
    // Removing an article can bare a quote: from the "Berg" in quotes after "the", the closing
    // quote went in the first trim and the opening one goes here.
    return trimChars(text, kEnds);
}

// Maps everyday words to the five status values, ignoring case. None means the word is no status,
// which fromAIJSON() uses to treat the query as a party instead.
std::optional<QString> invoiceStatus(const std::optional<QString>& word)
{
    if (!word)
        return std::nullopt;
    const QString w = word->toLower();
    const auto is = [&w](std::initializer_list<const char*> words) {
        for (const char* candidate : words) {
            if (w == QLatin1String(candidate))
                return true;
        }
        return false;
    };
    if (is({"unpaid", "open", "outstanding", "due", "pending"}))
        return QStringLiteral("open");
    if (is({"overdue", "late"}))
        return QStringLiteral("overdue");
    if (is({"paid", "settled"}))
        return QStringLiteral("paid");
    if (is({"draft", "drafts"}))
        return QStringLiteral("draft");
    if (is({"void", "voided", "cancelled", "canceled"}))
        return QStringLiteral("void");
    return std::nullopt;
}

std::optional<SpatialIntent> parse(const QString& text)
{
    const QString normalized = normalize(text);
    if (normalized.isEmpty())
        return std::nullopt;
    for (const Rule& rule : rules()) {
        const std::optional<QStringList> captures = match(rule.pattern, normalized);
        if (!captures)
            continue;
        // A match alone does not settle it: when the builder refuses, the search continues with
        // the later rules.
        if (std::optional<SpatialIntent> intent = rule.build(*captures))
            return intent;
    }
    return std::nullopt;
}

std::optional<SpatialIntent> fromAIJSON(const QString& reply)
{
    // Takes the text from the first to the last brace, so prose around the object does no harm.
    // Two separate objects in one reply end up in one piece that does not parse, and give none.
    const qsizetype open = reply.indexOf(QLatin1Char('{'));
    const qsizetype close = reply.lastIndexOf(QLatin1Char('}'));
    if (open < 0 || close < 0 || open >= close)
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(reply.mid(open, close - open + 1).toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const auto read = [&object](const char* key) {
        return SpatialJSON::str(object.value(QLatin1String(key))).value_or(QString());
    };
    QString action = read("action").toLower();
    if (action.isEmpty())
        action = QStringLiteral("show");
    const QString entity = read("entity").toLower();
    const QString query = clean(read("query"));
    const QString recipientField = clean(read("recipient"));
    const QString topic = read("topic");

    // Entity "email" or "message" means a draft whatever the action, while "messages" does so only
    // with action "draft" and otherwise names a conversation. Must come before the checks below,
    // since "draft" overrides the other entities too.
    if (action == u"draft" || entity == u"email" || entity == u"message") {
        const QString recipient = recipientField.isEmpty() ? query : recipientField;
        if (recipient.isEmpty())
            return std::nullopt;
        if (entity == u"message" || entity == u"messages")
            return SpatialIntent::draftMessage(recipient, topic);
        // Any entity but the two message forms ends here, so a draft without an entity is an
        // e-mail.
        return SpatialIntent::draftEmail(recipient, topic);
    }
    if (entity == u"contact") {
        if (query.isEmpty())
            return std::nullopt;
        return SpatialIntent::contact(query);
    }
    if (entity == u"invoice") {
        // A digit and no blank make a number: "INV-204" is looked up as one, while "Studio 54"
        // goes on and becomes a party.
        const bool hasDigit = std::any_of(query.cbegin(), query.cend(), [](QChar c) { return c.isDigit(); });
        if (hasDigit && !query.contains(QLatin1Char(' ')))
            return SpatialIntent::invoiceNumber(query);
        // Tested before the party, or "overdue" would be taken for a name.
        if (const std::optional<QString> status = invoiceStatus(query))
            return SpatialIntent::invoices(status, std::nullopt);
        if (!query.isEmpty())
            return SpatialIntent::invoices(std::nullopt, query);
        return SpatialIntent::invoices(std::nullopt, std::nullopt);
    }
    if (entity == u"contract")
        return SpatialIntent::contract(query);
    if (entity == u"messages") {
        if (query.isEmpty())
            return std::nullopt;
        return SpatialIntent::messages(query);
    }
    // An empty query turns into absent words, the form that asks for all open tasks.
    if (entity == u"task")
        return SpatialIntent::tasks(query.isEmpty() ? std::nullopt : std::optional<QString>(query));
    // An unknown or missing entity becomes a free search, provided there is something to search
    // for.
    if (query.isEmpty())
        return std::nullopt;
    return SpatialIntent::search(query);
}

// The pattern has no anchors, so it finds the first address inside longer text; its last part
// needs at least two letters.
std::optional<QString> emailAddress(const QString& text)
{
    static const QRegularExpression address = compile(QStringLiteral(R"(([A-Z0-9._%+-]+@[A-Z0-9.-]+\.[A-Z]{2,}))"));
    const std::optional<QStringList> captures = match(address, text);
    if (!captures || captures->isEmpty() || captures->first().isEmpty())
        return std::nullopt;
    return captures->first();
}

// Example: "show me the report about Berlin" gives "report Berlin". The words keep their case, and
// a request of stop words alone, such as "show all", gives an empty text.
QString searchTerms(const QString& text)
{
    QStringList kept;
    for (const QString& word : splitAtSpaces(normalize(text))) {
        const QString lower = word.toLower();
        const bool stop = std::any_of(std::begin(kStopWords), std::end(kStopWords),
                                      [&lower](const char* s) { return lower == QLatin1String(s); });
        if (!stop)
            kept.append(word);
    }
    return clean(kept.join(QLatin1Char(' ')));
}

// match() treats an invalid pattern as no match, so a broken rule would simply stop working; this
// check makes it visible.
bool allPatternsCompile()
{
    const auto valid = [](const auto& list) {
        return std::all_of(list.begin(), list.end(), [](const auto& item) {
            if constexpr (std::is_same_v<std::decay_t<decltype(item)>, Rule>)
                return item.pattern.isValid();
            else
                return item.isValid();
        });
    };
    // The counts are written out, so adding or removing a rule or a prefix means changing 29 or 18
    // here as well.
    return rules().size() == 29 && prefixes().size() == 18 && valid(rules()) && valid(prefixes());
}

} // namespace nuvaro::spatial::SpatialIntentParser
