/*
 * Builds a throwaway desktop in a temporary folder and runs a DockApps manager inside it, so tests
 * can send operations and look at the replies, alerts, sheets and launches that follow. The
 * constructor sets the environment variables first, then makes the bus connection, the defaults
 * and the host bundle, and last the manager, which is built from them. send() hands a request
 * over, ask() also waits for its reply, and choose() answers the message box that sheet() finds
 * under the window. remake() swaps only the manager, so whatever it left in the folders, the bus
 * and the defaults is there for the next one.
 */
#include "ManagerWorld.h"

#include "dockapps/DockAppsPaths.h"
#include "platform/desktop/DesktopFavourites.h"
#include "support/TestEnvironment.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

namespace nuvaro::test {

ManagerWorld::ManagerWorld() : busDaemon_(true)
{
    isolateUserFolders(dir_.filePath(QStringLiteral("home")));
    qputenv("NUVARO_WEB_APP_URL", "https://app.nuvaro.test/");
    qputenv("DBUS_SESSION_BUS_ADDRESS", busDaemon_.address().toUtf8());
    // launchReports() reads this same path, so the two must change together.
    qputenv("NUVARO_TEST_PROBE_LAUNCHED", QFile::encodeName(dir_.filePath(QStringLiteral("launched.txt"))));

    // GNOME Shell's favourites, compiled for this test alone.
    const QString schemas = dir_.filePath(QStringLiteral("schemas"));
    QDir().mkpath(schemas);
    writeFile(schemas + QStringLiteral("/org.gnome.shell.gschema.xml"), R"(<schemalist>
  <schema id="org.gnome.shell" path="/org/gnome/shell/">
    <key name="favorite-apps" type="as"><default>[]</default></key>
  </schema>
</schemalist>
)");
    // EXPECT rather than ASSERT, because a fatal assertion returns from its function and gtest
    // does not allow that in a constructor. A tool that cannot be started gives a negative code,
    // so that fails here too.
    EXPECT_EQ(QProcess::execute(QStringLiteral("glib-compile-schemas"), {schemas}), 0);
    // GIO reads this when it builds its default schema source, so it must be set before the first
    // settings lookup.
    qputenv("GSETTINGS_SCHEMA_DIR", QFile::encodeName(schemas));
    qputenv("GSETTINGS_BACKEND", "memory");

    bus_ = std::make_unique<QDBusConnection>(
        QDBusConnection::connectToBus(busDaemon_.address(), QStringLiteral("manager-world")));
    defaults_ = std::make_unique<platform::Defaults>(dir_.filePath(QStringLiteral("defaults.json")));

    hostPath_ = dir_.filePath(QStringLiteral("Host/Nuvaro Desktop.app"));
    QDir().mkpath(hostPath_ + QStringLiteral("/Contents/MacOS"));
    QDir().mkpath(hostPath_ + QStringLiteral("/Contents/PlugIns"));
    writeFile(hostPath_ + QStringLiteral("/Contents/Info.json"),
              R"({"CFBundleIdentifier": "com.corby.works.nuvarodesktop", "CFBundleShortVersionString": "1.4.0",
                  "CFBundleExecutable": "nuvaro-desktop", "CFBundleName": "Nuvaro Desktop"})");
    writeFile(hostPath_ + QStringLiteral("/Contents/PlugIns/nuvaro-drive"), "drive");
    // The file name matches CFBundleExecutable in Info.json above.
    QFile::copy(toolPath(QStringLiteral("nuvaro-test-probe")), hostPath_ + QStringLiteral("/Contents/MacOS/nuvaro-desktop"));

    window_.resize(640, 480);
    window_.show();
    // Last, because environment() dereferences bus_ and defaults_ and reads hostPath_.
    remake(environment());
}

ManagerWorld::~ManagerWorld()
{
    // Sheets go before the manager they answer.
    apps_.reset();
}

// Gives a fresh value on each call, so a test can change a field and pass the result to remake().
// The defaults are lent as a raw pointer and stay owned by this object.
dockapps::DockApps::Environment ManagerWorld::environment()
{
    dockapps::DockApps::Environment environment;
    environment.hostAppPath = hostPath_;
    environment.hostBundleId = QStringLiteral("com.corby.works.nuvarodesktop");
    environment.defaults = defaults_.get();
    environment.bus = *bus_;
    environment.desktop.bus = *bus_;
    // Returns at once, so pauses taken through this hook cost the test no time.
    environment.quitSleep = [](std::chrono::milliseconds) {};
    return environment;
}

