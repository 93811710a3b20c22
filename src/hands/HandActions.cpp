/*
 * Keeps the fixed table behind the action kinds, and turns shortcuts and bindings into display
 * text and into JSON and back. Raw names, titles and symbols are read from one table indexed by
 * the kind's enum value, and the lookup from a stored name searches that same table, so both
 * directions agree. Reading JSON works inward: a binding resolves its kind by name, then hands a
 * shortcut object to the shortcut's own reader. The first error text is passed up unchanged, and
 * nothing partly read is returned.
 */
#include "hands/HandActions.h"

#include <QCoreApplication>
#include <QStringList>

#include <array>

namespace nuvaro::hands {

namespace {

// One kind's fixed texts. The pointers refer to string literals, so they stay valid for the whole
// run. raw is matched against stored documents, while title is the source text looked up for
// translation.
struct KindRow {
    HandActionKind kind;
    const char* raw;
    const char* title;
    const char* symbol;
};

// Titles name the Linux desktop's features where the design named macOS ones
// (window overview, workspaces); the raw values are the stored form and stay.
constexpr std::array<KindRow, 36> kindRows = {{
    {HandActionKind::none, "none", "Nothing", "circle.slash"},
    {HandActionKind::escape, "escape", "Escape key", "escape"},
    {HandActionKind::returnKey, "returnKey", "Return key", "return"},
    {HandActionKind::space, "space", "Space bar", "space"},
    {HandActionKind::tab, "tab", "Tab key", "arrow.right.to.line"},
    {HandActionKind::deleteKey, "deleteKey", "Delete key", "delete.left"},
    {HandActionKind::copy, "copy", "Copy", "doc.on.doc"},
    {HandActionKind::paste, "paste", "Paste", "doc.on.clipboard"},
    {HandActionKind::undo, "undo", "Undo", "arrow.uturn.backward"},
    {HandActionKind::selectAll, "selectAll", "Select All", "selection.pin.in.out"},
    {HandActionKind::playPause, "playPause", "Play / Pause", "playpause.fill"},
    {HandActionKind::customShortcut, "customShortcut", "Keyboard shortcut\u2026", "keyboard"},
    {HandActionKind::captureArea, "captureArea", "Screenshot (Capture Area)", "rectangle.dashed"},
    {HandActionKind::captureDisplay, "captureDisplay", "Screenshot (Capture Display)", "camera.viewfinder"},
    {HandActionKind::recordWindow, "recordWindow", "Record Window", "macwindow.badge.plus"},
    {HandActionKind::recordArea, "recordArea", "Record Area", "rectangle.dashed"},
    {HandActionKind::recordDisplay, "recordDisplay", "Record Display", "display"},
    {HandActionKind::startRecording, "startRecording", "Start recording now (full screen)", "record.circle.fill"},
    {HandActionKind::stopRecording, "stopRecording", "Stop Recording", "stop.circle"},
    {HandActionKind::record, "record", "Record\u2026", "record.circle"},
    {HandActionKind::dictation, "dictation", "Dictation", "mic.fill"},
    {HandActionKind::kovaAssistant, "kovaAssistant", "Kova AI assistant (voice)", "flame.fill"},
    {HandActionKind::minimizeWindow, "minimizeWindow", "Minimise window", "arrow.down.to.line"},
    {HandActionKind::closeWindow, "closeWindow", "Close window", "xmark.square"},
    {HandActionKind::fullScreenWindow, "fullScreenWindow", "Full screen window", "arrow.up.left.and.arrow.down.right"},
    {HandActionKind::snapLeftHalf, "snapLeftHalf", "Snap window left \u00bd", "rectangle.lefthalf.inset.filled"},
    {HandActionKind::snapRightHalf, "snapRightHalf", "Snap window right \u00bd", "rectangle.righthalf.inset.filled"},
    {HandActionKind::snapLeftQuarter, "snapLeftQuarter", "Snap window left 25%", "rectangle.leadinghalf.inset.filled"},
    {HandActionKind::snapRightQuarter, "snapRightQuarter", "Snap window right 25%",
     "rectangle.trailinghalf.inset.filled"},
    {HandActionKind::maximizeWindow, "maximizeWindow", "Fill screen", "rectangle.inset.filled"},
    {HandActionKind::missionControl, "missionControl", "Window overview", "rectangle.3.group"},
    {HandActionKind::showDesktop, "showDesktop", "Show Desktop", "menubar.dock.rectangle"},
    {HandActionKind::appWindows, "appWindows", "App windows", "rectangle.stack"},
    {HandActionKind::previousSpace, "previousSpace", "Previous workspace", "arrow.left.square"},
    {HandActionKind::nextSpace, "nextSpace", "Next workspace", "arrow.right.square"},
    {HandActionKind::pauseHandControl, "pauseHandControl", "Turn Hand Control off", "hand.raised.slash"},
}};

// Uses the enum value as the index, with no search and no bounds check. This holds only while
// kindRows lists the kinds in the order the enum declares them: escape has the value 1 and its row
// is kindRows[1]. A kind added or moved in the enum needs the same change in the table and its
// size, or kinds answer with another's texts.
const KindRow& row(HandActionKind kind)
{
    return kindRows[static_cast<std::size_t>(kind)];
}

// A JSON number that is a whole number within qint64; none for anything
// else. toInteger answers its fallback for a fraction or an overflow, so two
// different fallbacks tell those apart from a real value.
std::optional<qint64> wholeNumber(const QJsonValue& value)
{
    if (!value.isDouble()) {
        return std::nullopt;
    }
    // For 2.5 the two calls give 0 and 1, so it is refused. A stored 0 gives 0 twice and a stored
    // 1 gives 1 twice, so neither is mistaken for a fallback.
    const qint64 first = value.toInteger(0);
    return first == value.toInteger(1) ? std::optional(first) : std::nullopt;
}

} // namespace

std::span<const HandActionKind> allHandActionKinds()
{
    // Built from the table on the first call. It is static because the returned span only points
    // into it.
    static const std::array<HandActionKind, kindRows.size()> kinds = [] {
        std::array<HandActionKind, kindRows.size()> all{};
        for (std::size_t i = 0; i < kindRows.size(); ++i) {
            all[i] = kindRows[i].kind;
        }
        return all;
    }();
    return kinds;
}

QString rawValue(HandActionKind kind)
{
    return QString::fromLatin1(row(kind).raw);
}

std::optional<HandActionKind> handActionKind(const QString& raw)
{
    // The comparison is case-sensitive: "playPause" is found, "playpause" is not.
    for (const KindRow& candidate : kindRows) {
        if (raw == QLatin1String(candidate.raw)) {
            return candidate.kind;
        }
    }
    return std::nullopt;
}

QString title(HandActionKind kind)
{
    // translate reads its source text as UTF-8, which the titles with an ellipsis or a half sign
    // need. The Latin-1 conversion that serves raw names and symbols would garble them.
    return QCoreApplication::translate("HandActionKind", row(kind).title);
}

QString symbol(HandActionKind kind)
{
    return QString::fromLatin1(row(kind).symbol);
}

const std::vector<HandActionGroup>& handActionGroups()
{
    using K = HandActionKind;
    // The headings are translated once, on the first call, so a translator has to be installed
    // before then to affect them. A new kind must be added to one section here as well as to the
    // table.
    static const std::vector<HandActionGroup> groups = {
        {QString(), {K::none}},
        {QCoreApplication::translate("HandActionKind", "Keys"),
         {K::escape, K::returnKey, K::space, K::tab, K::deleteKey, K::copy, K::paste, K::undo, K::selectAll,
          K::playPause, K::customShortcut}},
        {QCoreApplication::translate("HandActionKind", "Nuvaro"),
         {K::record, K::startRecording, K::captureArea, K::captureDisplay, K::recordWindow, K::recordArea,
          K::recordDisplay, K::stopRecording, K::dictation, K::kovaAssistant}},
        {QCoreApplication::translate("HandActionKind", "Window"),
         {K::minimizeWindow, K::closeWindow, K::fullScreenWindow, K::snapLeftHalf, K::snapRightHalf,
          K::snapLeftQuarter, K::snapRightQuarter, K::maximizeWindow}},
        {QCoreApplication::translate("HandActionKind", "Desktop"),
         {K::missionControl, K::showDesktop, K::appWindows, K::previousSpace, K::nextSpace, K::pauseHandControl}},
    };
    return groups;
}

Qt::KeyboardModifiers HandShortcut::flags() const
{
    // Starts empty and copies four known bits, so other stored bits never reach the result. Each
    // test yields the masked bit, which setFlag takes as a bool: 0x20000 turns Shift on.
    Qt::KeyboardModifiers result;
    result.setFlag(Qt::ShiftModifier, modifiers & shift);
    result.setFlag(Qt::ControlModifier, modifiers & control);
    result.setFlag(Qt::AltModifier, modifiers & alt);
    result.setFlag(Qt::MetaModifier, modifiers & super);
    return result;
}

QString HandShortcut::display() const
{
    QStringList parts;
    // The order of this array is the display order, whatever the bit values. Modifiers 0xC0000
    // hold control and alt, so with the key "K" the result is "Ctrl+Alt+K".
    const std::pair<std::uint64_t, const char*> names[] = {
        {control, "Ctrl"}, {alt, "Alt"}, {shift, "Shift"}, {super, "Super"}};
    for (const auto& [bit, name] : names) {
        if (modifiers & bit) {
            parts << QString::fromLatin1(name);
        }
    }
    if (!key.isEmpty()) {
        parts << key;
    }
    return parts.join(QLatin1Char('+'));
}

QJsonObject HandShortcut::toJson() const
{
    // modifiers is written as a signed number, so a value above the qint64 maximum would turn
    // negative and be refused on reading. HandControlSettings::save() checks for that before it
    // calls this.
    return {{QStringLiteral("keyCode"), int(keyCode)},
            {QStringLiteral("modifiers"), qint64(modifiers)},
            {QStringLiteral("key"), key}};
}

platform::Result<HandShortcut, QString> HandShortcut::fromJson(const QJsonValue& json)
{
    if (!json.isObject()) {
        return QStringLiteral("a shortcut is not an object");
    }
    const QJsonObject object = json.toObject();
    const auto keyCode = wholeNumber(object.value(QLatin1String("keyCode")));
    // The range is checked before the value is narrowed to 16 bits, where 65536 would become 0.
    if (!keyCode || *keyCode < 0 || *keyCode > 0xFFFF) {
        return QStringLiteral("a shortcut's keyCode is missing or not within 0 to 65535");
    }
    const auto modifiers = wholeNumber(object.value(QLatin1String("modifiers")));
    // A negative number would turn into high bits when cast to unsigned: -1 would set all 64,
    // every modifier included.
    if (!modifiers || *modifiers < 0) {
        return QStringLiteral("a shortcut's modifiers are missing or negative");
    }
    const QJsonValue key = object.value(QLatin1String("key"));
    // An empty string is accepted, and display() then leaves the key out.
    if (!key.isString()) {
        return QStringLiteral("a shortcut's key is missing or not a string");
    }
    return HandShortcut{std::uint16_t(*keyCode), std::uint64_t(*modifiers), key.toString()};
}

QString HandActionBinding::title() const
{
    // A customShortcut that has no combination yet falls through to the kind's own title.
    if (kind == HandActionKind::customShortcut && shortcut) {
        return shortcut->display();
    }
    return hands::title(kind);
}

QJsonObject HandActionBinding::toJson() const
{
    QJsonObject object{{QStringLiteral("kind"), rawValue(kind)}};
    // Written for any kind that carries one, not just customShortcut, so that a binding reads back
    // equal to the one stored.
    if (shortcut) {
        object.insert(QStringLiteral("shortcut"), shortcut->toJson());
    }
    return object;
}

platform::Result<HandActionBinding, QString> HandActionBinding::fromJson(const QJsonValue& json)
{
    if (!json.isObject()) {
        return QStringLiteral("a binding is not an object");
    }
    const QJsonObject object = json.toObject();
    const QJsonValue rawKind = object.value(QLatin1String("kind"));
    const auto kind = rawKind.isString() ? handActionKind(rawKind.toString()) : std::nullopt;
    // A missing, non-text or unknown kind fails the binding. decodeBindings() in the settings then
    // gives up the whole document, so renaming a raw value would cost users their other stored
    // bindings too.
    if (!kind) {
        return QStringLiteral("a binding's kind is missing or names no action");
    }
    HandActionBinding binding{*kind, std::nullopt};
    const QJsonValue shortcut = object.value(QLatin1String("shortcut"));
    if (!shortcut.isUndefined() && !shortcut.isNull()) {
        auto decoded = HandShortcut::fromJson(shortcut);
        // A malformed shortcut fails the binding even when its kind doesn't use one.
        if (!decoded) {
            return decoded.error();
        }
        binding.shortcut = decoded.value();
    }
    return binding;
}

} // namespace nuvaro::hands
