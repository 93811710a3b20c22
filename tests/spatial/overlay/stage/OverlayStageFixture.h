/*
 * Gives stage tests a controller whose asynchronous partners answer only on command. A request
 * suspends on a promise, its gate, beside a shared slot for the result; the test fills the slot,
 * finishes the gate and settles the clock, so the resumed coroutine and what depends on it run
 * before the next expectation. The slot has to be filled first, because the coroutine reads it on
 * resuming. The fixture installs its clock and scheduler before it builds the controller and
 * removes them after destroying it. SetUp connects only the data source; a test hands over the
 * assistant link or a document itself.
 */
#pragma once

// An overlay controller offscreen on a 1920 × 1080 screen (usable area
// (24, 148, 1872, 896) without a document, its middle at (960, 596)), with
// a scripted assistant link and data source and a docked document stand-in.

#include "spatial/overlay/SpatialOverlayController.h"

#include "platform/ManualScheduler.h"
#include "spatial/data/SpatialDataSource.h"
#include "spatial/items/SpatialCardView.h"
#include "spatial/overlay/OffscreenDesktop.h"
#include "spatial/overlay/SpatialDockedCard.h"
#include "support/LogCapture.h"
#include "support/SteppedClock.h"

#include <QCoroFuture>
#include <QLineEdit>
#include <QPromise>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace nuvaro::test {

using spatial::SpatialCardView;
using spatial::SpatialItem;
using spatial::SpatialKind;
using spatial::SpatialOverlayController;

// The data layer: every request waits until the test answers it.
class ScriptedData final : public spatial::SpatialDataSource {
public:
    using Answer = spatial::SpatialResult<QList<SpatialItem>>;
    // Copies of a Call share one gate and one slot, so what the test writes through `calls`
    // reaches the copy held by the waiting coroutine, even after the vector has reallocated.
    struct Call {
        QString request;
        std::shared_ptr<QPromise<void>> gate;
        std::shared_ptr<Answer> answer;
    };

    // The cancel token is ignored: a cancelled request still waits for its answer, which lets a
    // test deliver one late.
    QCoro::Task<Answer> resolve(QString request, platform::CancelToken) override
    {
        Call call{request, std::make_shared<QPromise<void>>(), std::make_shared<Answer>()};
        call.gate->start();
        // Recorded before the wait, so the request can be inspected and answered while it is
        // pending.
        calls.push_back(call);
        const QFuture<void> answered = call.gate->future();
        co_await answered;
        const Answer answer = *call.answer;
        co_return answer;
    }
    using Outcome = spatial::SpatialResult<std::optional<SpatialItem>>;
    struct Perform {
        spatial::SpatialAction action;
        std::optional<SpatialItem> source;
        std::shared_ptr<QPromise<void>> gate;
        std::shared_ptr<Outcome> outcome;
    };

    // Every card action waits, too, until the test answers it.
    QCoro::Task<Outcome> perform(spatial::SpatialAction action, std::optional<SpatialItem> source,
                                 platform::CancelToken) override
    {
        Perform call{std::move(action), std::move(source), std::make_shared<QPromise<void>>(),
                     std::make_shared<Outcome>()};
        call.gate->start();
        performs.push_back(call);
        const QFuture<void> answered = call.gate->future();
        co_await answered;
        const Outcome outcome = *call.outcome;
        co_return outcome;
    }
    // `index` counts card actions in `performs`, apart from the requests in `calls`. An index that
    // was not reached throws from at().
    void answerPerform(std::size_t index, Outcome outcome)
    {
        *performs.at(index).outcome = std::move(outcome);
        performs.at(index).gate->finish();
        SteppedClock::settle();
    }
    // Answers call `index` and lets what follows run.
    void answer(std::size_t index, Answer answer)
    {
        *calls.at(index).answer = std::move(answer);
        calls.at(index).gate->finish();
        SteppedClock::settle();
    }

    std::vector<Call> calls;
    std::vector<Perform> performs;
};

// The assistant: sends wait until the test answers them; the status is the
// test's to set.
class ScriptedKova {
public:
    struct Send {
        QString text;
        std::optional<QVariantMap> selection;
        std::shared_ptr<QPromise<void>> gate;
        std::shared_ptr<bool> ok;
    };

    // Read each time the link asks, so a change made in mid-test shows at the next query.
    assistant::KovaStatus status = assistant::KovaStatus::ready;
    std::vector<Send> sends;
    std::vector<std::pair<assistant::KovaConfirmation, bool>> answers;
    int stops = 0;

