// Downloads a page starts: saved in the Downloads folder under a name of
// their own, then shown in the file manager.
#include "WebTestSupport.h"

#include "platform/desktop/FileManager.h"
#include "shell/AppDelegate.h"
#include "shell/BrowserWindowController.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEngineView>
#include <gtest/gtest.h>

#include "support/TestEnvironment.h"

using namespace nuvaro;
using namespace nuvaro::test;

namespace {

// Stands in for the desktop's file manager on the session bus.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    FakeFileManager() : bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("file-manager")))
    {
        // The tests of this file run side by side on one session bus: each
        // waits in the name's queue until the one before lets it go.
        const QString name = QString::fromLatin1(platform::FileManager::kService);
        QDBusConnectionInterface* bus = bus_.interface();
        registered_ = bus_.registerObject(QString::fromLatin1(platform::FileManager::kPath), this,
                                          QDBusConnection::ExportAllSlots)
                      && bus->registerService(name, QDBusConnectionInterface::QueueService,
                                              QDBusConnectionInterface::DontAllowReplacement)
                             .isValid()
                      && QTest::qWaitFor([&] { return bus->serviceOwner(name).value() == bus_.baseService(); },
                                         120000);
    }
    ~FakeFileManager() override
    {
        bus_.unregisterService(QString::fromLatin1(platform::FileManager::kService));
        QDBusConnection::disconnectFromBus(QStringLiteral("file-manager"));
    }
    bool registered() const { return registered_; }
    QStringList shown;

public Q_SLOTS:
    void ShowItems(const QStringList& uris, const QString&) { shown += uris; }

private:
    QDBusConnection bus_;
    bool registered_ = false;
};

} // namespace

TEST(DownloadWeb, AttachmentsAreSavedUnderTheirOwnNamesAndRevealed)
{
    // The user's Downloads folder, as the desktop's user-dirs file names it.
    QTemporaryDir home;
    const QString downloads = home.filePath(QStringLiteral("My Downloads"));
    ASSERT_TRUE(nuvaro::test::setDownloadsFolder(downloads));

    FakeFileManager fileManager;
    ASSERT_TRUE(fileManager.registered());

    FakeWebApp web;
    web.service().on("GET", QStringLiteral("/files/(report|notes)"), [](const FakeRequest& request) {
        const QByteArray name = request.captures.value(0).toUtf8();
        return FakeReply::raw("content of " + name + " " + request.query.toUtf8(), "application/pdf")
            .withHeader("Content-Disposition", "attachment; filename=\"" + name + ".pdf\"");
    });
    web.page(QStringLiteral("/downloads"),
             QStringLiteral("<!doctype html><style>a { display: block; font-size: 24px; margin: 6px; }</style>"
                            "<a id='report' href='/files/report?1'>report</a>"));

    auto delegate = web.makeDelegate();
    delegate->applicationWillFinishLaunching();
    shell::BrowserWindowController* window = delegate->showMainWindow(web.appUrl(QStringLiteral("/downloads")));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    ASSERT_TRUE(waitForDocument(window->page(), web.appUrl()));

    const QString report = downloads + QStringLiteral("/report.pdf");
    ASSERT_TRUE(clickElement(window->webView(), QStringLiteral("#report")));
    ASSERT_TRUE(waitFor([&] { return fileManager.shown.size() == 1; }));
    EXPECT_EQ(fileManager.shown, QStringList{QUrl::fromLocalFile(report).toString(QUrl::FullyEncoded)});
    EXPECT_EQ(nuvaro::test::fileContents(report), "content of report 1");
    EXPECT_EQ(window->page()->url().path(), QStringLiteral("/downloads"));
    EXPECT_EQ(window->loadErrorSheet(), nullptr);

    // The same name again.
    ASSERT_TRUE(clickElement(window->webView(), QStringLiteral("#report")));
    ASSERT_TRUE(waitFor([&] { return fileManager.shown.size() == 2; }));
    EXPECT_EQ(fileManager.shown.last(),
              QUrl::fromLocalFile(downloads + QStringLiteral("/report (1).pdf")).toString(QUrl::FullyEncoded));

    // Two frames that download one name at once get a file each (the
    // service sends the bodies slowly, as a bare byte stream).
    const QByteArray slow(2000, 'n');
    web.service().injectFault(QStringLiteral("/files/notes"),
                              Fault::slowBody(slow, 100, std::chrono::milliseconds(20)), 2);
    runScript(window->page(), QStringLiteral("var b = document.createElement('button'); b.id = 'two';"
                                             " b.textContent = 'two'; b.style.fontSize = '40px';"
                                             " b.onclick = function () { var f = document.createElement('iframe');"
                                             " f.src = '/files/notes?' + Date.now(); document.body.appendChild(f); };"
                                             " document.body.appendChild(b);"));
    // One click each (a click lets one file in), the second while the first
    // still runs.
    ASSERT_TRUE(clickElement(window->webView(), QStringLiteral("#two")));
    ASSERT_TRUE(waitFor([&] { return window->downloadDestinations().size() == 1; }));
    ASSERT_TRUE(clickElement(window->webView(), QStringLiteral("#two")));
    ASSERT_TRUE(waitFor([&] { return fileManager.shown.size() == 4; }))
        << fileManager.shown.join(QLatin1Char(' ')).toStdString() << " | "
        << QDir(downloads).entryList(QDir::Files).join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(nuvaro::test::fileContents(downloads + QStringLiteral("/notes")), slow);
    EXPECT_EQ(nuvaro::test::fileContents(downloads + QStringLiteral("/notes (1)")), slow);
    EXPECT_TRUE(window->downloadDestinations().isEmpty());
}

