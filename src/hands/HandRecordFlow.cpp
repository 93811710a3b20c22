/*
 * Keeps one stage and moves it in answer to two kinds of input: confirmed counts through count(),
 * and the owner's reports of what opened, closed or began. When count() asks for a source to be
 * opened or an area to be taken, the stage waits for the owner's report. A report that doesn't fit
 * the current stage is ignored, except ended(), which goes to idle from anywhere. narrowedCounts()
 * lists the counts that count() acts on, so the two have to change together.
 */
#include "hands/HandRecordFlow.h"

#include "hands/HandGestureEngine.h"

namespace nuvaro::hands {

using Kind = HandRecordFlow::Stage::Kind;

std::optional<HandRecordFlow::Source> HandRecordFlow::source(int rawValue)
{
    for (const Source source : allSources) {
        if (int(source) == rawValue) {
            return source;
        }
    }
    return std::nullopt;
}

bool HandRecordFlow::inPanel() const
{
    return m_stage.kind == Kind::choosing || m_stage.kind == Kind::picking || m_stage.kind == Kind::ready;
}

bool HandRecordFlow::begin()
{
    if (m_stage.kind != Kind::idle && m_stage.kind != Kind::starting) {
        return false;
    }
    m_stage = Stage::choosing();
    return true;
}

HandRecordFlow::Effect HandRecordFlow::count(int n)
{
    switch (m_stage.kind) {
    case Kind::choosing:
        if (n == 0) {
            m_stage = Stage::idle();
            return Effect::cancel();
        }
        if (const auto chosen = source(n)) {
            return Effect::choose(*chosen);
        }
        return Effect::none();
    case Kind::picking:
        if (m_stage.source == Source::area && n == HandGestureEngine::thumbsUp) {
            return Effect::confirmArea();
        }
        return Effect::none();
    case Kind::ready:
        if (n == 0) {
            m_stage = Stage::idle();
            return Effect::cancel();
        }
        if (n == HandGestureEngine::thumbsUp) {
            // The stage moves before the effect is handed out, so a recorder that closes while the
            // start is carried out finds it at starting, and recorderClosed(true) leaves it there.
            m_stage = Stage::starting(m_stage.source);
            return Effect::start(m_stage.source);
        }
        return Effect::none();
    default:
        return Effect::none();
    }
}

void HandRecordFlow::tilesShown()
{
    if (inPanel()) {
        m_stage = Stage::choosing();
    }
}

void HandRecordFlow::picking(Source source)
{
    if (inPanel()) {
        m_stage = Stage::picking(source);
    }
}

void HandRecordFlow::controlsShown(Source source)
{
    if (inPanel()) {
        m_stage = Stage::ready(source);
    }
}

// From ready, closing with true moves on to starting with the same source, even if no thumbs-up
// was counted. From choosing or picking, closing ends the flow whatever the flag says.
void HandRecordFlow::recorderClosed(bool starting)
{
    switch (m_stage.kind) {
    case Kind::choosing:
    case Kind::picking:
        m_stage = Stage::idle();
        break;
    case Kind::ready:
        m_stage = starting ? Stage::starting(m_stage.source) : Stage::idle();
        break;
    case Kind::starting:
        if (!starting) {
            m_stage = Stage::idle();
        }
        break;
    default:
        break;
    }
}

void HandRecordFlow::startDeferred()
{
    if (m_stage.kind == Kind::starting) {
        m_stage = Stage::ready(m_stage.source);
    }
}

void HandRecordFlow::recordingBegan()
{
    if (m_stage.kind == Kind::starting) {
        m_stage = Stage::recording();
    }
}

void HandRecordFlow::ended()
{
    m_stage = Stage::idle();
}

std::optional<std::set<int>> HandRecordFlow::narrowedCounts() const
{
    switch (m_stage.kind) {
    case Kind::choosing:
        return std::set<int>{0, 1, 2, 3};
    case Kind::picking:
        if (m_stage.source == Source::area) {
            return std::set<int>{HandGestureEngine::thumbsUp};
        }
        return std::set<int>{};
    case Kind::ready:
        return std::set<int>{0, HandGestureEngine::thumbsUp};
    default:
        return std::nullopt;
    }
}

double HandRecordFlow::settle() const
{
    // Both tests are needed: the display and window pickers give an empty set, while idle,
    // starting and recording give none at all.
    const auto counts = narrowedCounts();
    return (counts && !counts->empty()) ? settleSeconds : 0;
}

bool HandRecordFlow::freezesPointer() const
{
    return m_stage.kind == Kind::choosing;
}

bool HandRecordFlow::isActive() const
{
    return inPanel();
}

} // namespace nuvaro::hands
