// The large-transfer gate: first come, first served, cancellable waits.
#include "drive/UploadGate.h"

#include "support/LogCapture.h"

#include <QCoroSignal>
#include <QCoroTask>
#include <QObject>
#include <gtest/gtest.h>

using nuvaro::drive::DriveError;
using nuvaro::drive::DriveResult;
using nuvaro::drive::UploadGate;
using nuvaro::platform::CancelToken;
using nuvaro::platform::SystemLog;

namespace {

// A transfer that runs until the test lets it end.
class Transfer : public QObject {
    Q_OBJECT
public:
    explicit Transfer(QString name) : name(std::move(name)) {}

    QString name;
    bool started = false;
    bool finished = false;
    // Stays empty until gate.run() has come back to run(), so a test may dereference it only once
    // the transfer has finished.
    std::optional<DriveResult<int>> result;
    // Runs as soon as the gate has been released by this transfer.
    std::function<void()> afterRelease;

    // Reaches only a body that is already waiting for the signal. Tests call settle() between the
    // start of a transfer and its end(), or the emission would be lost and the turn never given
    // back.
    void end() { Q_EMIT ended(); }

    // Starts passing the gate; the result lands in `result`.
    void start(UploadGate& gate, CancelToken cancel = {}, bool fail = false)
    {
        // The returned task is dropped. A QCoro task runs at once up to its first suspension and
        // carries on by itself afterwards, so a call that the gate refuses immediately has
        // finished when start() returns. The coroutine keeps using `this` and `gate`, so both must
        // outlive it; that is why each test ends its remaining transfers before returning.
        run(gate, cancel, fail);
    }

Q_SIGNALS:
    void ended();

private:
    QCoro::Task<> run(UploadGate& gate, CancelToken cancel, bool fail)
    {
        // A named std::function, not a closure converted inside the co_await
        // expression: GCC 12 destroys such temporaries twice.
        const std::function<QCoro::Task<DriveResult<int>>()> body = [this, fail]() -> QCoro::Task<DriveResult<int>> {
            started = true;
            auto ended = qCoro(this, &Transfer::ended);
            co_await ended;
            if (fail)
                co_return DriveError::server(QStringLiteral("boom"));
            co_return 7;
        };
        // `body` lives in this coroutine's frame, which stays suspended until the gate returns, so
        // the captures that the inner coroutine reads remain valid throughout.
        result = co_await gate.run<int>(name, cancel, body);
        if (afterRelease)
            afterRelease();
        finished = true;
    }
};

// Runs several rounds because resuming one coroutine can post the event that resumes the next.
void settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// Builds the log line expected from the gate, with the transfer's name in hashed form. The
// two-argument arg() replaces both places in one pass, so a percent sign in either text is not
// taken for a placeholder.
QString line(const char* what, const QString& name) { return QStringLiteral("gate: %1 %2").arg(SystemLog::privateHash(name), QLatin1String(what)); }

} // namespace

TEST(UploadGate, PassesCallersOneAtATimeInArrivalOrderWithoutBarging)
{
    nuvaro::test::LogCapture logs;
    UploadGate gate;
    Transfer a(QStringLiteral("a.mov")), b(QStringLiteral("b.mov")), c(QStringLiteral("c.mov")), d(QStringLiteral("d.mov"));
    a.start(gate);
    b.start(gate);
    c.start(gate);
    settle();
    EXPECT_TRUE(a.started);
    EXPECT_FALSE(b.started);
    // Counts the waiters only: B and C, not A, which holds the gate.
    EXPECT_EQ(gate.queued(), 2);

    // A caller arriving during the hand-over to B queues behind B.
    a.afterRelease = [&] { d.start(gate); };
    a.end();
    settle();
    EXPECT_TRUE(a.finished);
    EXPECT_TRUE(b.started);
    EXPECT_FALSE(c.started);
    EXPECT_FALSE(d.started);

    b.end();
    settle();
    EXPECT_TRUE(c.started);
    EXPECT_FALSE(d.started);
    c.end();
    settle();
    d.end();
    settle();
    EXPECT_TRUE(d.finished);
    EXPECT_EQ(d.result->value(), 7);
    EXPECT_FALSE(gate.isHeld());

    // "waits (2 queued)" appears twice. C is second behind B at first; when D arrives, B has
    // already been taken out of the line, so C and D make two again. D's line precedes B's start,
    // which shows that D came in during the hand-over and still did not overtake.
    const QStringList expected{line("starts", a.name), line("waits (1 queued)", b.name), line("waits (2 queued)", c.name),
                               line("done", a.name),   line("waits (2 queued)", d.name), line("starts", b.name),
                               line("done", b.name),   line("starts", c.name),           line("done", c.name),
                               line("starts", d.name), line("done", d.name)};
    EXPECT_EQ(logs.messages(QStringLiteral("upload")).join(QLatin1Char('\n')).toStdString(),
              expected.join(QLatin1Char('\n')).toStdString());
}

