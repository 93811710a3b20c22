/*
 * Runs small shell scripts through ShimBuilder::run and checks what comes back and what reaches
 * the log. The caller passes the error it wants for a failure, and run returns that same error
 * whether the tool exits with a status or cannot be started. The two differ in the log: a failing
 * tool leaves one line, a missing one leaves none.
 */
#include "dockapps/ShimBuilder.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "support/LogCapture.h"
#include "support/TestEnvironment.h"

#include <sys/stat.h>

using nuvaro::dockapps::ShimBuilder;
using nuvaro::dockapps::ShimError;

namespace {

// A tool as a shell script (the runner itself uses no shell).
QString tool(const QTemporaryDir& dir, const QByteArray& body)
{
    const QString path = dir.filePath(QStringLiteral("tool"));
    nuvaro::test::writeFile(path, "#!/bin/sh\n" + body);
    ::chmod(QFile::encodeName(path).constData(), 0755);
    return path;
}

// Keeps just the lines with this prefix, so messages from elsewhere in the process cannot upset
// the comparison.
QStringList dockappsLines(const nuvaro::test::LogCapture& log)
{
    QStringList lines;
    for (const auto& entry : log.entries()) {
        if (entry.message.startsWith(QStringLiteral("dockapps: ")))
            lines << entry.message;
    }
    return lines;
}

} // namespace

TEST(ShimBuilderRun, AFailingToolLogsItsStatusAndTheFirst300BytesOfItsErrors)
{
    QTemporaryDir dir;
    // 400 bytes of errors in two writes, an invalid UTF-8 byte among them,
    // output that must not reach the log, and exit status 3.
    const QString path = tool(dir, "printf 'on stdout'\n"
                                   "printf 'bad \\377 byte ' >&2\n"
                                   "head -c 388 /dev/zero | tr '\\0' e >&2\n"
                                   "exit 3\n");
    nuvaro::test::LogCapture log;
    const auto result = ShimBuilder::run(path, {}, ShimError::sign(QStringLiteral("verify")));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), ShimError::sign(QStringLiteral("verify")));
    EXPECT_EQ(result.error().text(), QStringLiteral("sign(\"verify\")"));
    EXPECT_EQ(result.error().code(), QStringLiteral("sign"));
    // The limit counts raw bytes, before decoding: 4 for "bad ", 1 for the invalid byte and 6 for
    // " byte " make 11, which leaves 300 - 11 = 289 of the e's.
    const QString expected = QStringLiteral("dockapps: tool exit 3: bad ") + QChar(QChar::ReplacementCharacter)
                             + QStringLiteral(" byte ") + QString(300 - 11, QLatin1Char('e'));
    EXPECT_EQ(dockappsLines(log), QStringList{expected});
}

TEST(ShimBuilderRun, ArgumentsGoAsGivenAndSuccessOrAMissingToolLogsNothing)
{
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("args"));
    const QString path = tool(dir, "for a in \"$@\"; do printf '%s|' \"$a\"; done > \"$OUT\"\n");
    qputenv("OUT", QFile::encodeName(out));
    nuvaro::test::LogCapture log;
    const QStringList arguments{QStringLiteral("a b"), QStringLiteral("$(id)"), QStringLiteral("`x`;"), QString()};
    const auto result = ShimBuilder::run(path, arguments, ShimError::io(QStringLiteral("copy")));
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.value(), 0);
    // The script ends each argument with a bar, so the two bars at the end show that the empty
    // fourth argument arrived. The others arrive unexpanded, as no shell reads them on the way.
    EXPECT_EQ(nuvaro::test::fileContents(out), QByteArray("a b|$(id)|`x`;||"));

    const auto missing = ShimBuilder::run(dir.filePath(QStringLiteral("none")), {}, ShimError::io(QStringLiteral("copy")));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().text(), QStringLiteral("io(\"copy\")"));
    EXPECT_TRUE(dockappsLines(log).isEmpty());
}
