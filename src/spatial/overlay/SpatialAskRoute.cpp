/*
 * Turns the state of a voice request into a list of commands and keeps the fall-back text that
 * decides between the assistant and the local path. Nothing is run here: voice() only reads the
 * route through usesKova(), and the caller carries out the list. fallBack() and restore() are what
 * change that answer, while reason() merely supplies wording.
 */
#include "spatial/overlay/SpatialAskRoute.h"

#include <QCoreApplication>

namespace nuvaro::spatial {
namespace {

QString tr(const char* source) { return QCoreApplication::translate("SpatialAskRoute", source); }

} // namespace

QList<SpatialAskRoute::Command> SpatialAskRoute::voice(bool toggle, bool kovaListening, bool dictating,
                                                       bool canDictate) const
{
    if (usesKova()) {
        QList<Command> commands;
        if (dictating)
            commands.append(Command::dictationStop);
        // Only a toggling control stops a listening assistant; a gesture
        // asks it to listen, which it already does.
        commands.append(toggle && kovaListening ? Command::kovaStop : Command::kovaWake);
        return commands;
    }
    // Comes before the kovaListening test, so a listening assistant is not stopped when dictation
    // cannot take over.
    if (!canDictate)
        return {};
    if (dictating)
        return toggle ? QList<Command>{Command::dictationStop} : QList<Command>{};
    // The assistant and dictation never listen to the microphone together.
    if (kovaListening)
        return {Command::kovaStop, Command::dictationStart};
    return {Command::dictationStart};
}

bool SpatialAskRoute::fallBack(const QString& reason)
{
    // Read before the assignment below, which would make this test false on each call.
    const bool moved = m_kovaWired && !m_fallback;
    m_fallback = reason;
    return moved;
}

bool SpatialAskRoute::restore()
{
    // Looks at the stored text alone, so a route without a link can give true as well.
    const bool wasSet = m_fallback.has_value();
    m_fallback.reset();
    return wasSet;
}

QString SpatialAskRoute::reason(std::optional<assistant::KovaStatus> status, bool micFailed)
{
    using assistant::KovaStatus;
    if (micFailed)
        return tr("Kova can't listen right now. Using on-device dictation and Nuvaro search.");
    // An unknown status counts as idle and gets the general offline text.
    switch (status.value_or(KovaStatus::idle)) {
    case KovaStatus::waitingForKova:
        return tr("Kova didn't join. Using Nuvaro search and dictation for now.");
    case KovaStatus::consentRequired:
        return tr("Kova needs your OK for AI voice in Nuvaro. Using Nuvaro search for now.");
    case KovaStatus::signedOut:
        return tr("Sign in to Nuvaro to talk to Kova. Using Nuvaro search for now.");
    case KovaStatus::idle:
    case KovaStatus::connecting:
    case KovaStatus::ready:
    case KovaStatus::disconnected:
        break;
    }
    return tr("Kova is offline. Using Nuvaro search and dictation for now.");
}

} // namespace nuvaro::spatial
