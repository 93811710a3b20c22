/*
 * Runs a real overlay controller against fake docked cards and records what passes between them.
 * DockTest installs its two clocks, then builds the controller with a card maker that returns
 * FakeDockedCard and keeps a shared pointer to each in `made`, so a test can still inspect a card
 * after the controller has let go of it. A test opens a document, lets held loads go on with
 * finishLoads(), and raises selections and chip actions through the callbacks the controller gave
 * the card. Messages for the assistant land in `published`, but only once wireKova() has been
 * called.
 */
#pragma once

// The overlay on Qt's offscreen platform over a desktop of one 1440 × 900
// screen, its docked cards stand-ins that the test drives, its waits on a
// clock the test releases and its uptime on a manual host clock.

#include "spatial/overlay/SpatialOverlayController.h"

#include "overlays/HUDPanel.h"
#include "platform/media/HostClock.h"
#include "spatial/overlay/SpatialCommandBar.h"
#include "spatial/overlay/SpatialOverlayViews.h"
#include "spatial/overlay/OffscreenDesktop.h"
#include "support/HeldClock.h"
#include "support/LogCapture.h"

#include <QCoroFuture>
#include <QJsonArray>
#include <QJsonObject>
#include <QPromise>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace nuvaro::spatial::test {

using namespace std::chrono_literals;

inline const QString kDocA = QStringLiteral("7c9e6679-7425-40de-944b-e07fc1f90ae7");
inline const QString kDocB = QStringLiteral("16fd2706-8baf-433b-82eb-8c7fada847da");

// A docked card the test drives: its loads wait for the test when `holdLoads`
// is set, its selection and marks are plain fields, and it records what
// the overlay asked of it.
class FakeDockedCard final : public SpatialDockedCard {
public:
    FakeDockedCard(QString docId, QString source, const QRect& frame)
        : m_docId(std::move(docId)), m_source(std::move(source)), m_widget(new QWidget)
    {
        m_widget->setGeometry(frame);
    }

    QWidget* widget() const override { return m_widget; }
    QString docId() const override { return m_docId; }
    QString source() const override { return m_source; }
    const std::optional<SpatialDocView>& view() const override { return loaded; }
    const std::optional<QJsonObject>& selectionPayload() const override { return payload; }
    bool hasSelection() const override { return selected; }
    void setCallbacks(Callbacks c) override { callbacks = std::move(c); }

    // Counts the load before it waits, so a held load already shows in `loads`. The teardown flag
    // and the error are read after the wait, so a test can still change the outcome while the load
    // is held.
    QCoro::Task<std::optional<SpatialDocLoadError>> load() override
    {
        ++loads;
        if (holdLoads) {
            // Shared between the list and this coroutine, so the promise lives on when
            // finishLoads() drops its copies.
            auto gate = std::make_shared<QPromise<void>>();
            gate->start();
            gates.push_back(gate);
            const QFuture<void> opened = gate->future();
            co_await opened;
        }
        if (tornDown)
            co_return SpatialDocLoadError::Failed;
        // A failed load leaves `loaded` as it was, so a view from an earlier load remains.
        if (!loadError) {
            SpatialDocView view;
            view.name = QStringLiteral("Lease");
            view.rev = rev;
            loaded = view;
        }
        const std::optional<SpatialDocLoadError> error = loadError;
        co_return error;
    }
    // Succeeds whatever the effect asks for, with one exact match at index 0. An error in a
    // highlight's answer must therefore come from elsewhere, such as load().
    QCoro::Task<SpatialDocResult> highlight(SpatialDocEffect effect) override
    {
        highlights = true;
        SpatialDocResult marked;
        marked.effectId = effect.effectId;
        marked.doc = effect.doc;
        marked.found = {{0, QStringLiteral("exact")}};
        marked.loadedRev = rev;
        co_return marked;
    }
    bool hasHighlights() const override { return highlights; }
    // The two spellings let a test tell whether the overlay asked for a notification.
    void clearHighlights(bool notify) override
    {
        highlights = false;
        calls.push_back(notify ? "clearHighlights(notify)" : "clearHighlights");
    }
    void stepHighlight(int step) override { calls.push_back(step > 0 ? "stepHighlight(+1)" : "stepHighlight(-1)"); }
    void clearSelection() override
    {
        selected = false;
        calls.push_back("clearSelection");
    }
    bool isFindOpen() const override { return findOpen; }
    void openFind() override
    {
        findOpen = true;
        calls.push_back("openFind");
    }
    void closeFind() override
    {
        findOpen = false;
        calls.push_back("closeFind");
    }
    void findNext(bool backward) override { calls.push_back(backward ? "findNext(backward)" : "findNext"); }
    void zoom(int step) override { calls.push_back("zoom(" + std::to_string(step) + ")"); }
    // Walks up from the object itself through its parents; a null object holds no focus.
    bool holdsFocus(const QObject* object) const override
    {
        for (const QObject* o = object; o; o = o->parent()) {
            if (o == m_widget)
                return true;
        }
        return false;
    }
    bool scrollKey(const QKeyEvent&) override { return scrolls; }
    void focusBody() override { m_widget->setFocus(); }
    // Sets the flag and nothing more. A test may set it back to let a held load succeed after the
    // card was closed.
    void tearDown() override { tornDown = true; }