TEST(UploadGate, CancelledCallersLeaveTheLineAndHoldersKeepTheGate)
{
    nuvaro::test::LogCapture logs;
    UploadGate gate;
    Transfer a(QStringLiteral("a")), b(QStringLiteral("b")), c(QStringLiteral("c")), early(QStringLiteral("early"));

    // Already cancelled: fails at once, logs nothing, changes nothing.
    CancelToken gone;
    gone.cancel();
    early.start(gate, gone);
    // There is no settle() before these checks on purpose: the refusal has to happen inside
    // start().
    EXPECT_TRUE(early.finished);
    EXPECT_EQ(early.result->error(), DriveError::cancelled());
    EXPECT_TRUE(logs.messages(QStringLiteral("upload")).isEmpty());

    // Tokens are passed by value, so a copy shares its state with the original: cancelling
    // `waiter` here reaches the copy B is waiting with.
    CancelToken holder, waiter;
    a.start(gate, holder);
    b.start(gate, waiter);
    c.start(gate);
    settle();
    waiter.cancel();
    settle();
    EXPECT_TRUE(b.finished);
    EXPECT_FALSE(b.started);
    EXPECT_EQ(b.result->error(), DriveError::cancelled());
    // B has left the line without waiting for A to end; only C remains.
    EXPECT_EQ(gate.queued(), 1);

    // The holder's token firing does not take the gate away from it.
    holder.cancel();
    settle();
    EXPECT_FALSE(c.started);
    a.end();
    settle();
    EXPECT_TRUE(c.started);
    EXPECT_FALSE(logs.messages(QStringLiteral("upload")).contains(line("starts", b.name)));
    EXPECT_FALSE(logs.messages(QStringLiteral("upload")).contains(line("done", b.name)));
    c.end();
    settle();
}

TEST(UploadGate, AFailingTransferReleasesTheGateAndKeepsItsError)
{
    UploadGate gate;
    Transfer a(QStringLiteral("a")), b(QStringLiteral("b"));
    a.start(gate, {}, true);
    b.start(gate);
    settle();
    a.end();
    settle();
    EXPECT_EQ(a.result->error(), DriveError::server(QStringLiteral("boom")));
    EXPECT_TRUE(b.started);
    b.end();
    settle();
}

TEST(UploadGate, AWaiterCancelledJustAfterTheHandOverStillHoldsTheGate)
{
    UploadGate gate;
    Transfer a(QStringLiteral("a")), b(QStringLiteral("b")), c(QStringLiteral("c"));
    CancelToken bToken;
    a.start(gate);
    b.start(gate, bToken);
    c.start(gate);
    settle();
    // No settle() may come between these two calls. It would let B resume first, and the
    // cancellation would then merely hit a running holder, which another test covers.
    a.end();      // hands the gate to B (its resumption is posted)
    bToken.cancel(); // the cancellation arrives after the hand-over
    settle();
    EXPECT_TRUE(b.started);
    EXPECT_FALSE(c.started);
    b.end();
    settle();
    EXPECT_TRUE(b.finished);
    EXPECT_EQ(b.result->value(), 7);
    EXPECT_TRUE(c.started);
    c.end();
    settle();
}

TEST(UploadGate, SeveralTurnsPassThatManyCallersAtOnceAndLogNothingUnlessAsked)
{
    nuvaro::test::LogCapture logs;
    // Two turns, with logging switched off.
    UploadGate gate(2, false);
    Transfer a(QStringLiteral("a")), b(QStringLiteral("b")), c(QStringLiteral("c")), d(QStringLiteral("d"));
    CancelToken dropped;
    a.start(gate);
    b.start(gate);
    c.start(gate);
    d.start(gate, dropped);
    settle();
    EXPECT_TRUE(a.started && b.started);
    EXPECT_FALSE(c.started || d.started);
    dropped.cancel();
    settle();
    EXPECT_TRUE(d.finished);
    EXPECT_FALSE(d.result->ok());

    b.end();
    settle();
    // A still holds its own turn here, so C can only have received the one B gave back.
    EXPECT_TRUE(c.started) << "the freed turn passes to the oldest waiter";
    a.end();
    c.end();
    settle();
    EXPECT_TRUE(a.finished && b.finished && c.finished);
    EXPECT_FALSE(gate.isHeld());
    EXPECT_TRUE(logs.messages(QStringLiteral("upload")).isEmpty());
}

#include "UploadGateTest.moc"