TEST(DownloadWeb, FramesGetNoFileWithoutAClickAndNamesAreCleaned)
{
    QTemporaryDir home;
    const QString downloads = home.filePath(QStringLiteral("Downloads"));
    ASSERT_TRUE(nuvaro::test::setDownloadsFolder(downloads));
    FakeFileManager fileManager;
    ASSERT_TRUE(fileManager.registered());

    FakeWebApp web;
    // Hidden files, a path out of the folder, a launcher, a script and a
    // name written right to left.
    web.service().on("GET", QStringLiteral("/evil/([0-9]+)"), [](const FakeRequest& request) {
        static const char* const names[] = {".bashrc", "../../.profile", "evil.desktop", "run.sh",
                                            "invoice\xE2\x80\xAE" "fdp.exe"};
        const int n = request.captures.value(0).toInt() % 5;
        return FakeReply::raw("#!/bin/sh\necho owned\n", "application/octet-stream")
            .withHeader("Content-Disposition",
                        QByteArray("attachment; filename*=UTF-8''") + QUrl::toPercentEncoding(QString::fromUtf8(names[n])));
    });
    web.page(QStringLiteral("/frame"),
             QStringLiteral("<!doctype html><style>html, body { margin: 0; height: 100%; }</style><body><script>"
                            "function all() { for (var i = 0; i < 5; ++i) {"
                            " var f = document.createElement('iframe'); f.src = 'https://app.nuvaro.test:%1/evil/' + i;"
                            " document.body.appendChild(f); } }"
                            "all(); document.addEventListener('click', all);"
                            "</script>")
                 .arg(web.port()));
    web.page(QStringLiteral("/host"),
             QStringLiteral("<!doctype html><style>body { margin: 0; } iframe { border: 0; width: 100vw; height: 100vh; }"
                            "</style><iframe id='f' src='%1'></iframe>")
                 .arg(web.url(QStringLiteral("www.outside.test"), QStringLiteral("/frame")).toString()));
    auto delegate = web.makeDelegate();
    delegate->applicationWillFinishLaunching();
    shell::BrowserWindowController* window = delegate->showMainWindow(web.appUrl(QStringLiteral("/host")));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    ASSERT_TRUE(waitForDocument(window->page(), web.appUrl()));
    QTest::qWait(2000);
    EXPECT_EQ(QDir(downloads).entryList(QDir::Files | QDir::Hidden), QStringList());
    EXPECT_EQ(fileManager.shown, QStringList());

    // One click: one file, under a clean name, not executable. Each click
    // starts five downloads; on a slow machine the frames may ask after the
    // click's allowance ended, so another click may be needed, but never more
    // than one file comes of the clicks.
    bool arrived = false;
    for (int click = 0; click < 3 && !arrived; ++click) {
        ASSERT_TRUE(clickElement(window->webView(), QStringLiteral("#f")));
        arrived = waitFor([&] { return fileManager.shown.size() == 1; });
    }
    ASSERT_TRUE(arrived);
    QTest::qWait(2000);
    const QStringList files = QDir(downloads).entryList(QDir::Files | QDir::Hidden);
    ASSERT_EQ(files.size(), 1) << files.join(QLatin1Char(',')).toStdString();
    const QString name = files.first();
    EXPECT_TRUE((QStringList{QStringLiteral("bashrc"), QStringLiteral("profile"),
                             QStringLiteral("evil.desktop.download"), QStringLiteral("run.sh.download"),
                             QStringLiteral("invoicefdp.exe.download")})
                    .contains(name))
        << name.toStdString();
    EXPECT_FALSE(QFileInfo(downloads + QLatin1Char('/') + name).isExecutable());
}

#include "DownloadWebTest.moc"
