/*
 * Pins down two things about the data source's errors: the sentence a user reads for each, and
 * when two errors count as equal. Both tests walk a table of cases built mostly from the type's
 * factory functions, so a changed text or a changed rule of equality shows up as a failing row.
 * Text and equality are checked apart because errors with the same text can still differ. The two
 * tests share no state and can run in any order.
 */
#include "spatial/data/SpatialDataError.h"
#include "QtPrinters.h"

#include <gtest/gtest.h>

using nuvaro::spatial::SpatialDataError;

// server, notFound, ambiguous and refused hand back the text they were given, maybeSent puts its
// word into a fixed sentence, and the others have fixed texts, which for cancelled is empty.
TEST(SpatialDataError, EveryCaseHasItsUserText)
{
    const struct {
        SpatialDataError error;
        const char* text;
    } cases[] = {
        {SpatialDataError::server(QStringLiteral("Nuvaro can't find your tasks on the server.")),
         "Nuvaro can't find your tasks on the server."},
        {SpatialDataError::notFound(QStringLiteral("No chat with Elena.")), "No chat with Elena."},
        {SpatialDataError::ambiguous(QStringLiteral("Say the full name.")), "Say the full name."},
        {SpatialDataError::refused(QStringLiteral("You can't post in this chat.")), "You can't post in this chat."},
        {SpatialDataError::maybeSent(QStringLiteral("email")),
         "This email may have been sent \u2014 check Nuvaro before trying again."},
        {SpatialDataError::signedOut(),
         "You're signed out of Nuvaro. Sign in in the main Nuvaro window, then try again."},
        {SpatialDataError::offline(), "You're offline. Check your internet connection and try again."},
        {SpatialDataError::timedOut(), "Nuvaro took too long to answer. Try again in a moment."},
        {SpatialDataError::aiConsentRequired(),
         "AI writing help isn't allowed on your Nuvaro account yet. Use any AI writing button in Nuvaro once and "
         "choose Allow, then try again."},
        {SpatialDataError::aiRateLimited(), "You've reached the hourly limit for AI writing. Try again later."},
        {SpatialDataError::aiUnavailable(), "Nuvaro's AI writer isn't available right now. Try again in a moment."},
        {SpatialDataError::cancelled(), ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.error.userText(), QString::fromUtf8(c.text));
}

TEST(SpatialDataError, EqualWhenCaseAndTextAgree)
{
    const auto text = [](const char* s) { return QString::fromUtf8(s); };
    // A default-constructed error equals a server error with an empty text. cancelled also reads
    // as empty but differs from that error, so a cancelled request has to be recognised by
    // comparing errors, not texts.
    const struct {
        SpatialDataError a;
        SpatialDataError b;
        bool equal;
    } cases[] = {
        {SpatialDataError::server(text("x")), SpatialDataError::server(text("x")), true},
        {SpatialDataError::server(text("x")), SpatialDataError::server(text("y")), false},
        // The same text in another case is another error.
        {SpatialDataError::server(text("x")), SpatialDataError::notFound(text("x")), false},
        {SpatialDataError::refused(text("x")), SpatialDataError::ambiguous(text("x")), false},
        {SpatialDataError::maybeSent(text("message")), SpatialDataError::maybeSent(text("message")), true},
        {SpatialDataError::maybeSent(text("message")), SpatialDataError::maybeSent(text("email")), false},
        {SpatialDataError::signedOut(), SpatialDataError::signedOut(), true},
        {SpatialDataError::signedOut(), SpatialDataError::offline(), false},
        {SpatialDataError::timedOut(), SpatialDataError::aiUnavailable(), false},
        {SpatialDataError::aiConsentRequired(), SpatialDataError::aiRateLimited(), false},
        {SpatialDataError::cancelled(), SpatialDataError::cancelled(), true},
        {SpatialDataError::cancelled(), SpatialDataError::server(QString()), false},
        {SpatialDataError::cancelled(), SpatialDataError::offline(), false},
        {SpatialDataError(), SpatialDataError::server(QString()), true},
    };
    for (const auto& c : cases) {
        // The rows have no names, so a failure prints both texts to tell them apart.
        EXPECT_EQ(c.a == c.b, c.equal) << c.a.userText().toStdString() << " / " << c.b.userText().toStdString();
        // Equality has to hold both ways round, so each pair is also compared swapped.
        EXPECT_EQ(c.b == c.a, c.equal);
    }
}
