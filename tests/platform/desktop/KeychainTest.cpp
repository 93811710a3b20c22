/*
 * Runs the keychain calls against a real Secret Service and looks at the results both through the
 * calls themselves and through secret-tool, a separate client. Items are found by service and
 * account together, and the tests follow them through writing, replacing, reading and removing,
 * directly and through the asynchronous calls. Errors matter as much as values: a missing item,
 * bytes that are not text and an unreachable service must stay distinguishable. The last test
 * redirects the process to other bus addresses through the environment.
 */
#include "platform/desktop/Keychain.h"

#include "platform/SystemLog.h"
#include "support/BareSessionBus.h"
#include "support/TestEnvironment.h"

#include <QObject>
#include <QProcess>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

using nuvaro::platform::Keychain;
using nuvaro::platform::KeychainError;
using nuvaro::test::uniqueName;
using namespace Qt::StringLiterals;

namespace {

// Tests share this service name and keep apart by the account, which each takes from uniqueName.
const QString kService = QStringLiteral("com.corby.works.nuvarodesktop.tests");

// Runs secret-tool (libsecret's own command line) and returns its output.
QByteArray secretTool(const QStringList& args)
{
    // A timeout or a crash gives an empty array, so callers compare the output with text they
    // expect to find. The exit code plays no part in the result.
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"), args);
    if (!tool.waitForFinished(10000) || tool.exitStatus() != QProcess::NormalExit)
        return {};
    return tool.readAllStandardOutput();
}

// Stores `secret` as raw bytes under our schema, as another program could.
bool storeRawBytes(const QString& account, const QByteArray& secret)
{
    QProcess tool;
    // The attributes follow as name and value pairs. They have to be the ones Keychain searches
    // by, schema name included, or its read would report the item as not found.
    tool.start(QStringLiteral("secret-tool"),
               {QStringLiteral("store"), QStringLiteral("--label=raw"), QStringLiteral("xdg:schema"),
                QLatin1String(Keychain::kSchemaName), QStringLiteral("service"), kService, QStringLiteral("account"),
                account});
    tool.write(secret);
    // secret-tool reads the secret from its input until the end. Without closing the channel it
    // would keep waiting and the call would run into the timeout.
    tool.closeWriteChannel();
    return tool.waitForFinished(10000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

} // namespace

TEST(Keychain, WriteReadReplaceRemove)
{
    const QString account = uniqueName(QStringLiteral("account"));

    // Reading before any write shows that a missing item is an error of its own kind, not an empty
    // secret.
    const auto missing = Keychain::read(kService, account);
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(missing.error().isNotFound());

    ASSERT_TRUE(Keychain::write(kService, account, QStringLiteral("First label"), QStringLiteral("first")).ok());
    auto read = Keychain::read(kService, account);
    ASSERT_TRUE(read.ok()) << read.error().message.toStdString();
    EXPECT_EQ(read.value(), QStringLiteral("first"));

    ASSERT_TRUE(Keychain::write(kService, account, QStringLiteral("Second label"), QStringLiteral("second")).ok());
    read = Keychain::read(kService, account);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read.value(), QStringLiteral("second"));

    // One item, with the new label, as another Secret Service client sees it.
    const QString items = QString::fromUtf8(
        secretTool({QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("service"), kService,
                    QStringLiteral("account"), account}));
    // Each item found prints one label line, so a second write that added an item instead of
    // replacing the first would give 2.
    EXPECT_EQ(items.count(QStringLiteral("label = ")), 1) << items.toStdString();
    EXPECT_TRUE(items.contains(QStringLiteral("label = Second label"))) << items.toStdString();
    EXPECT_TRUE(items.contains(QStringLiteral("schema = ") + QLatin1String(Keychain::kSchemaName))) << items.toStdString();

    ASSERT_TRUE(Keychain::remove(kService, account).ok());
    EXPECT_TRUE(Keychain::read(kService, account).error().isNotFound());
    // Removing what is already gone is reported as not found, unlike LoginItem, where a repeated
    // removal succeeds.
    const auto again = Keychain::remove(kService, account);
    ASSERT_FALSE(again.ok());
    EXPECT_TRUE(again.error().isNotFound());
}

TEST(Keychain, ItemsAreKeyedByServiceAndAccount)
{
    const QString account = uniqueName(QStringLiteral("account"));
    const QString otherService = kService + QStringLiteral(".other");
    ASSERT_TRUE(Keychain::write(kService, account, QStringLiteral("a"), QStringLiteral("one")).ok());
    ASSERT_TRUE(Keychain::write(otherService, account, QStringLiteral("b"), QStringLiteral("two")).ok());

    EXPECT_EQ(Keychain::read(kService, account).value(), QStringLiteral("one"));
    EXPECT_EQ(Keychain::read(otherService, account).value(), QStringLiteral("two"));
    // A longer account name must not match; a search by prefix would find the item here.
    EXPECT_TRUE(Keychain::read(kService, account + QStringLiteral("x")).error().isNotFound());

    ASSERT_TRUE(Keychain::remove(kService, account).ok());
    // Removing one item must leave the other, though both have the same account.
    EXPECT_EQ(Keychain::read(otherService, account).value(), QStringLiteral("two"));
    ASSERT_TRUE(Keychain::remove(otherService, account).ok());
}

TEST(Keychain, SecretsRoundTripByteForByte)
{
    QString large;
    large.reserve(262144);
    for (int i = 0; i < 262144; ++i)
        large.append(QLatin1Char(char('!' + i % 94)));
    // The secret-tool check is off for the empty secret, where it would prove nothing: secretTool
    // also returns an empty array when it fails. The text after the NUL shows whether the secret
    // is cut off as a C string would be.
    const struct {
        const char* what;
        QString secret;
        bool checkWithSecretTool;
    } cases[] = {
        {"non-ASCII", QStringLiteral("pässwörd – 鍵 🔑"), true},
        {"262,144 bytes", large, true},
        {"empty", QString(), false},
        {"line breaks and NUL", QStringLiteral("line one\nline two\r\n") + QChar(u'\0') + QStringLiteral("tail"),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString account = uniqueName(QStringLiteral("ac\u00e7ount"));
        ASSERT_TRUE(Keychain::write(kService, account, QStringLiteral("Label ✓"), c.secret).ok());
        const auto read = Keychain::read(kService, account);
        ASSERT_TRUE(read.ok()) << read.error().message.toStdString();
        EXPECT_EQ(read.value().size(), c.secret.size());
        // Compared inside EXPECT_TRUE so that a mismatch in the large secret does not print both
        // texts in full; the size check above gives the numbers.
        EXPECT_TRUE(read.value() == c.secret);
        if (c.checkWithSecretTool) {
            const QByteArray looked = secretTool(
                {QStringLiteral("lookup"), QStringLiteral("service"), kService, QStringLiteral("account"), account});
            EXPECT_TRUE(looked == c.secret.toUtf8());
        }
        EXPECT_TRUE(Keychain::remove(kService, account).ok());
    }
}

// The asynchronous calls run in the order they were made, off the calling
// thread, and report back on it; a gone context hears nothing.
TEST(Keychain, AsynchronousCallsRunInOrderAndReportOnTheCallersThread)
{
    const QString account = uniqueName(QStringLiteral("account"));
    QObject context;
    QStringList done;
    QList<QThread*> threads;
    // Makes a callback that notes its name, the outcome and the thread it ran on. The name is
    // captured by value because the callback runs long after note has returned.
    const auto note = [&](const QString& what) {
        return [&, what](const auto& result) {
            done << what + (result.ok() ? QStringLiteral(" ok") : QStringLiteral(" failed"));
            threads << QThread::currentThread();
        };
    };
    Keychain::writeAsync(kService, account, QStringLiteral("l"), QStringLiteral("one"), &context, note(u"write one"_s));
    Keychain::removeAsync(kService, account, &context, note(u"remove"_s));
    Keychain::writeAsync(kService, account, QStringLiteral("l"), QStringLiteral("two"), &context, note(u"write two"_s));
    {
        // The context dies at the end of this block, so its callback must stay silent, but the
        // write itself still has to happen: the read below expects "three".
        QObject gone;
        Keychain::writeAsync(kService, account, QStringLiteral("l"), QStringLiteral("three"), &gone,
                             note(u"never"_s));
    }
    Keychain::readAsync(kService, account, &context, [&](const auto& read) {
        done << (read.ok() ? read.value() : read.error().message);
        threads << QThread::currentThread();
    });
    // Nothing may be reported before the event loop runs, even if a call has already finished on
    // the other thread.
    EXPECT_TRUE(done.isEmpty());
    // Four reports are due: two writes, one removal and the read. A report for the destroyed
    // context would show up as "never ok" and break the comparison below.
    ASSERT_TRUE(QTest::qWaitFor([&] { return done.size() == 4; }, 10000)) << done.join(u", "_s).toStdString();
    EXPECT_EQ(done, (QStringList{u"write one ok"_s, u"remove ok"_s, u"write two ok"_s, u"three"_s}));
    for (QThread* thread : threads)
        EXPECT_EQ(thread, QThread::currentThread());
    EXPECT_TRUE(Keychain::remove(kService, account).ok());
}

// Another program's bytes are never turned into text with replacement
// characters.
TEST(Keychain, AnItemThatIsNotUtf8TextIsRefused)
{
    const QString account = uniqueName(QStringLiteral("account"));
    // The byte 0xff does not occur in UTF-8 at all, and 0xc3 opens a two-byte sequence that ends
    // here without its second byte.
    for (const QByteArray& bytes : {QByteArray("{\"accessToken\":\"a\xff\"}"), QByteArray("cut \xc3")}) {
        ASSERT_TRUE(storeRawBytes(account, bytes));
        const auto read = Keychain::read(kService, account);
        ASSERT_FALSE(read.ok()) << read.value().toStdString();
        EXPECT_EQ(read.error().code, KeychainError::Code::NotText);
    }
    // A byte-order mark is kept.
    ASSERT_TRUE(storeRawBytes(account, "\xef\xbb\xbfsecret"));
    // The three bytes ef bb bf are U+FEFF in UTF-8. QString::fromUtf8 drops them at the start of a
    // text, so a plain conversion would give 6 characters instead of 7.
    EXPECT_EQ(Keychain::read(kService, account).value(), QString(QChar(0xFEFF)) + QStringLiteral("secret"));
    EXPECT_TRUE(Keychain::remove(kService, account).ok());
}

// The test session's keyring is not reachable: every call is an error that
// says so, never a silent success, and neither the error nor the log carry
// the secret.
TEST(Keychain, WithoutTheSecretServiceEveryCallFails)
{
    nuvaro::test::BareSessionBus bus;
    ASSERT_FALSE(bus.address().isEmpty());
    const QString secret = QStringLiteral("s3cr3t-never-logged");
    QStringList logged;
    nuvaro::platform::SystemLog::addObserver(
        [&logged](const nuvaro::platform::LogEntry& entry) { logged << entry.message; });

    // No bus first: GLib keeps the first session bus it connects to.
    for (const QString& address : {bus.unreachableAddress(), bus.address()}) {
        SCOPED_TRACE(address.toStdString());
        qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
        const QString account = uniqueName(QStringLiteral("account"));

        const auto written = Keychain::write(kService, account, QStringLiteral("label"), secret);
        ASSERT_FALSE(written.ok());
        // A caller that took an unreachable service for a missing item could believe that nothing
        // was ever stored.
        EXPECT_FALSE(written.error().isNotFound());
        EXPECT_FALSE(written.error().message.isEmpty());
        EXPECT_FALSE(written.error().message.contains(secret));

        const auto read = Keychain::read(kService, account);
        ASSERT_FALSE(read.ok());
        EXPECT_FALSE(read.error().isNotFound()) << read.error().message.toStdString();

        const auto removed = Keychain::remove(kService, account);
        ASSERT_FALSE(removed.ok());
        EXPECT_FALSE(removed.error().isNotFound());
    }
    // Without at least one logged message, the loop below would pass without having checked
    // anything.
    EXPECT_FALSE(logged.isEmpty());
    for (const QString& line : logged)
        EXPECT_FALSE(line.contains(secret)) << line.toStdString();
}
