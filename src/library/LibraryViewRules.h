#pragma once

#include "library/RecordingsModel.h"

#include <QString>

#include <optional>

namespace nuvaro::library {

// What the library window shows, derived from its models alone: the views
// recompute it on every change and keep no selection or loading state of
// their own.
namespace LibraryViewRules {

// The main stage: the open screenshot's canvas, the selected recording's
// player, or the idle panel. An open screenshot wins.
enum class Stage { Screenshot, Recording, Idle };
Stage stage(bool screenshotShown, bool recordingSelected);

// The header row under the stage follows the stage.
enum class Header { Screenshot, Recording, None };
Header header(bool screenshotShown, bool recordingSelected);

// The count on the "Recordings" section header: the number of items once
// the list is ready, none in every other phase (a reload keeps the strip
// but hides the count).
std::optional<int> recordingsCount(const RecordingsModel::Phase& phase, int items);

// The idle panel shows a large spinner while anything is still on its way:
// a screenshot decoding, the film strip not yet scanned, or the first
// recordings list.
bool idleBusy(bool screenshotLoading, std::optional<int> screenshotCount, const RecordingsModel::Phase& phase,
              int items);
// Nothing at all to show: no recordings and a scanned, empty film strip.
bool idleEmpty(int items, std::optional<int> screenshotCount);

struct IdleText {
    QString title;
    QString detail;
    friend bool operator==(const IdleText&, const IdleText&) = default;
};
IdleText idleText(bool empty);

// The "Recordings" section's content.
struct Strip {
    enum class Kind { Placeholders, Recordings, Message };
    Kind kind = Kind::Placeholders;
    QString symbol; // Message: the symbol beside the text
    QString text;   // Message: the text
    bool retry = false; // Message: offers "Try Again"
    friend bool operator==(const Strip&, const Strip&) = default;
};
Strip strip(const RecordingsModel::Phase& phase, int items);

// The texts of a section header button.
QString sectionHelp(const QString& title, bool collapsed);
QString sectionAccessibleName(const QString& title, std::optional<int> count);
QString sectionAccessibleValue(bool collapsed);
QString sectionAccessibleHint(bool collapsed);

// The screenshot header's link buttons: disabled with one help text while a
// link is being made.
QString copyLinkHelp(bool working);
QString openOnWebHelp(bool working);

} // namespace LibraryViewRules

} // namespace nuvaro::library
