/*
 * Feeds crafted strings to the redaction functions and compares the whole result, so lost plain
 * words fail a case just as a surviving secret does. Text from a peer loses its URLs entirely,
 * while the log filter keeps host and path and cuts what follows them. The remaining tests cover
 * the repair of unpaired surrogates and the removal of whole URLs from a library's log lines. Each
 * test is a table of independent rows, with no state carried between them.
 */
#include "platform/Redaction.h"

#include <gtest/gtest.h>

namespace Redaction = nuvaro::platform::Redaction;
using namespace Qt::StringLiterals;

// A peer's text keeps its plain words; no escaped form of a URL, query,
// bearer value or token survives.
TEST(Redaction, ForeignTextKeepsNoSecretInAnyEscapedForm)
{
    struct Case {
        const char* what;
        QString text;
        QString kept;
    };
    const Case cases[] = {
        {"plain error", uR"({"code":"22023","message":"size_invalid"})"_s,
         uR"({"code":"22023","message":"size_invalid"})"_s},
        {"plain URL", u"see https://s.example/o?sig=secret now"_s, u"see <redacted> now"_s},
        {"JSON-escaped URL", uR"({"url":"https:\/\/s.example\/o?sig=secret"})"_s, uR"({"url":"<redacted>"})"_s},
        {"doubly escaped URL", uR"("https:\\\/\\\/s.example\\\/o?sig=secret")"_s, uR"("<redacted>")"_s},
        {"unicode-escaped query", uR"(at https:\u002f\u002fs.example\u002fo\u003fsig\u003dsecret)"_s,
         u"at <redacted>"_s},
        {"percent-encoded URL", u"at https%3A%2F%2Fs.example%2Fo%3Fsig%3Dsecret"_s, u"at <redacted>"_s},
        {"HTML references", u"<a href=&quot;https&#58;&#x2F;&#x2f;s.example&sol;o&quest;sig&equals;secret&quot;>"_s,
         u"<a <redacted>\"<redacted>\">"_s},
        {"scheme-relative URL", u"at //s.example/o"_s, u"at <redacted>"_s},
        {"bare query", u"failed: ?X-Amz-Signature=abc&X-Amz-Expires=900"_s, u"failed: <redacted>"_s},
        {"key=value", u"signature=deadbeef expired"_s, u"<redacted> expired"_s},
        {"bearer value", uR"({"auth":"Bearer abc123"})"_s, uR"({"auth":"Bearer <redacted>"})"_s},
        {"bearer twice", u"Bearer Bearer abc123 rest"_s, u"Bearer <redacted> <redacted> rest"_s},
        {"escaped bearer", uR"(Bearer\u0020abc123)"_s, u"Bearer <redacted>"_s},
        {"JWT", u"token eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln bad"_s, u"token <redacted> bad"_s},
        {"hex signature", u"sig 9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"_s,
         u"sig <redacted>"_s},
        {"base64 secret", u"key wJalrXUtnFEMIK7MDENGbPxRfiCYEXAMPLEKEY"_s, u"key <redacted>"_s},
        {"a long code stays", u"drive_sync_list_cursor_expired"_s, u"drive_sync_list_cursor_expired"_s},
        {"lone surrogate", uR"("\ud800 https:\/\/s.example\/o?sig=secret")"_s,
         u"\"\uFFFD <redacted>\""_s},
        {"control characters", uR"(line\nforged\u001b[31m)"_s, u"line forged\uFFFD[31m"_s},
    };
    // The label is printed on failure because several rows expect the same result and could not be
    // told apart by it.
    for (const Case& c : cases)
        EXPECT_EQ(Redaction::foreignText(c.text), c.kept) << c.what;
}