    // The callbacks capture `this`, so this object has to outlive whatever holds the link.
    spatial::KovaLink link()
    {
        spatial::KovaLink link;
        link.send = [this](QString text, std::optional<QVariantMap> selection) {
            // Forwards to a static coroutine that receives `this` as a parameter. Parameters are
            // kept in the coroutine frame, while a lambda's captures live in the lambda and could
            // be gone when a suspended body resumes.
            return send(this, std::move(text), std::move(selection));
        };
        link.publish = [](QVariantMap) { return done(true); };
        link.answer = [this](assistant::KovaConfirmation confirmation, bool approve) {
            // Logged whether or not the reply is held back, so `answers` shows the decision before
            // it is delivered.
            answers.emplace_back(confirmation, approve);
            if (!holdAnswers)
                return done(true);
            auto gate = std::make_shared<QPromise<void>>();
            gate->start();
            auto ok = std::make_shared<bool>(true);
            // Only held replies are stored here. After one immediate and one held answer, the held
            // one is index 1 in `answers` but index 0 for deliverAnswer.
            heldAnswers.emplace_back(gate, ok);
            return held(gate, ok);
        };
        link.wake = [] {};
        link.stop = [this] { ++stops; };
        link.status = [this] { return status; };
        return link;
    }
    void answer(std::size_t index, bool ok)
    {
        *sends.at(index).ok = ok;
        sends.at(index).gate->finish();
        SteppedClock::settle();
    }
    // With holdAnswers, answer `index` reaches the assistant (`ok`) or not
    // only when the test says so.
    bool holdAnswers = false;
    void deliverAnswer(std::size_t index, bool ok)
    {
        *heldAnswers.at(index).second = ok;
        heldAnswers.at(index).first->finish();
        SteppedClock::settle();
    }

private:
    static QCoro::Task<bool> send(ScriptedKova* self, QString text, std::optional<QVariantMap> selection)
    {
        Send send{std::move(text), std::move(selection), std::make_shared<QPromise<void>>(), std::make_shared<bool>(true)};
        send.gate->start();
        self->sends.push_back(send);
        const QFuture<void> answered = send.gate->future();
        co_await answered;
        const bool ok = *send.ok;
        co_return ok;
    }
    static QCoro::Task<bool> done(bool value) { co_return value; }
    // Takes both pointers by value, so the frame keeps the gate and the result alive while it
    // waits.
    static QCoro::Task<bool> held(std::shared_ptr<QPromise<void>> gate, std::shared_ptr<bool> ok)
    {
        const QFuture<void> answered = gate->future();
        co_await answered;
        const bool value = *ok;
        co_return value;
    }
    std::vector<std::pair<std::shared_ptr<QPromise<void>>, std::shared_ptr<bool>>> heldAnswers;
};

// The docked document: a widget with a focusable body.
class StandInDocument final : public spatial::SpatialDockedCard {
public:
    // `card` is declared before `body` and so is initialised first, as `body` needs it for its
    // parent. Qt's parent-child ownership deletes both widgets; this class does not.
    explicit StandInDocument(QWidget* parent) : card(new QWidget(parent)), body(new QLineEdit(card)) {}

    QWidget* widget() const override { return card; }
    const std::optional<QJsonObject>& selectionPayload() const override { return payload; }
    bool hasSelection() const override { return selection; }
    const std::optional<spatial::SpatialDocView>& view() const override { return metadata; }
    bool holdsFocus(const QObject* object) const override
    {
        const auto* w = qobject_cast<const QWidget*>(object);
        // isAncestorOf is false for the widget itself, hence the separate comparison. A null
        // object or one that is not a widget fails the cast and gives false.
        return w && (w == card || card->isAncestorOf(w));
    }
    void focusBody() override
    {
        // Counts the requests, whether or not the window system grants the focus.
        ++bodyFocused;
        body->setFocus(Qt::TabFocusReason);
    }
    // What the stage does not use of a docked document.
    QString docId() const override { return {}; }
    QString source() const override { return QStringLiteral("submission"); }
    void setCallbacks(Callbacks) override {}
    QCoro::Task<std::optional<spatial::SpatialDocLoadError>> load() override { co_return std::nullopt; }
    QCoro::Task<spatial::SpatialDocResult> highlight(spatial::SpatialDocEffect effect) override
    {
        spatial::SpatialDocResult result;
        // Echoes the id so that the caller can match the result to its effect; the other fields
        // keep their defaults.
        result.effectId = effect.effectId;
        co_return result;
    }
    bool hasHighlights() const override { return false; }
    void clearHighlights(bool) override {}
    void stepHighlight(int) override {}
    void clearSelection() override { selection = false; }
    bool isFindOpen() const override { return false; }
    void openFind() override {}
    void closeFind() override {}
    void findNext(bool) override {}
    void zoom(int) override {}
    bool scrollKey(const QKeyEvent&) override { return false; }
    void tearDown() override {}

    QWidget* card;
    QLineEdit* body;
    std::optional<QJsonObject> payload;
    bool selection = false;
    std::optional<spatial::SpatialDocView> metadata;
    int bodyFocused = 0;
};

class OverlayStage : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::Clock::setCurrent(&clock);
        platform::Scheduler::setCurrent(&scheduler);
        // The clock and scheduler are already current, so the controller finds them from its
        // constructor on.
        c = std::make_unique<SpatialOverlayController>(&data, [](QUrl) {}, offscreenDesktop());
    }
    void TearDown() override
    {
        // The controller goes first, while the clock and scheduler it may still use are installed.
        c.reset();
        platform::Scheduler::setCurrent(nullptr);
        platform::Clock::setCurrent(nullptr);
    }

    // A card's frame on the stage, y up.
    QRectF frame(const SpatialCardView* card) const { return c->frameOf(card); }
    // Null when no card has the id; with duplicates, the first in cards() order.
    SpatialCardView* card(const QString& id) const
    {
        for (SpatialCardView* card : c->cards())
            if (card->item.id() == id)
                return card;
        return nullptr;
    }
    std::vector<QString> ids() const
    {
        std::vector<QString> ids;
        for (const SpatialCardView* card : c->cards())
            ids.push_back(card->item.id());
        return ids;
    }
    static SpatialItem item(const QString& id, SpatialKind kind = SpatialKind::contact)
    {
        return SpatialItem(id, kind, QStringLiteral("Card ") + id);
    }
    // filter() keeps lines that contain the text, so a fragment of a message is enough to count
    // it.
    int logged(const QString& line) const { return log.messages(QStringLiteral("app")).filter(line).size(); }

    SteppedClock clock;
    platform::ManualScheduler scheduler;
    LogCapture log;
    ScriptedData data;
    ScriptedKova kova;
    // Declared last and therefore destroyed first, before the data source it points to, even if
    // TearDown did not reset it.
    std::unique_ptr<SpatialOverlayController> c;
};

} // namespace nuvaro::test