    // Lets every held load go on.
    void finishLoads()
    {
        // The list is emptied before any load resumes, so a gate added by a load that starts
        // meanwhile goes into the new list and waits for the next call.
        const auto open = std::move(gates);
        gates.clear();
        for (const auto& gate : open)
            gate->finish();
        // A resumed load can queue further work, such as an effect waiting behind it, which one
        // pass over the events might leave undone.
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }
    // A new selection payload, told to the overlay as the card does.
    void select(const QJsonObject& passage)
    {
        payload = passage;
        // Only a passage counts as a selection. A payload for the whole contract is still reported
        // to the overlay, but hasSelection() is then false.
        selected = passage.value(QStringLiteral("kind")) == QStringLiteral("contract_passage");
        if (callbacks.onSelectionChange)
            callbacks.onSelectionChange();
    }

    Callbacks callbacks;
    bool holdLoads = false;
    std::optional<SpatialDocLoadError> loadError;
    QString rev = QStringLiteral("00112233445566778899aabbccddeeff");
    std::optional<SpatialDocView> loaded;
    std::optional<QJsonObject> payload;
    bool selected = false;
    bool highlights = false;
    bool findOpen = false;
    bool scrolls = false;
    bool tornDown = false;
    int loads = 0;
    std::vector<std::string> calls;
    std::vector<std::shared_ptr<QPromise<void>>> gates;

private:
    const QString m_docId;
    const QString m_source;
    // Not deleted by this card. If the widget is destroyed elsewhere the pointer turns null
    // instead of dangling, which matters because `made` keeps cards beyond their time on the
    // stage.
    QPointer<QWidget> m_widget;
};

inline QJsonObject contract(const QString& id = kDocA)
{
    return QJsonObject{{"kind", "contract"}, {"doc", id}, {"name", "Lease"}};
}
inline QJsonObject passage(const QString& quote, const QString& id = kDocA)
{
    return QJsonObject{{"kind", "contract_passage"}, {"doc", id}, {"quote", quote}};
}

class DockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The clocks come before the controller, so nothing it does while being built can meet the
        // real ones.
        platform::Clock::setCurrent(&clock);
        platform::media::HostClock::setCurrent(&uptime);
        controller = std::make_unique<SpatialOverlayController>(nullptr, [this](QUrl url) { opened.push_back(url); },
                                                                nuvaro::test::offscreenDesktop(QSizeF(1440, 900)));
        controller->setDocuments(std::make_shared<SpatialDocumentLoader>(
            [] { return noToken(); }, QUrl(QStringLiteral("https://127.0.0.1:9/"))));
        controller->setDockedCardMaker([this](const QString& id, const QString& source,
                                              std::shared_ptr<const SpatialDocumentLoader>, const QRect& frame) {
            auto card = std::make_shared<FakeDockedCard>(id, source, frame);
            // Copied when the card is made: changing the fixture's holdLoads later affects cards
            // made after that, not those already docked.
            card->holdLoads = holdLoads;
            made.push_back(card);
            return card;
        });
    }
    void TearDown() override
    {
        // The controller goes first, while the clocks it uses are still installed.
        controller.reset();
        platform::media::HostClock::setCurrent(nullptr);
        platform::Clock::setCurrent(nullptr);
    }

    // The assistant link: every message published is recorded and answered
    // with `publishes`.
    void wireKova()
    {
        KovaLink link;
        link.publish = [this](QVariantMap message) { return record(this, std::move(message)); };
        link.status = [] { return assistant::KovaStatus{}; };
        controller->setKova(link);
    }
    // A static coroutine that takes the fixture as a parameter: parameters are copied into the
    // coroutine's frame, whereas a lambda's captures stay in the lambda object and may be gone
    // when the coroutine resumes.
    static QCoro::Task<bool> record(DockTest* test, QVariantMap message)
    {
        // Recorded before the answer is given, so a publish that is to fail appears in `published`
        // as well.
        test->published.push_back(QJsonObject::fromVariantMap(message));
        co_return test->publishes;
    }
    static QCoro::Task<std::optional<QString>> noToken() { co_return std::nullopt; }

    // Opens a document without waiting for its load; the task stays here.
    void open(const QString& id, const QString& source = QStringLiteral("submission"))
    {
        // Kept so that a test can ask later whether the load has finished and what it answered.
        pending.push_back(controller->openDocument(id, source));
        QCoreApplication::processEvents();
    }
    // The messages of `type`, in order.
    std::vector<QJsonObject> messages(const QString& type) const
    {
        std::vector<QJsonObject> found;
        for (const QJsonObject& m : published) {
            if (m.value(QStringLiteral("type")).toString() == type)
                found.push_back(m);
        }
        return found;
    }
    // Null when nothing is docked.
    FakeDockedCard* docked() const { return dynamic_cast<FakeDockedCard*>(controller->docked()); }

    nuvaro::test::HeldClock clock;
    platform::media::ManualHostClock uptime;
    std::unique_ptr<SpatialOverlayController> controller;
    std::vector<std::shared_ptr<FakeDockedCard>> made;
    std::vector<QCoro::Task<std::optional<SpatialDocLoadError>>> pending;
    std::vector<QJsonObject> published;
    std::vector<QUrl> opened;
    bool publishes = true;
    bool holdLoads = false;
};

} // namespace nuvaro::spatial::test
