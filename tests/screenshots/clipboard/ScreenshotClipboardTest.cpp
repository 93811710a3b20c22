/*
 * Checks what another program gets when it pastes a copied screenshot. copyToClipboard() offers
 * the file and the picture on the clipboard, and a separate xclip process then asks for one format
 * at a time.
 */
#include "screenshots/ScreenshotSession.h"

#include "support/TestEnvironment.h"

#include <QClipboard>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

using nuvaro::screenshots::ScreenshotSession;
using namespace nuvaro::test;

namespace {

// Reads the clipboard as another X client does. The event loop keeps
// running meanwhile: this process owns the selection and must answer.
QByteArray readClipboard(const QString& target)
{
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"),
                                          QStringLiteral("clipboard"), QStringLiteral("-t"), target});
    QDeadlineTimer deadline(10000);
    // Each turn serves events for up to 20 ms and then waits up to 10 ms for xclip, for about 10
    // seconds at most.
    while (xclip.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        xclip.waitForFinished(10);
    }
    // The marker texts match no expected content, so a reader that hangs or fails makes the test
    // fail instead of blocking it.
    if (xclip.state() != QProcess::NotRunning) {
        xclip.kill();
        xclip.waitForFinished();
        return "(timed out)";
    }
    return xclip.exitCode() == 0 ? xclip.readAllStandardOutput() : QByteArray("(failed)");
}

} // namespace

TEST(ScreenshotClipboard, AnotherClientPastesTheFileAndThePicture)
{
    QTemporaryDir root;
    const QString path = root.filePath(QStringLiteral("Screenshot #1 é.png"));
    QImage image(24, 12, QImage::Format_RGB32);
    image.fill(Qt::magenta);
    ASSERT_TRUE(image.save(path, "PNG"));

    ScreenshotSession::copyToClipboard(root.path() + QStringLiteral("/./Screenshot #1 é.png"));

    // The # and the é must be percent-encoded; a bare # would start a fragment and cut the path
    // short.
    const QByteArray url = QUrl::fromLocalFile(path).toEncoded();
    // The list may end in a line break, so it is trimmed; the next format is compared exactly.
    EXPECT_EQ(readClipboard(QStringLiteral("text/uri-list")).trimmed(), url);
    EXPECT_EQ(readClipboard(QStringLiteral("x-special/gnome-copied-files")), "copy\n" + url);
    const QImage pasted = QImage::fromData(readClipboard(QStringLiteral("image/png")), "PNG");
    EXPECT_EQ(pasted.convertToFormat(QImage::Format_RGB32), image);
}

TEST(ScreenshotClipboard, AJpegIsOfferedAsPng)
{
    QTemporaryDir root;
    const QString path = root.filePath(QStringLiteral("Screenshot.jpg"));
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(Qt::white);
    ASSERT_TRUE(image.save(path, "JPEG"));
    ScreenshotSession::copyToClipboard(path);
    // The bytes are read strictly as PNG, so this passes only if the JPEG was encoded anew.
    EXPECT_EQ(QImage::fromData(readClipboard(QStringLiteral("image/png")), "PNG").size(), QSize(16, 16));
}

TEST(ScreenshotClipboard, ATextFileLeavesTheClipboardAlone)
{
    QTemporaryDir root;
    const QString path = root.filePath(QStringLiteral("Screenshot.png"));
    ASSERT_TRUE(writeFile(path, "just text"));
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    ScreenshotSession::copyToClipboard(path);
    // Neither an undecodable file nor a missing one may clear or replace the text put there
    // before.
    ScreenshotSession::copyToClipboard(root.filePath(QStringLiteral("missing.png")));
    EXPECT_EQ(readClipboard(QStringLiteral("UTF8_STRING")), "before");
}
