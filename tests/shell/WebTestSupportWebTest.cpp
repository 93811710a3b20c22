// The web test helpers themselves, under the timing a loaded machine gives.
#include "WebTestSupport.h"

#include <QSignalSpy>
#include <QWebEnginePage>
#include <gtest/gtest.h>

#include <cstring>

using namespace nuvaro::test;

namespace {

constexpr unsigned char kCanary = 0xA5;

// Runs a script on the stack where an abandoned runScript() kept its locals,
// with that stack filled with canaries, until the abandoned answer has come;
// true when it wrote nothing there.
[[gnu::noinline]] bool stackSurvivesLateAnswer(QWebEnginePage* page)
{
    volatile unsigned char canaries[16384];
    std::memset(const_cast<unsigned char*>(canaries), kCanary, sizeof canaries);
    // Answers come in order: this one follows the late one.
    const bool answered = runScript(page, QStringLiteral("'after'")) == QStringLiteral("after");
    for (const volatile unsigned char& canary : canaries) {
        if (canary != kCanary)
            return false;
    }
    return answered;
}

} // namespace

TEST(WebTestSupport, AnAnswerAfterTheWaitWritesNowhere)
{
    QWebEnginePage page;
    QSignalSpy loaded(&page, &QWebEnginePage::loadFinished);
    page.setHtml(QStringLiteral("<!doctype html><title>t</title>"));
    ASSERT_TRUE(loaded.wait(15000));

    // The renderer is busy for longer than the wait: runScript gives up, and
    // its answer comes later.
    const QVariant abandoned = runScript(
        &page, QStringLiteral("var end = Date.now() + 1500; while (Date.now() < end) {} 'late'"), 0,
        std::chrono::milliseconds(100));
    EXPECT_FALSE(abandoned.isValid());
    EXPECT_TRUE(stackSurvivesLateAnswer(&page));
}