// Log lines crafted to slip a secret past the log filter: a URL glued to
// what precedes it, a bearer value that hides a second bearer word.
TEST(Redaction, LogLinesKeepNoQueryOrBearerValue)
{
    struct Case {
        const char* what;
        QString text;
        QString kept;
    };
    // The query or fragment goes but its marker stays: p?sig=secret becomes p?<redacted> and p#tok
    // becomes p#<redacted>. A semicolon directly after the path goes along with its parameter, so
    // p;sig=secret becomes p<redacted>. A repeated bearer word is swallowed into one mark here,
    // where the peer's text above gets two.
    const Case cases[] = {
        {"plain URL", u"GET https://h.example/p?sig=secret done"_s, u"GET https://h.example/p?<redacted> done"_s},
        {"after a digit", u"status=503https://h.example/p?sig=secret"_s, u"status=503https://h.example/p?<redacted>"_s},
        {"after a dot", u"end.https://h.example/p#tok"_s, u"end.https://h.example/p#<redacted>"_s},
        {"after a dash", u"flags -https://h.example/p;sig=secret"_s, u"flags -https://h.example/p<redacted>"_s},
        {"after a plus", u"+1+https://h.example/p?sig=secret"_s, u"+1+https://h.example/p?<redacted>"_s},
        {"bearer", u"auth=Bearer tok1 rest"_s, u"auth=Bearer <redacted> rest"_s},
        {"bearer twice", u"Bearer Bearer tok1 rest"_s, u"Bearer <redacted> rest"_s},
        {"bearer inside the value", u"auth=Bearer tok1:bearer tok2"_s, u"auth=Bearer <redacted>bearer <redacted>"_s},
        {"bearer glued to the value", u"Bearer tok1bearer=tok2 rest"_s, u"Bearer <redacted>bearer <redacted> rest"_s},
        {"JWT", u"id eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln end"_s, u"id <redacted> end"_s},
        // A bearer value ends at a quote or a semicolon, which cuts the URL
        // it hid in two: the query left behind goes all the same.
        {"query after a quote", u"GET https://h/download/bearer:tok'?X-Amz-Signature=secret"_s,
         u"GET https://h/download/bearer <redacted>'?<redacted>"_s},
        {"query after a run-together word", u"auth=Bearer tokhttps://h/p;v=1?sig=secret"_s,
         u"auth=Bearer <redacted>;v=1?<redacted>"_s},
        {"bare query", u"failed: ?X-Amz-Signature=secret done"_s, u"failed: ?<redacted> done"_s},
        {"a question", u"retry? yes"_s, u"retry? yes"_s},
    };
    for (const Case& c : cases) {
        const QString logged = Redaction::forLog(c.text);
        EXPECT_EQ(logged, c.kept) << c.what;
        // This second check does not depend on the expected text, so a row whose expectation was
        // itself written with a leak still fails. It also means that no word meant to survive may
        // contain "secret" or "tok"; a row that keeps the word "token" would fail here.
        EXPECT_FALSE(logged.contains(u"secret"_s) || logged.contains(u"tok"_s)) << c.what;
    }
}

// A surrogate without its partner is replaced by one replacement character, and correct pairs pass
// through untouched. The length in UTF-16 units therefore stays the same in all these rows.
TEST(Redaction, EveryStringBecomesValidUtf16)
{
    // Together these two units encode one character, U+1F600; either of them alone is invalid.
    const QChar high(0xD83D);
    const QChar low(0xDE00);
    const QChar bad(QChar::ReplacementCharacter);
    struct Case {
        QString text;
        QString valid;
    };
    // Order matters: low before high is two unpaired units, not a pair. In high, high, low the
    // first unit has no partner and is replaced, while the second joins the low one and must
    // survive. A letter between the two halves leaves both unpaired.
    const Case cases[] = {
        {QString(high) + low, QString(high) + low},
        {QString(high), QString(bad)},
        {QString(low) + high, QString(bad) + bad},
        {QString(high) + u"x"_s + low, QString(bad) + u"x"_s + bad},
        {QString(high) + high + low, QString(bad) + high + low},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Redaction::validUtf16(c.text), c.valid);
}

// A library's own log lines lose every URL whole, host and path included.
TEST(Redaction, WithoutUrlsDropsWholeUrls)
{
    struct Case {
        QString text;
        QString kept;
    };
    // The apostrophe that closes the quotation disappears with the URL in the first row, so the
    // opening one is left alone in the expected text. The escaped slashes in the second row must
    // still be recognised as a URL, and a bearer value is removed even where there is no URL at
    // all.
    const Case cases[] = {
        {u"Opening 'https://cdn.example/objects/a.mp4?X-Amz-Signature=ab12' for reading"_s,
         u"Opening '<url> for reading"_s}, // a URL may hold an apostrophe
        {u"[tls @ 0x1] https:\\/\\/h\\/p?q=1 failed"_s, u"[tls @ 0x1] <url> failed"_s},
        {u"HTTP error 403 Forbidden"_s, u"HTTP error 403 Forbidden"_s},
        {u"Authorization: Bearer abc.def"_s, u"Authorization: Bearer <redacted>"_s},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Redaction::withoutUrls(c.text), c.kept) << c.text.toStdString();
}
