/*
 * Routes messages from web pages to handlers registered by name, and keeps the scripts this needs
 * installed in the engine. A message enters through a relay on the page's web channel, which
 * checks its size and wraps the reply, then reaches deliver(), which asks the handler's accept
 * rule before running it. Scripts take two paths: plumbing and unbound user scripts go into the
 * attached profiles, scripts bound to an origin into pages loading that origin. Both paths rebuild
 * from the same lists of handlers and user scripts. A page must be attached before
 * documentWillLoad() affects it.
 */
#include "shell/ContentController.h"

#include "shell/WebOrigins.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScriptCollection>

#include <algorithm>
#include <vector>

namespace nuvaro::shell {
namespace {

// Every script this controller puts into a profile carries this prefix, so
// that it can replace its own scripts without touching anyone else's.
const QString kScriptPrefix = QStringLiteral("nuvaro-content:");

// The page property holding the origin its main frame loads (see
// documentWillLoad()).
const char* const kDocumentOriginProperty = "nuvaroDocumentOrigin";

// A missing resource ends the program through qFatal, so callers need not handle a failed read.
QString resourceText(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing resource %s", qPrintable(path));
    return QString::fromUtf8(file.readAll());
}

// Gives an empty URL for text without both a scheme and a host, such as the "null" that browsers
// report for an opaque origin. An empty origin then fails isFrom(), whose https test it cannot
// pass.
QUrl parseOrigin(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return {};
    return url;
}

// An upper bound of a string's bytes as JSON text in UTF-8, counted as the
// bridge script counts them: its quotes, then per UTF-16 unit 6 for a
// control character, 2 for a quote or backslash, else its UTF-8 length (3
// for each half of a surrogate pair). Stops once past `limit`.
qsizetype textBytes(QStringView text, qsizetype limit)
{
    // Every unit takes at least one byte.
    if (text.size() > limit)
        return limit + 1;
    // The two enclosing quotes. For a three-unit text made of a letter, a quote and a line feed
    // the count is 2 + 1 + 2 + 6 = 11.
    qsizetype total = 2;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        total += u < 0x20 ? 6 : (u == u'"' || u == u'\\') ? 2 : u < 0x80 ? 1 : u < 0x800 ? 2 : 3;
    }
    return total;
}

// Whether `value` as JSON text may be longer than `limit` bytes, by the
// bridge script's own bound (so that nothing it let through is refused
// here), without writing the text: relayed bodies are up to a few MiB, and
// this runs on the main thread. The walk stops once past the limit.
bool mayExceed(const QJsonValue& root, qsizetype limit)
{
    qsizetype total = 0;
    // An explicit stack instead of recursion, so that a deeply nested body from a page cannot
    // exhaust the call stack. The order in which values are visited does not matter to the sum.
    std::vector<QJsonValue> stack{root};
    while (!stack.empty() && total <= limit) {
        const QJsonValue value = std::move(stack.back());
        stack.pop_back();
        if (value.isString()) {
            total += textBytes(value.toString(), limit);
        } else if (value.isArray()) {
            const QJsonArray array = value.toArray();
            // Two brackets and one byte per element for the commas, one more than needed when the
            // array is not empty. An array that passes the limit by its length alone has none of
            // its elements pushed.
            total += 2 + array.size();
            for (qsizetype i = 0; i < array.size() && total <= limit; ++i)
                stack.push_back(array.at(i));
        } else if (value.isObject()) {
            const QJsonObject object = value.toObject();
            total += 2 + object.size();
            for (auto it = object.begin(); it != object.end() && total <= limit; ++it) {
                // The added byte is the colon after the key. For {"a":[1,true]} the sum is 3 for
                // the object, 3 + 1 for the key, 4 for the array and 24 for each scalar, 59 in all
                // against 14 bytes of real text.
                total += textBytes(it.key(), limit) + 1;
                stack.push_back(it.value());
            }
        } else {
            // Numbers, booleans and null all count as 24, the length of the longest shortest-form
            // double, such as -2.2250738585072014e-308.
            total += 24;
        }
    }
    return total > limit;
}

} // namespace

// The page's end of the web channel: the bridge script calls post() for
// every message and listens to replied().
class ScriptMessageRelay : public QObject {
    Q_OBJECT
public:
    // The page is the parent, so the relay goes away with it, while the controller is only watched
    // and may be destroyed first.
    ScriptMessageRelay(ContentController* controller, QWebEnginePage* page)
        : QObject(page), controller_(controller), page_(page)
    {
    }

