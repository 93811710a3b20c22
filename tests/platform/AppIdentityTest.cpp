/*
 * Runs a table of candidate identifiers through the setter and checks both its answer and the
 * identifier read back, which is the built-in default when a candidate is refused or null.
 */
#include "platform/AppIdentity.h"

#include <gtest/gtest.h>

using nuvaro::platform::AppIdentity;

// The identifier names the standard defaults file and the log subsystem, so
// it must stay one path component whatever a caller hands in.
TEST(AppIdentity, OnlyOnePathComponentIsTakenAsTheIdentifier)
{
    const QString fallback = QString::fromLatin1(AppIdentity::kDefaultBundleIdentifier);
    struct Row {
        QString given;
        bool taken;
        QString after;
    };
    // The long row has 256 characters, one more than the 255 bytes a file name may take on common
    // Linux file systems.
    const Row rows[] = {
        {QStringLiteral("com.corby.works.nuvarodesktop.app.calendar"), true,
         QStringLiteral("com.corby.works.nuvarodesktop.app.calendar")},
        {QStringLiteral("../../.ssh/authorized_keys"), false, fallback},
        {QStringLiteral("a/b"), false, fallback},
        {QStringLiteral(".."), false, fallback},
        {QStringLiteral("."), false, fallback},
        {QString(QChar(0)) + QStringLiteral("x"), false, fallback},
        {QString(256, QLatin1Char('a')), false, fallback},
        {QString(), true, fallback},
    };
    for (const Row& row : rows) {
        // Back to the default first, so that no row starts from the identifier an earlier row set.
        AppIdentity::setBundleIdentifier(QString());
        EXPECT_EQ(AppIdentity::setBundleIdentifier(row.given), row.taken) << row.given.toStdString();
        EXPECT_EQ(AppIdentity::bundleIdentifier(), row.after) << row.given.toStdString();
    }
}
