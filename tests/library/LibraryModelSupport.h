#pragma once

// The library window's model against the fake service over HTTPS: the real
// capture client and recordings model, the real editor over a film strip
// whose listing the test sets, screenshots in a screenshot folder of the
// test's own.

#include "RecordingsModelSupport.h"

#include "library/LibraryModel.h"
#include "platform/Files.h"
#include "screenshots/ScreenshotEditorController.h"
#include "screenshots/ScreenshotEditorStrip.h"
#include "screenshots/ScreenshotLibrary.h"
#include "screenshots/ScreenshotSession.h"

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QStandardPaths>

namespace nuvaro::test {

// The film strip as far as the editor sees it: a listing the test sets.
class ListedStrip : public screenshots::ScreenshotEditorStrip {
public:
    ListedStrip() : m_view(new QLabel(QStringLiteral("film strip"))) { m_view->setAlignment(Qt::AlignCenter); }
    ~ListedStrip() override
    {
        if (m_view && !m_view->parent())
            delete m_view;
    }
    QWidget* view() override { return m_view; }
    void start() override {}
    void stop() override {}
    void reload() override {}
    void setCurrent(const std::optional<QString>&) override {}
    QList<screenshots::ScreenshotLibrary::Shot> shots() const override { return listed; }
    bool isLoaded() const override { return loaded; }

    // A scan found `paths` (newest first).
    void scanned(const QStringList& paths)
    {
        listed.clear();
        for (const QString& path : paths)
            listed.append({screenshots::ScreenshotSession::standardizedPath(path), {}, {}});
        loaded = true;
        if (onChange)
            onChange(paths);
    }

    QList<screenshots::ScreenshotLibrary::Shot> listed;
    bool loaded = false;

private:
    QPointer<QLabel> m_view;
};

class LibraryModelFixture : public RecordingsModelFixture {
public:
    void SetUp() override
    {
        RecordingsModelFixture::SetUp();
        // The screenshot folder is "Screenshots" in this test's Pictures.
        pictures = useScreenshotFolder(dir.path());
        ASSERT_FALSE(pictures.isEmpty());
        makeLibrary();
    }
    void TearDown() override
    {
        library.reset();
        screenshots::ScreenshotLibrary::shared().onEdited = {};
        screenshots::ScreenshotLibrary::shared().onEditorClosed = {};
        RecordingsModelFixture::TearDown();
    }

    void makeLibrary()
    {
        auto owned = std::make_unique<ListedStrip>();
        strip = owned.get();
        library = std::make_unique<library::LibraryModel>(client, storage, defaults, std::move(owned));
    }

    // A picture file in the screenshot folder.
    QString shot(const QString& name, QColor colour = QColor(40, 120, 200), QSize size = {320, 200})
    {
        QImage image(size, QImage::Format_RGB32);
        image.fill(colour);
        QPainter painter(&image);
        painter.fillRect(QRect(QPoint(20, 20), size / 3), Qt::white);
        painter.end();
        const QString path = pictures + u'/' + name;
        EXPECT_TRUE(image.save(path, "PNG"));
        return path;
    }
    // Opens `path` in the editor and waits until it is shown.
    void present(const QString& path)
    {
        library->editor().open(path);
        ASSERT_TRUE(waitUntil([&] { return library->screenshot() && !library->screenshotLoading(); }));
        ASSERT_EQ(library->screenshot()->url, screenshots::ScreenshotSession::standardizedPath(path));
    }
    std::shared_ptr<screenshots::ScreenshotSession> session() const
    {
        return library->editor().currentSession();
    }
    // Waits for the running link operation to end.
    bool linkDone()
    {
        return waitUntil([&] { return !library->linkProgress(); });
    }
    std::optional<library::RecordingsModel::Notice> notice() const { return library->recordings().notice(); }
    // Upload folders left in the private temporary folder.
    QStringList uploadFolders() const
    {
        const std::optional<QString> temp = platform::Files::privateTempDir();
        if (!temp)
            return {};
        return QDir(*temp).entryList({library::LibraryModel::uploadFolderPrefix + u'*'}, QDir::Dirs);
    }

    QString pictures;
    ListedStrip* strip = nullptr;
    std::unique_ptr<library::LibraryModel> library;
};

} // namespace nuvaro::test
