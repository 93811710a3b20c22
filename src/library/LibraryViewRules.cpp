/*
 * Turns the models' current state into what the library window shows: which stage, header and
 * strip to use, and the texts and counts on them. Plain functions take the flags, counts and phase
 * as arguments and hold nothing between calls, so the same arguments give the same choice. A
 * missing screenshot count means not known yet and is kept apart from a count of zero throughout.
 */
#include "library/LibraryViewRules.h"

#include <QCoreApplication>

namespace nuvaro::library::LibraryViewRules {

namespace {

// The functions here belong to no QObject, so the translation context is named by hand; it has to
// match the context the translations are stored under.
QString tr(const char* text) { return QCoreApplication::translate("LibraryView", text); }

using PhaseKind = RecordingsModel::Phase::Kind;

} // namespace

Stage stage(bool screenshotShown, bool recordingSelected)
{
    if (screenshotShown)
        return Stage::Screenshot;
    return recordingSelected ? Stage::Recording : Stage::Idle;
}

// Tests the flags in the same order as stage(). If only one of the two changed, the header row
// could describe something other than what the stage shows.
Header header(bool screenshotShown, bool recordingSelected)
{
    if (screenshotShown)
        return Header::Screenshot;
    return recordingSelected ? Header::Recording : Header::None;
}

// A ready, empty list gives 0, not nullopt, so its section header still carries a count.
std::optional<int> recordingsCount(const RecordingsModel::Phase& phase, int items)
{
    if (phase.kind != PhaseKind::Ready)
        return std::nullopt;
    return items;
}

// With three items kept during a reload the last term is false, so the spinner stays away; with
// none it is true.
bool idleBusy(bool screenshotLoading, std::optional<int> screenshotCount, const RecordingsModel::Phase& phase,
              int items)
{
    return screenshotLoading || !screenshotCount || (phase.kind == PhaseKind::Loading && items == 0);
}

// An unscanned film strip has no count, and nullopt == 0 is false, so "nothing yet" isn't claimed
// too early.
bool idleEmpty(int items, std::optional<int> screenshotCount)
{
    return items == 0 && screenshotCount == 0;
}

IdleText idleText(bool empty)
{
    if (empty)
        return {tr("No recordings or screenshots yet"),
                tr("Record your screen or take a screenshot from the Nuvaro icon in the panel. Everything you "
                   "capture shows up here.")};
    return {tr("Nothing selected"), tr("Pick a recording or a screenshot below.")};
}

Strip strip(const RecordingsModel::Phase& phase, int items)
{
    // SignedOut and Failed replace the strip by a message even when items are still held; only
    // Loading and Ready look at the number.
    switch (phase.kind) {
    case PhaseKind::Loading:
        if (items == 0)
            return {Strip::Kind::Placeholders, {}, {}, false};
        return {Strip::Kind::Recordings, {}, {}, false};
    case PhaseKind::Ready:
        if (items > 0)
            return {Strip::Kind::Recordings, {}, {}, false};
        // No retry here: the list did load, and fetching it again is no remedy for having no
        // recordings.
        return {Strip::Kind::Message, QStringLiteral("play.rectangle.on.rectangle"),
                tr("No recordings yet. Record your screen from the Nuvaro icon in the panel."), false};
    case PhaseKind::SignedOut:
        return {Strip::Kind::Message, QStringLiteral("person.crop.circle.badge.exclamationmark"),
                tr("You're signed out. Sign in to Nuvaro Desktop to see your recordings."), true};
    case PhaseKind::Failed:
        return {Strip::Kind::Message, QStringLiteral("wifi.exclamationmark"),
                tr("Couldn't load your recordings. ") + phase.text, true};
    }
    // Reached only by a kind outside the enum; the defaults of Strip then give placeholders.
    return {};
}

// The title is lowered to sit inside the phrase: a collapsed "Recordings" gives "Show recordings"
// in the source language.
QString sectionHelp(const QString& title, bool collapsed)
{
    return (collapsed ? tr("Show ") : tr("Hide ")) + title.toLower();
}

QString sectionAccessibleName(const QString& title, std::optional<int> count)
{
    if (!count)
        return title;
    return title + QStringLiteral(", ") + QString::number(*count);
}

QString sectionAccessibleValue(bool collapsed)
{
    return collapsed ? tr("Collapsed") : tr("Expanded");
}

// The hint tells what a press will do, the opposite of the state in sectionAccessibleValue():
// "Collapsed" goes with "Shows the strip".
QString sectionAccessibleHint(bool collapsed)
{
    return collapsed ? tr("Shows the strip") : tr("Hides the strip");
}

QString copyLinkHelp(bool working)
{
    return working ? tr("Working on the link…")
                   : tr("Copy the share link (uploads the screenshot to Nuvaro if it isn't there yet)");
}

QString openOnWebHelp(bool working)
{
    return working ? tr("Working on the link…") : tr("Open the share page in your browser");
}

} // namespace nuvaro::library::LibraryViewRules
