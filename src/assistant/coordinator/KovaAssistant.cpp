/*
 * Coordinates the orb, the waves, the greeting and the experience, so that each user action leaves
 * all four in a matching state. Their events come in through callbacks installed here, which
 * update the stored levels and flags and then refresh the waves or the voice state. Most entry
 * points branch on m_inSpace: on the desktop they show or hide the experience beside the orb,
 * while in Spatial Mode they go through the application's hooks. Code that ends a greeting early
 * must raise m_wakeGeneration before stopping it, and changes to listening are followed by
 * spaceVoiceChanged().
 */
#include "assistant/coordinator/KovaAssistant.h"

#include "assistant/KovaGreeting.h"
#include "assistant/engine/KovaEngine.h"
#include "assistant/experience/KovaExperience.h"
#include "assistant/panels/KovaOrbPanel.h"
#include "assistant/panels/KovaOrbView.h"
#include "assistant/panels/KovaWavesPanel.h"
#include "overlays/HUDPanel.h"
#include "platform/AppLog.h"
#include "platform/Defaults.h"
#include "platform/overlay/LevelStack.h"
#include "shell/NavigationRules.h"

#include <QPointer>

#include <algorithm>

namespace nuvaro::assistant {

const QString KovaAssistant::kVisibleKey = QStringLiteral("kovaOrb.visible");

namespace {

constexpr int kFloat = static_cast<int>(platform::WindowLevel::AssistantFloat);
constexpr int kSpatial = static_cast<int>(platform::WindowLevel::AssistantSpatial);
constexpr int kSpatialFront = static_cast<int>(platform::WindowLevel::AssistantSpatialFront);

// Links from the agent may carry any scheme; only these leave the
// application (a file:, a .desktop file or a custom scheme could start a
// program through the desktop's handler).
bool mayOpen(const QUrl& url)
{
    // A URL without a scheme gives an empty text here and is refused like any unlisted one.
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("mailto")
           || scheme == QLatin1String("tel");
}

} // namespace

KovaAssistant& KovaAssistant::shared()
{
    // Created once and never deleted, so it takes no part in the destruction of statics at exit.
    // The token provider looks at the engine on each call: it yields no token when the engine is
    // gone or has no accessToken function installed at that moment.
    static KovaAssistant* instance = [] {
        KovaEngine& engine = KovaEngine::shared();
        QPointer<KovaEngine> weak(&engine);
        return new KovaAssistant(engine, [weak]() -> QCoro::Task<std::optional<QString>> {
            if (!weak || !weak->accessToken)
                co_return std::nullopt;
        {
            QCoro::Task<std::optional<QString>> asking = weak->accessToken();
            co_return co_await asking;
        }
        });
    }();
    return *instance;
}

// m_defaults is declared before the orb and the greeting, so it is already bound when they receive
// its address. The experience is not built here but on the first call of experience().
KovaAssistant::KovaAssistant(KovaAgentLink& agent, TokenProvider accessToken, platform::Defaults* defaults,
                             const platform::capture::ScreenRegistry* screens, platform::ReduceMotion* reduceMotion,
                             QObject* parent)
    : QObject(parent), m_agent(agent), m_defaults(defaults ? *defaults : platform::Defaults::standard()),
      m_screens(screens), m_reduceMotion(reduceMotion),
      m_orb(std::make_unique<KovaOrbPanel>(&m_defaults, screens, reduceMotion)),
      m_waves(std::make_unique<KovaWavesPanel>(reduceMotion)), m_greeting(std::make_unique<KovaGreeting>(&m_defaults))
{
    openExternal = [](const QUrl& url) { return shell::openExternally(url); };
    // With nothing stored the orb starts hidden. The value is only read here; restore() is what
    // puts the orb on screen.
    m_orbVisible = m_defaults.boolean(kVisibleKey).value_or(false);
    QPointer<KovaAssistant> self(this);
    m_orb->onClick = [self] {
        if (self)
            self->toggle();
    };
    m_orb->onHide = [self] {
        if (self)
            self->setOrbVisible(false);
    };
    m_orb->onTalk = [self] {
        if (self)
            self->open(true);
    };
    // Keeps the experience and the waves attached to the orb. enterSpace() and exitSpace() also
    // call this handler themselves after placing the orb.
    m_orb->onMoved = [self](const QRectF& frame) {
        if (!self)
            return;
        self->experience().reposition(frame);
        self->m_waves->follow(frame);
    };
    m_greeting->accessToken = std::move(accessToken);
    m_greeting->onLevel = [self](double level) {
        if (!self)
            return;
        self->m_greetingLevel = level;
        self->updateWaves();
    };
}

KovaAssistant::~KovaAssistant() = default;

KovaExperience& KovaAssistant::experience()
{
    if (m_experience)
        return *m_experience;
    // The member is set before the hooks are installed, so a hook that calls experience() finds
    // this object instead of building a second one.
    m_experience = std::make_unique<KovaExperience>(m_agent, m_screens, m_reduceMotion);
    KovaExperience& experience = *m_experience;
    QPointer<KovaAssistant> self(this);
    experience.openLink = [self](const QUrl& url) {
        if (self)
            self->openLink(url);
    };
    experience.onClose = [self] {
        if (self)
            self->close();
    };
    experience.onActivity = [self](double kova, double user, bool thinking) {
        if (!self)
            return;
        self->m_kova = kova;
        self->m_user = user;
        self->m_thinking = thinking;
        self->updateWaves();
    };
    experience.willStartMic = [self] {
        if (!self)
            return;
        // Remembers that the microphone was opened inside Spatial Mode; exitSpace() stops
        // listening only in that case.
        if (self->m_inSpace)
            self->m_spaceStartedListening = true;
        if (self->onWillListen)
            self->onWillListen();
    };
    experience.onListeningChange = [self](bool) {
        if (self)
            self->spaceVoiceChanged();
    };
    experience.onMicUnavailable = [self] {
        if (self && self->m_inSpace && self->onSpaceMicUnavailable)
            self->onSpaceMicUnavailable();
    };
    // Outside Spatial Mode the answer is still yes while the application reports an open turn and
    // the experience is hidden. Once the experience is visible on the desktop, the answer is no.
    experience.routesToSpace = [self] {
        if (!self)
            return false;
        if (self->m_inSpace)
            return true;
        return self->spaceTurnOpen && self->spaceTurnOpen() && !self->experience().isVisible();
    };
    experience.spaceSink = [self](const KovaMessage& message) {
        if (self && self->onSpaceMessage)
            self->onSpaceMessage(message);
    };
    experience.observe = [self](const KovaMessage& message) {
        if (!self)
            return;
        // The greeting gives way as soon as the agent speaks. The generation is left alone, unlike
        // in close(), so greetThenListen() can still go on to the microphone once speak() returns.
        if (const auto* state = std::get_if<message::AgentState>(&message);
            state && state->state == QLatin1String("speaking"))
            self->m_greeting->stop();
    };
    return experience;
}

void KovaAssistant::setOrbVisible(bool visible)
{
    // Compared before the member is overwritten, because the signal goes out only on a real
    // change. The preference is written either way.
    const bool changed = visible != m_orbVisible;
    m_orbVisible = visible;
    m_defaults.setValue(kVisibleKey, visible);
    if (visible) {
        m_orb->show(true);
        if (experience().resumeMic())
            open(true);
    } else {
        // m_orbVisible is already false here, so close() also takes the orb away on the desktop.
        // In Spatial Mode the orb stays, and exitSpace() removes it later.
        if (experience().isVisible())
            close();
        if (!m_inSpace) {
            m_orb->orderOut();
            m_waves->hide();
        }
    }
    if (changed)
        Q_EMIT orbVisibleChanged(visible);
}

bool KovaAssistant::isListening() const
{
    // The greeting counts as listening, so the voice state is on from the wake onwards.
    // m_experience is tested directly because experience() would create the object.
    return (m_experience && m_experience->isListening()) || m_greetingActive;
}

bool KovaAssistant::isOpen() const
{
    return m_experience && m_experience->isVisible();
}

void KovaAssistant::restore()
{
    if (m_orbVisible)
        m_orb->show(false);
}

void KovaAssistant::open(bool voice)
{
    // In Spatial Mode there is nothing to open for typing, so a request without voice is ignored.
    // Voice goes to the application's hook, with false meaning no toggle, or to wake() when no
    // hook is installed.
    if (m_inSpace) {
        if (!voice)
            return;
        if (spaceInput)
            spaceInput(false);
        else
            wake();
        return;
    }
    // Shows the orb even when the preference hides it, without changing the preference; close()
    // then puts it away again.
    m_orb->show(true);
    m_orb->setActive(true);
    experience().show(m_orb->frame(), voice, true);
}

void KovaAssistant::toggle()
{
    if (m_inSpace) {
        if (spaceInput)
            spaceInput(true);
        else
            toggleVoiceInSpace();
        return;
    }
    if (experience().isVisible()) {
        close();
        return;
    }
    m_orb->show(true);
    m_orb->setActive(true);
    experience().show(m_orb->frame(), false, true);
}

void KovaAssistant::close()
{
    // Raised before the greeting is stopped: a greetThenListen() that resumes because of the stop
    // finds a newer number and leaves the microphone shut.
    ++m_wakeGeneration;
    m_greetingActive = false;
    m_greeting->stop();
    experience().hide(true);
    m_waves->hide();
    m_orb->setActive(false);
    if (!m_orbVisible && !m_inSpace)
        m_orb->orderOut();
    spaceVoiceChanged();
}

void KovaAssistant::wake()
{
    m_orb->show(true);
    m_orb->setActive(true);
    if (KovaOrbView* view = m_orb->view())
        view->pulse();
    // Waking again while the greeting plays or the microphone is open only pulses the orb; a
    // second greeting is not started.
    if (experience().isListening() || m_greetingActive)
        return;
    // If this wake gets 5 and close() then moves the count to 6, the greeting that ends with 5 no
    // longer matches and does nothing more.
    const quint64 generation = ++m_wakeGeneration;
    if (onWillListen)
        onWillListen();
    if (m_inSpace)
        experience().connect();
    else
        experience().show(m_orb->frame(), false, false);
    // Set before the coroutine starts, because a QCoro task runs at once up to its first
    // suspension and could otherwise clear the flag before it was set.
    m_greetingActive = true;
    spaceVoiceChanged();
    platform::appLog(m_inSpace ? QStringLiteral("kova: wake (spatial)") : QStringLiteral("kova: wake"));
    QCoro::connect(greetThenListen(generation), this, [] {});
}

QCoro::Task<void> KovaAssistant::greetThenListen(quint64 generation)
{
    QPointer<KovaAssistant> self(this);
    KovaGreeting* greeting = m_greeting.get();
    QCoro::Task<void> speaking = greeting->speak();
    co_await speaking;
    // The object may have been destroyed during the wait, so self is tested before any member is
    // read.
    if (!self || m_wakeGeneration != generation)
        co_return;
    m_greetingActive = false;
    // On the desktop the microphone opens only if the experience is still visible; in Spatial Mode
    // no visible bar is needed.
    if (m_inSpace || experience().isVisible())
        experience().listen();
    // Reported after listen(), so if the experience is listening by then, the hook sees no gap
    // between greeting and microphone.
    spaceVoiceChanged();
}

// Ends both a running greeting and open listening, like close(), but leaves the experience and the
// orb on screen.
void KovaAssistant::yieldMicrophone()
{
    ++m_wakeGeneration;
    m_greetingActive = false;
    m_greeting->stop();
    experience().stopListening();
    spaceVoiceChanged();
}

void KovaAssistant::toggleVoiceInSpace()
{
    if (experience().isListening() || m_greetingActive)
        yieldMicrophone();
    else
        wake();
}

void KovaAssistant::setLevels(int orb, int others)
{
    m_orb->setLevel(orb);
    m_waves->setLevel(others);
    experience().setLevel(others);
}

void KovaAssistant::enterSpace(const QPointF& orbAt)
{
    // Entering again while already inside only moves the orb; the record of who opened the
    // microphone must survive that.
    if (!m_inSpace)
        m_spaceStartedListening = false;
    m_inSpace = true;
    setLevels(kSpatialFront, kSpatial);
    experience().enterSpace();
    m_orb->make();
    // Stored only when empty, so a second entry does not overwrite the desktop position with one
    // from Spatial Mode.
    if (!m_orb->desktopOrigin)
        m_orb->desktopOrigin = m_orb->frame().topLeft();
    m_orb->setOrigin(orbAt);
    if (m_orb->onMoved)
        m_orb->onMoved(m_orb->frame());
    m_orb->show(true);
    if (m_orb->panel())
        m_orb->panel()->orderFront();
    m_orb->setActive(isListening());
    m_waves->follow(m_orb->frame());
}

void KovaAssistant::exitSpace()
{
    if (!m_inSpace)
        return;
    ++m_wakeGeneration;
    m_greetingActive = false;
    m_greeting->stop();
    // Listening that began on the desktop carries on. The flag has to be read before it is cleared
    // below.
    if (m_spaceStartedListening)
        experience().stopListening();
    m_spaceStartedListening = false;
    m_inSpace = false;
    experience().exitSpace();
    setLevels(kFloat, kFloat);
    // The exchange empties the stored position while reading it, so the next entry records a fresh
    // one.
    if (const std::optional<QPointF> origin = std::exchange(m_orb->desktopOrigin, std::nullopt)) {
        m_orb->setOrigin(*origin);
        if (m_orb->onMoved)
            m_orb->onMoved(m_orb->frame());
    }
    // On the desktop the orb is active while the experience is visible; in Spatial Mode it was
    // active while voice was on.
    m_orb->setActive(experience().isVisible());
    if (experience().isVisible()) {
        experience().reposition(m_orb->frame());
        m_waves->follow(m_orb->frame());
    } else {
        m_waves->hide();
        if (!m_orbVisible)
            m_orb->orderOut();
    }
    spaceVoiceChanged();
}

void KovaAssistant::openLink(const QUrl& url)
{
    if (m_inSpace && onOpenLinkInSpace)
        onOpenLinkInSpace();
    if (!mayOpen(url)) {
        platform::appLog(QStringLiteral("kova: link not opened (scheme ") + url.scheme().toLower()
                         + QStringLiteral(")"));
        return;
    }
    const QString webHost = KovaExperience::webAppRoot().host().toLower();
    // The test for an empty host keeps mailto: and tel: links from matching a web root without a
    // host. Links to the web application's host open in the main window if that hook is installed,
    // otherwise externally like the rest.
    if (!url.host().isEmpty() && url.host().toLower() == webHost && openInMain) {
        openInMain(url);
        return;
    }
    if (openExternal)
        openExternal(url);
}

void KovaAssistant::spaceVoiceChanged()
{
    const bool voice = isListening();
    if (m_inSpace)
        m_orb->setActive(voice);
    // Reports changes only, so callers may invoke this after any step that might have altered the
    // state. The new value is stored before the hook runs, so a nested call from the hook does not
    // report it twice.
    if (voice == m_lastSpaceVoice)
        return;
    m_lastSpaceVoice = voice;
    if (onSpaceVoice)
        onSpaceVoice(voice);
}

void KovaAssistant::updateWaves()
{
    m_waves->follow(m_orb->frame());
    // The greeting and the agent share one wave: levels of 0.2 for the agent and 0.6 for the
    // greeting draw 0.6.
    m_waves->update(std::max(m_kova, m_greetingLevel), m_user, m_thinking, m_orb->panel());
}

} // namespace nuvaro::assistant
