#pragma once

#include "platform/Result.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <Qt>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace nuvaro::hands {

// What a held finger count can be bound to. The raw value (the case's name)
// is what is stored, so it never changes.
enum class HandActionKind {
    none,
    escape,
    returnKey,
    space,
    tab,
    deleteKey,
    copy,
    paste,
    undo,
    selectAll,
    playPause,
    customShortcut,
    captureArea,
    captureDisplay,
    recordWindow,
    recordArea,
    recordDisplay,
    startRecording,
    stopRecording,
    record,
    dictation,
    kovaAssistant,
    minimizeWindow,
    closeWindow,
    fullScreenWindow,
    snapLeftHalf,
    snapRightHalf,
    snapLeftQuarter,
    snapRightQuarter,
    maximizeWindow,
    missionControl,
    showDesktop,
    appWindows,
    previousSpace,
    nextSpace,
    pauseHandControl,
};

// Every kind, in declaration order.
std::span<const HandActionKind> allHandActionKinds();
// The stored name of the kind.
QString rawValue(HandActionKind kind);
// The kind whose raw value is exactly `raw`; none for any other text.
std::optional<HandActionKind> handActionKind(const QString& raw);
// The label shown in the action picker and after the action ran.
QString title(HandActionKind kind);
// The name of the symbol image shown beside the title.
QString symbol(HandActionKind kind);

// The picker's sections, in order; each kind is in exactly one. The first
// section has no heading (an empty title).
struct HandActionGroup {
    QString title;
    std::vector<HandActionKind> kinds;
};
const std::vector<HandActionGroup>& handActionGroups();

// A recorded key combination, for the "Keyboard shortcut…" action.
struct HandShortcut {
    // The modifier bits as stored; other bits are kept and compared but
    // ignored when the shortcut is shown or sent.
    static constexpr std::uint64_t shift = 0x20000;
    static constexpr std::uint64_t control = 0x40000;
    static constexpr std::uint64_t alt = 0x80000;
    static constexpr std::uint64_t super = 0x100000;

    // The X keycode the shortcut recorder captured.
    std::uint16_t keyCode = 0;
    std::uint64_t modifiers = 0;
    // The key's printable label ("C", "4").
    QString key;

    // The modifiers as Qt's set (Super is Qt's Meta).
    Qt::KeyboardModifiers flags() const;
    // The modifiers as keyboards label them, in the order Ctrl, Alt, Shift,
    // Super, then the key, joined with "+": "Ctrl+Alt+Shift+Super+K",
    // "Super+V", "K"; an empty key is left out ("Super").
    QString display() const;

    bool operator==(const HandShortcut&) const = default;

    // {"keyCode": number, "modifiers": number, "key": string}; reading
    // requires all three, a keyCode within 0 to 65535 and modifiers of 0 or
    // more.
    QJsonObject toJson() const;
    static platform::Result<HandShortcut, QString> fromJson(const QJsonValue& json);
};

// What one finger count is bound to. Any binding may carry a shortcut; only
// customShortcut uses it.
struct HandActionBinding {
    HandActionKind kind = HandActionKind::none;
    std::optional<HandShortcut> shortcut;

    // Kind none, no shortcut: the answer for a count bound to nothing.
    static HandActionBinding none() { return {}; }

    // The shortcut's display for a customShortcut with a shortcut, else the
    // kind's title.
    QString title() const;

    // Equal when the kinds are, and both have no shortcut or equal ones.
    bool operator==(const HandActionBinding&) const = default;

    // {"kind": raw value, "shortcut": object}, the shortcut only when
    // present; reading takes an absent or null shortcut as none.
    QJsonObject toJson() const;
    static platform::Result<HandActionBinding, QString> fromJson(const QJsonValue& json);
};

} // namespace nuvaro::hands
