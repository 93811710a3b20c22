/*
 * Checks the recording flow as a state machine, using short strings for everything it compares.
 * The name() overloads turn sources, stages and effects into text, so that expected results can be
 * written as tables. flowAt() brings a new flow to a stage through the flow's own calls and
 * confirms that it arrived. Transitions then makes one call on each such flow, DerivedProperties
 * reads what the stage implies for counts, settle time and pointer, and the last test covers the
 * mapping from number to source.
 */
#include "hands/HandRecordFlow.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <functional>

using namespace nuvaro::hands;

namespace {

using Flow = HandRecordFlow;
using Source = Flow::Source;
using Stage = Flow::Stage;

QString name(Source source)
{
    return source == Source::display ? "display" : source == Source::window ? "window" : "area";
}

// The source is part of the text for picking, ready and starting. For idle, choosing and recording
// it is left out, so the tables say nothing about it there.
QString name(const Stage& stage)
{
    switch (stage.kind) {
    case Stage::Kind::idle:
        return "idle";
    case Stage::Kind::choosing:
        return "choosing";
    case Stage::Kind::picking:
        return "picking(" + name(stage.source) + ")";
    case Stage::Kind::ready:
        return "ready(" + name(stage.source) + ")";
    case Stage::Kind::starting:
        return "starting(" + name(stage.source) + ")";
    case Stage::Kind::recording:
        return "recording";
    }
    // Reached only by a kind outside the enumerators. With no default in the switch, a compiler
    // can warn when a new kind is added but not named here.
    return {};
}

// Transitions treats the text "none" as "nothing happened", so that word must stay the same in
// both places.
QString name(const Flow::Effect& effect)
{
    switch (effect.kind) {
    case Flow::Effect::Kind::choose:
        return "choose(" + name(effect.source) + ")";
    case Flow::Effect::Kind::start:
        return "start(" + name(effect.source) + ")";
    case Flow::Effect::Kind::none:
        return "none";
    case Flow::Effect::Kind::cancel:
        return "cancel";
    case Flow::Effect::Kind::confirmArea:
        return "confirmArea";
    }
    return {};
}

// A flow brought to the named stage the way its owner would.
Flow flowAt(const QString& stage)
{
    Flow flow;
    if (stage == "idle") {
        return flow;
    }
    // This moves idle to choosing, so "choosing" needs no branch of its own below.
    flow.begin();
    if (stage == "picking(display)") {
        flow.picking(Source::display);
    } else if (stage == "picking(area)") {
        flow.picking(Source::area);
    } else if (stage.startsWith("ready") || stage.startsWith("starting") || stage == "recording") {
        // Ready, starting and recording share this path, which fixes the source to window. A
        // request for "ready(area)" would therefore fail the check at the end.
        flow.controlsShown(Source::window);
        if (stage != "ready(window)") {
            // Closing the recorder with true takes ready to starting. Recording needs this step
            // too, because recordingBegan() changes nothing while the flow is still ready.
            flow.recorderClosed(true);
        }
        if (stage == "recording") {
            flow.recordingBegan();
        }
    }
    // Catches a stage name that no branch handles, and a changed transition on the way, before the
    // caller's own checks mislead.
    EXPECT_EQ(name(flow.stage()), stage);
    return flow;
}

// Makes each of 14 calls in each of 7 stages, 98 pairs in all, so a call that ought to be ignored
// is checked as strictly as one that moves the flow.
TEST(HandRecordFlow, Transitions)
{
    // Each call gives "stage after/what it returned" ("—": nothing changes,
    // and the call answers false or none).
    const std::vector<std::pair<QString, std::function<QString(Flow&)>>> calls = {
        {"begin()", [](Flow& f) { return f.begin() ? QString("true") : QString("false"); }},
        {"count(0)", [](Flow& f) { return name(f.count(0)); }},
        {"count(1)", [](Flow& f) { return name(f.count(1)); }},
        {"count(3)", [](Flow& f) { return name(f.count(3)); }},
        {"count(4)", [](Flow& f) { return name(f.count(4)); }},
        {"count(11)", [](Flow& f) { return name(f.count(11)); }},
        {"tilesShown()", [](Flow& f) { return f.tilesShown(), QString(); }},
        {"picking(display)", [](Flow& f) { return f.picking(Source::display), QString(); }},
        {"controlsShown(area)", [](Flow& f) { return f.controlsShown(Source::area), QString(); }},
        {"recorderClosed(true)", [](Flow& f) { return f.recorderClosed(true), QString(); }},
        {"recorderClosed(false)", [](Flow& f) { return f.recorderClosed(false), QString(); }},
        {"startDeferred()", [](Flow& f) { return f.startDeferred(), QString(); }},
        {"recordingBegan()", [](Flow& f) { return f.recordingBegan(), QString(); }},
        {"ended()", [](Flow& f) { return f.ended(), QString(); }},
    };
    // Cells follow the order of the calls above, so a new call needs a new cell at the same
    // position in every row. In the choosing row the fourth cell belongs to count(3): the flow
    // stays in choosing and returns choose(area).
    const std::pair<QString, QStringList> table[] = {
        {"idle", {"choosing/true", "—", "—", "—", "—", "—", "—", "—", "—", "—", "—", "—", "—", "idle"}},
        {"choosing",
         {"—", "idle/cancel", "choosing/choose(display)", "choosing/choose(area)", "—", "—", "choosing",
          "picking(display)", "ready(area)", "idle", "idle", "—", "—", "idle"}},
        {"picking(display)",
         {"—", "—", "—", "—", "—", "—", "choosing", "picking(display)", "ready(area)", "idle", "idle", "—", "—",
          "idle"}},
        {"picking(area)",
         {"—", "—", "—", "—", "—", "picking(area)/confirmArea", "choosing", "picking(display)", "ready(area)", "idle",
          "idle", "—", "—", "idle"}},
        {"ready(window)",
         {"—", "idle/cancel", "—", "—", "—", "starting(window)/start(window)", "choosing", "picking(display)",
          "ready(area)", "starting(window)", "idle", "—", "—", "idle"}},
        {"starting(window)",
         {"choosing/true", "—", "—", "—", "—", "—", "—", "—", "—", "—", "idle", "ready(window)", "recording", "idle"}},
        {"recording", {"—", "—", "—", "—", "—", "—", "—", "—", "—", "—", "—", "—", "—", "idle"}},
    };
    for (const auto& [stage, expected] : table) {
        // Stops the test before a row of the wrong length is indexed past its end.
        ASSERT_EQ(expected.size(), qsizetype(calls.size())) << stage.toStdString();
        for (std::size_t i = 0; i < calls.size(); ++i) {
            // A new flow for each cell keeps one call's effect out of the next.
            Flow flow = flowAt(stage);
            const QString answer = calls[i].second(flow);
            QString result = name(flow.stage());
            // Void calls answer with an empty string, so their cells hold the stage alone.
            if (!answer.isEmpty() && answer != "false" && answer != "none") {
                result += "/" + answer;
            }
            const bool neutral = answer.isEmpty() || answer == "false" || answer == "none";
            const QString want = expected[qsizetype(i)] == "—" ? stage : expected[qsizetype(i)];
            EXPECT_EQ(result, want) << stage.toStdString() << " " << calls[i].first.toStdString();
            if (expected[qsizetype(i)] == "—") {
                EXPECT_TRUE(neutral) << stage.toStdString() << " " << calls[i].first.toStdString();
            }
        }
    }
}

// Starting is inactive, like idle, and Transitions shows begin() accepted in both. Recording is
// inactive too, yet begin() is refused there, so isActive() alone does not tell whether begin()
// will work.
TEST(HandRecordFlow, DerivedProperties)
{
    const auto counts = [](const Flow& flow) {
        const auto narrowed = flow.narrowedCounts();
        // No set at all and an empty set are different answers: idle gives "nil", while
        // picking(display) gives "{}".
        if (!narrowed) {
            return QString("nil");
        }
        QStringList names;
        for (int count : *narrowed) {
            names << QString::number(count);
        }
        return "{" + names.join(',') + "}";
    };
    struct Row {
        const char* stage;
        const char* counts;
        // In these rows the settle time is 3 seconds exactly where the set of counts has members,
        // and 0 where it is empty or absent.
        double settle;
        bool freezes;
        bool active;
    } rows[] = {
        {"idle", "nil", 0, false, false},
        {"choosing", "{0,1,2,3}", 3.0, true, true},
        {"picking(display)", "{}", 0, false, true},
        {"picking(area)", "{11}", 3.0, false, true},
        {"ready(window)", "{0,11}", 3.0, false, true},
        {"starting(window)", "nil", 0, false, false},
        {"recording", "nil", 0, false, false},
    };
    for (const Row& row : rows) {
        const Flow flow = flowAt(row.stage);
        EXPECT_EQ(counts(flow), row.counts) << row.stage;
        EXPECT_EQ(flow.settle(), row.settle) << row.stage;
        EXPECT_EQ(flow.freezesPointer(), row.freezes) << row.stage;
        EXPECT_EQ(flow.isActive(), row.active) << row.stage;
    }
}

// Numbers on either side of the valid range, 0 and 4, must give no source rather than the nearest
// one.
TEST(HandRecordFlow, SourcesByRawValue)
{
    EXPECT_EQ(Flow::source(0), std::nullopt);
    EXPECT_EQ(Flow::source(2), Source::window);
    EXPECT_EQ(Flow::source(4), std::nullopt);
}

} // namespace
