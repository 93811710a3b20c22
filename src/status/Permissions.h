#pragma once

#include <QHash>
#include <QString>

#include <array>

namespace nuvaro::status {

// The capabilities recording asks for, in the order the window lists them.
enum class PermissionKind { Camera, Microphone, Screen, Notifications };
inline constexpr std::array<PermissionKind, 4> allPermissionKinds{
    PermissionKind::Camera, PermissionKind::Microphone, PermissionKind::Screen, PermissionKind::Notifications};

inline size_t qHash(PermissionKind kind, size_t seed = 0)
{
    return ::qHash(int(kind), seed);
}

enum class PermissionState {
    // In force.
    Granted,
    // Not asked yet: a request would show a prompt. Linux has no consent
    // system, so only a kind not read yet is in this state.
    CanPrompt,
    // Missing or refused: only a change to the system can grant it now.
    NeedsSettings,
};

// The row title: "Camera", "Microphone", "Screen Recording", "Notifications".
QString permissionTitle(PermissionKind kind);
// Camera and notifications are optional; recording needs the other two.
bool permissionOptional(PermissionKind kind);
// The symbol name of the kind's icon (one bundled SVG each).
QString permissionSymbol(PermissionKind kind);

} // namespace nuvaro::status