    // Called from the page's side of the channel, so each argument is the sender's claim. A
    // replyId above zero asks for an answer through replied(); with zero or less, a refused
    // message is dropped without a word.
    Q_INVOKABLE void post(const QString& name, const QJsonValue& body, const QString& origin, bool mainFrame,
                          int replyId)
    {
        if (!controller_)
            return;
        ScriptMessage message{name, body, parseOrigin(origin), mainFrame, page_};
        ScriptReply reply;
        // The bridge refuses these already; a page that bypassed it is
        // refused here too.
        const bool tooLarge = mayExceed(body, ContentController::kMaxMessageBytes);
        if (replyId > 0) {
            // A handler may keep the reply and call it later, when the page and its relay may be
            // gone. The weak pointer turns such a late answer into nothing.
            QPointer<ScriptMessageRelay> self(this);
            reply = [self, replyId](const QJsonValue& result, const QString& error) {
                if (!self)
                    return;
                // As JSON text in a one-element array: the channel does not
                // carry every JSON value faithfully, and bare scalars are
                // not JSON documents.
                const QByteArray json = QJsonDocument(QJsonArray{result}).toJson(QJsonDocument::Compact);
                Q_EMIT self->replied(replyId, QString::fromUtf8(json), error);
            };
        }
        if (tooLarge) {
            if (reply)
                reply(QJsonValue(), QStringLiteral("refused"));
            return;
        }
        controller_->deliver(message, reply);
    }

Q_SIGNALS:
    // `result` is a JSON array holding the answer.
    void replied(int replyId, const QString& result, const QString& error);

private:
    QPointer<ContentController> controller_;
    QPointer<QWebEnginePage> page_;
};

// An origin counts only over https, even when the configured one has another scheme.
bool ScriptMessage::isFrom(const QUrl& configured) const
{
    return origin.scheme() == QLatin1String("https") && origins::same(origin, configured);
}

ContentController::ContentController(QObject* parent) : QObject(parent) {}

ContentController::~ContentController()
{
    // Profiles can outlive the controller, so its scripts are taken out of those that still exist.
    // Scripts without the prefix stay.
    for (const auto& profile : std::as_const(profiles_)) {
        if (!profile)
            continue;
        for (const QWebEngineScript& script : profile->scripts()->toList()) {
            if (script.name().startsWith(kScriptPrefix))
                profile->scripts()->remove(script);
        }
    }
}

void ContentController::addUserScript(QWebEngineScript script, const QUrl& origin)
{
    // An empty result marks the script as unbound: it gets no match header and goes to profiles
    // instead of single pages.
    const QUrl bound = origins::of(origin);
    if (!bound.isEmpty()) {
        // The engine's own filter as well: a renderer injects the script
        // only into documents of this origin (the port written out, so that
        // no other port matches).
        QUrl pattern = bound;
        if (pattern.port() == -1)
            pattern.setPort(pattern.scheme() == QLatin1String("https") ? 443 : 80);
        script.setSourceCode(QStringLiteral("// ==UserScript==\n// @match ") + pattern.toString(QUrl::FullyEncoded)
                             + QStringLiteral("/*\n// ==/UserScript==\n") + script.sourceCode());
    }
    script.setName(kScriptPrefix + QStringLiteral("user-%1").arg(nextScriptId_++));
    userScripts_.append(UserScript{script, bound});
    // Only the side that holds this kind of script needs rebuilding. Bound scripts never enter a
    // profile's collection.
    if (bound.isEmpty())
        syncProfiles();
    else
        syncPages();
}

void ContentController::removeAllUserScripts()
{
    // Both kinds of script may have been in the list, so both sides are rebuilt. The profiles get
    // the plumbing scripts back in the same step, and message handlers keep working.
    userScripts_.clear();
    syncProfiles();
    syncPages();
}

QList<ContentController::UserScript> ContentController::userScripts() const { return userScripts_; }

void ContentController::addScriptMessageHandler(const QString& name, AcceptRule accepts, Handler handler)
{
    // Registering a name again replaces its entry but keeps its place in the order, so the name is
    // listed once.
    if (!handlers_.contains(name))
        handlerOrder_.append(name);
    handlers_.insert(name, Entry{std::move(accepts), std::move(handler), {}});
    // The names are written into the source of the handlers script, so a change of handlers needs
    // new scripts in the profiles. They run at document creation and thus reach documents created
    // from then on.
    syncProfiles();
}

void ContentController::addScriptMessageHandlerWithReply(const QString& name, AcceptRule accepts, ReplyHandler handler)
{
    if (!handlers_.contains(name))
        handlerOrder_.append(name);
    // Only the reply member is filled here. That choice decides which branch deliver() takes and
    // the flag the handlers script receives for this name.
    handlers_.insert(name, Entry{std::move(accepts), {}, std::move(handler)});
    syncProfiles();
}