void ManagerWorld::remake(dockapps::DockApps::Environment environment)
{
    // Assigning alone would build the new manager while the old one still lived; this ends the old
    // one first.
    apps_.reset();
    apps_ = std::make_unique<dockapps::DockApps>(std::move(environment));
    // These hooks belong to the manager object, so each new one needs them again. The recorded
    // alerts are kept across a remake.
    apps_->hostLocationCheck = [] { return true; };
    apps_->presentAlert = [this](const QString& title, const QString& message) { alerts.append({title, message}); };
    apps_->mainWindow = [this]() -> QWidget* { return &window_; };
}

void ManagerWorld::send(const QString& op, QJsonObject body, std::optional<QJsonObject>* into)
{
    // insert() replaces an existing value, so a "v" or "op" in the caller's body does not survive.
    body.insert(QStringLiteral("v"), 1);
    body.insert(QStringLiteral("op"), op);
    apps_->handle(op, body, [into](const QJsonObject& reply) {
        // `into` must be empty when the request is sent, since a value already there counts as a
        // second reply.
        EXPECT_FALSE(into->has_value()) << "a second reply";
        *into = reply;
    });
}

std::optional<QJsonObject> ManagerWorld::ask(const QString& op, QJsonObject body)
{
    auto reply = std::make_shared<std::optional<QJsonObject>>();
    send(op, std::move(body), reply.get());
    (void)QTest::qWaitFor([&] { return reply->has_value(); }, 20000);
    // An empty optional means the wait ran out, which is why the result of qWaitFor is not needed.
    return *reply;
}

QJsonObject ManagerWorld::pinBody(const QString& key, const QString& label, const QString& startPath,
                                  const std::optional<QString>& iconPng)
{
    QJsonObject body{{QStringLiteral("key"), key}, {QStringLiteral("label"), label},
                     {QStringLiteral("startPath"), startPath}};
    // Without an icon the key is left out altogether, not sent as null.
    if (iconPng)
        body.insert(QStringLiteral("iconPng"), *iconPng);
    return body;
}

QString ManagerWorld::iconPng(int side, Qt::GlobalColor color)
{
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QString::fromLatin1(bytes.toBase64());
}

QMessageBox* ManagerWorld::sheet()
{
    const QList<QMessageBox*> boxes = window_.findChildren<QMessageBox*>();
    // A box that was closed may still be a child of the window, so only a visible one counts.
    for (QMessageBox* box : boxes) {
        if (box->isVisible())
            return box;
    }
    return nullptr;
}

bool ManagerWorld::choose(const QString& text)
{
    QMessageBox* box = sheet();
    if (!box)
        return false;
    for (QAbstractButton* button : box->buttons()) {
        // The whole text must match, including any "&" that marks a shortcut.
        if (button->text() == text) {
            button->click();
            return true;
        }
    }
    return false;
}

QStringList ManagerWorld::launchReports() const
{
    // The file ends its lines with a newline, so a plain split would add an empty last entry:
    // "a\n" would count as two.
    return QString::fromUtf8(fileContents(dir_.filePath(QStringLiteral("launched.txt"))))
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

bool ManagerWorld::waitForLaunches(int count)
{
    // `count` is the total in the file, earlier launches included, not the number of new ones.
    return QTest::qWaitFor([&] { return launchReports().size() >= count; }, 15000);
}

QStringList ManagerWorld::favourites() const
{
    // Favourites that cannot be read look the same as an empty list here.
    return platform::DesktopFavourites::gnomeFavourites().value_or(QStringList{});
}

dockapps::DockAppEntry ManagerWorld::entry(const QString& key)
{
    dockapps::DockAppEntry e;
    e.key = key;
    e.label = key;
    e.fileName = key + QStringLiteral(".app");
    e.startUrl = QStringLiteral("https://app.nuvaro.test/") + key + QStringLiteral("?standalone=1");
    e.hostVersion = QStringLiteral("1.4.0");
    return e;
}

void ManagerWorld::writeIn(const QString& path, const QByteArray& bytes)
{
    // A failed ASSERT leaves only this function; the calling test goes on with the failure
    // recorded.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    ASSERT_TRUE(writeFile(path, bytes));
}

QString ManagerWorld::bundlePath(const QString& fileName) const
{
    return dockapps::paths::folder() + QLatin1Char('/') + fileName;
}

} // namespace nuvaro::test
