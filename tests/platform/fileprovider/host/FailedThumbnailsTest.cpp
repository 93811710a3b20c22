#include "platform/fileprovider/host/FailedThumbnails.h"

#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using nuvaro::platform::fp::host::FailedThumbnails;

// The factory finds a record under the md5 of the URI GLib makes of the
// path (g_filename_to_uri): any other spelling hides it.
TEST(FailedThumbnails, UrisAreSpelledAsGlibSpellsThem)
{
    const struct {
        const char* path;
        const char* uri;
    } cases[] = {
        {"/home/me/a b.png", "file:///home/me/a%20b.png"},
        {"/d/semi;colon.jpg", "file:///d/semi%3Bcolon.jpg"},
        {"/d/!$&'()*+,=:@-._~", "file:///d/!$&'()*+,=:@-._~"},
        {"/d/#%?[]{}|\\^`\"<>", "file:///d/%23%25%3F%5B%5D%7B%7D%7C%5C%5E%60%22%3C%3E"},
        {"/d/\xc3\xa4\t\x7f", "file:///d/%C3%A4%09%7F"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FailedThumbnails::uriOf(QString::fromUtf8(c.path)), QByteArray(c.uri)) << c.path;
}

struct FailedThumbnailsRecords : ::testing::Test {
    QTemporaryDir dir;
    QString cache = dir.filePath(QStringLiteral("thumbnails"));

    // QImageReader splits keys at ":": whole images read the texts.
    static QString textIn(const QString& record, const char* key) { return QImage(record).text(QString::fromLatin1(key)); }
    static ino_t inodeOf(const QString& record)
    {
        struct stat info {};
        return ::stat(QFile::encodeName(record).constData(), &info) == 0 ? info.st_ino : 0;
    }
};

// A restarted host lists the same folders again: records that already say
// the same are left as they are (a big folder's thousands of rewrites
// stalled the drive).
TEST_F(FailedThumbnailsRecords, AreWrittenOnlyWhenMissingOrChanged)
{
    const QString path = QStringLiteral("/mount/photo.jpg");
    ino_t written = 0;
    {
        FailedThumbnails first(cache);
        first.markDataless(path, 100);
        first.waitForWrites();
        EXPECT_EQ(textIn(first.recordPath(path), "Thumb::MTime"), QStringLiteral("100"));
        EXPECT_EQ(textIn(first.recordPath(path), "Thumb::URI"),
                  QStringLiteral("file:///mount/photo.jpg"));
        written = inodeOf(first.recordPath(path));
        ASSERT_NE(written, 0u);
    }
    FailedThumbnails again(cache);
    const QString record = again.recordPath(path);
    again.markDataless(path, 100);
    again.waitForWrites();
    EXPECT_EQ(inodeOf(record), written) << "rewritten though unchanged";

    again.markDataless(path, 200);
    again.waitForWrites();
    EXPECT_EQ(textIn(record, "Thumb::MTime"), QStringLiteral("200"));

    // The bytes arrived: the record goes, and one still queued never comes.
    again.forget(path);
    EXPECT_FALSE(QFile::exists(record));
    const QString other = QStringLiteral("/mount/clip.mp4");
    again.markDataless(other, 5);
    again.forget(other);
    again.waitForWrites();
    EXPECT_FALSE(QFile::exists(again.recordPath(other)));
}

} // namespace