void ContentController::removeScriptMessageHandler(const QString& name)
{
    if (handlers_.remove(name) == 0)
        return;
    handlerOrder_.removeAll(name);
    syncProfiles();
}

QStringList ContentController::handlerNames() const { return handlerOrder_; }

void ContentController::setMessageRate(int burst, int perSecond)
{
    // Values below one are raised to one, so that neither the burst nor the rate can be zero. The
    // bridge's source contains both numbers, hence the rebuild.
    messageBurst_ = std::max(1, burst);
    messagesPerSecond_ = std::max(1, perSecond);
    syncProfiles();
}

ContentController::AcceptRule ContentController::mainFrameOf(QUrl origin)
{
    // The rule owns its copy of the origin, since it is stored with the handler and runs long
    // after this call returns.
    return [origin = std::move(origin)](const ScriptMessage& message) {
        return message.isMainFrame && message.isFrom(origin);
    };
}

void ContentController::attachProfile(QWebEngineProfile* profile)
{
    if (!profile || profiles_.contains(profile))
        return;
    // The list must hold the profile before the sync, which installs the scripts in the profiles
    // listed. Handlers and scripts added earlier reach a new profile this way.
    profiles_.append(profile);
    syncProfiles();
}

void ContentController::attachPage(QWebEnginePage* page)
{
    if (!page)
        return;
    auto* channel = new QWebChannel(page);
    channel->registerObject(QStringLiteral("nuvaroRelay"), new ScriptMessageRelay(this, page));
    // The channel's transport is exposed in the application world, where the bridge script runs,
    // and not in the main world of the page's own scripts.
    page->setWebChannel(channel, QWebEngineScript::ApplicationWorld);
    pages_.removeAll(nullptr);
    if (!pages_.contains(page))
        pages_.append(page);
}

// Must run before the document is created, because bound scripts have to be in the page's
// collection by then. Moving between two paths of one origin changes nothing and returns early; an
// origin that comes out empty goes on, and syncPage() then strips the page's bound scripts.
void ContentController::documentWillLoad(QWebEnginePage* page, const QUrl& url)
{
    if (!page || !pages_.contains(page))
        return;
    const QUrl origin = origins::of(url);
    if (page->property(kDocumentOriginProperty).toUrl() == origin && !origin.isEmpty())
        return;
    page->setProperty(kDocumentOriginProperty, origin);
    syncPage(page);
}

// Replaces placeholders in one pass from left to right. Inserted text is not searched again, so a
// value that happens to contain another placeholder stays as it is: "aXbY" with X filled by "Y"
// and Y by "1" gives "aYb1". Placeholders must not be empty, or the position would not advance.
QString ContentController::fillTemplate(const QString& source, const QList<QPair<QString, QString>>& fills)
{
    QString result;
    result.reserve(source.size());
    qsizetype position = 0;
    while (position < source.size()) {
        qsizetype next = -1;
        const QPair<QString, QString>* fill = nullptr;
        for (const auto& candidate : fills) {
            const qsizetype at = source.indexOf(candidate.first, position);
            // The earliest match wins, and at equal positions the candidate listed first.
            if (at >= 0 && (next < 0 || at < next)) {
                next = at;
                fill = &candidate;
            }
        }
        if (!fill)
            break;
        result += QStringView(source).mid(position, next - position);
        result += fill->second;
        position = next + fill->first.size();
    }
    result += QStringView(source).mid(position);
    return result;
}

// Each path that ends here without a handler answers a waiting page with an error text. An entry
// without an accept rule refuses its messages.
void ContentController::deliver(const ScriptMessage& message, const ScriptReply& reply)
{
    const auto found = handlers_.constFind(message.name);
    if (found == handlers_.constEnd()) {
        if (reply)
            reply(QJsonValue(), QStringLiteral("unknown handler"));
        return;
    }
    // Copies: a handler may replace or remove itself.
    const Entry entry = *found;
    if (!entry.accepts || !entry.accepts(message)) {
        if (reply)
            reply(QJsonValue(), QStringLiteral("refused"));
        return;
    }
    if (entry.replyHandler) {
        // The handler can call its reply without testing it, even when the page asked for none.
        ScriptReply answer = reply ? reply : ScriptReply([](const QJsonValue&, const QString&) {});
        entry.replyHandler(message, answer);
    } else if (entry.handler) {
        entry.handler(message);
        // A handler without a reply of its own is answered as soon as it returns, with null and an
        // empty error.
        if (reply)
            reply(QJsonValue(), QString());
    }
}

