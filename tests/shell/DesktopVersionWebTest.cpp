// The application as started from the desktop: the version the service sees.
#include "support/FakeService.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

using namespace nuvaro::test;

TEST(DesktopVersion, TheServiceSeesTheBuildsVersionInTheUserAgent)
{
    FakeService service;
    service.on("GET", QStringLiteral("/"), [](const FakeRequest&) {
        return FakeReply::raw("<!doctype html><title>Nuvaro Web</title>", "text/html; charset=utf-8");
    });
    QProcess app;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The child process inherits this environment, so its first page comes from the fake service
    // instead of the real web app.
    environment.insert(QStringLiteral("NUVARO_WEB_APP_URL"), service.baseUrl().toString());
    app.setProcessEnvironment(environment);
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app.start(QStringLiteral(NUVARO_DESKTOP_PATH), {});
    ASSERT_TRUE(app.waitForStarted());
    // The result is kept and asserted only after the kill, so a timeout also ends the process
    // before the test returns.
    const bool loaded = service.waitForRequests(1, std::chrono::seconds(60));
    app.kill();
    app.waitForFinished();
    ASSERT_TRUE(loaded);
    // With no request to "/", value(0) gives a default-constructed one and the check below fails
    // instead of reading past the list.
    const QByteArray agent = service.requestsTo(QStringLiteral("/")).value(0).header("User-Agent");
    EXPECT_TRUE(agent.endsWith(" NuvaroDesktopMac/" NUVARO_VERSION)) << agent.toStdString();
}