QList<QWebEngineScript> ContentController::plumbingScripts() const
{
    // The resources are read on the first call and kept, while the filling below is done anew each
    // time because handlers and rates change.
    static const QString channelSource = resourceText(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    static const QString bridgeTemplate = resourceText(QStringLiteral(":/web/message-bridge.js"));
    static const QString handlersTemplate = resourceText(QStringLiteral(":/web/message-handlers.js"));
    // The channel library comes first in the same source, so that its definitions exist when the
    // bridge code runs. Each placeholder is a comment plus a default literal, and compact JSON or
    // a plain number takes its place as valid script.
    const QString bridgeSource =
        channelSource + QLatin1Char('\n')
        + fillTemplate(bridgeTemplate,
                       {{QStringLiteral("/*ORIGINS*/[]"), QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(
                                                                                  origins::bridgeOrigins()))
                                                                                  .toJson(QJsonDocument::Compact))},
                        {QStringLiteral("/*MAX_BYTES*/0"), QString::number(kMaxMessageBytes)},
                        {QStringLiteral("/*RATE*/0"), QString::number(messagesPerSecond_)},
                        {QStringLiteral("/*BURST*/0"), QString::number(messageBurst_)},
                        {QStringLiteral("/*BYTE_RATE*/0"), QString::number(kBytesPerSecond)},
                        {QStringLiteral("/*BYTE_BURST*/0"), QString::number(kByteBurst)}});

    QWebEngineScript bridge;
    bridge.setName(kScriptPrefix + QStringLiteral("bridge"));
    bridge.setSourceCode(bridgeSource);
    bridge.setInjectionPoint(QWebEngineScript::DocumentCreation);
    bridge.setWorldId(QWebEngineScript::ApplicationWorld);
    bridge.setRunsOnSubFrames(false);

    QJsonArray list;
    // Follows the registration order, which the hash does not keep. A handler "a" that replies
    // becomes ["a",true], and one that does not becomes ["a",false].
    for (const QString& name : handlerOrder_)
        list.append(QJsonArray{name, bool(handlers_.value(name).replyHandler)});
    const QString source = fillTemplate(
        handlersTemplate,
        {{QStringLiteral("/*HANDLERS*/[]"), QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact))}});
    QWebEngineScript shim;
    shim.setName(kScriptPrefix + QStringLiteral("handlers"));
    shim.setSourceCode(source);
    shim.setInjectionPoint(QWebEngineScript::DocumentCreation);
    // Unlike the bridge, this script runs in the world of the page's own scripts, and in subframes
    // too.
    shim.setWorldId(QWebEngineScript::MainWorld);
    shim.setRunsOnSubFrames(true);
    return {bridge, shim};
}

void ContentController::syncProfiles()
{
    // Destroyed profiles have become null pointers and must go before the loop below, which uses
    // each entry unchecked.
    profiles_.removeAll(nullptr);
    if (profiles_.isEmpty())
        return;
    QList<QWebEngineScript> scripts = plumbingScripts();
    for (const UserScript& entry : std::as_const(userScripts_)) {
        if (entry.origin.isEmpty())
            scripts.append(entry.script);
    }
    for (const auto& profile : std::as_const(profiles_)) {
        QWebEngineScriptCollection* collection = profile->scripts();
        // toList() returns a separate list, so removing from the collection does not disturb the
        // loop. Old scripts go first, as inserting alone would leave the earlier versions running
        // beside the new ones.
        for (const QWebEngineScript& script : collection->toList()) {
            if (script.name().startsWith(kScriptPrefix))
                collection->remove(script);
        }
        collection->insert(scripts);
    }
}

void ContentController::syncPages()
{
    pages_.removeAll(nullptr);
    for (const auto& page : std::as_const(pages_))
        syncPage(page);
}

// Expects a live page, which its callers ensure by dropping null entries or checking first. The
// origin comes from the property that documentWillLoad() set, so a page that has not announced a
// document yet ends with no bound scripts.
void ContentController::syncPage(QWebEnginePage* page)
{
    const QUrl origin = page->property(kDocumentOriginProperty).toUrl();
    QWebEngineScriptCollection& collection = page->scripts();
    for (const QWebEngineScript& script : collection.toList()) {
        if (script.name().startsWith(kScriptPrefix))
            collection.remove(script);
    }
    if (origin.isEmpty())
        return;
    for (const UserScript& entry : std::as_const(userScripts_)) {
        // Both sides come from origins::of(), which makes a plain comparison enough. Unbound
        // scripts are skipped because the profile already injects them, and adding them here would
        // run them twice.
        if (!entry.origin.isEmpty() && entry.origin == origin)
            collection.insert(entry.script);
    }
}

} // namespace nuvaro::shell

#include "ContentController.moc"
