/*
 * Maps a permission kind to its translated row title, its symbol name and whether recording can do
 * without it.
 */
#include "status/Permissions.h"

#include <QCoreApplication>

namespace nuvaro::status {

QString permissionTitle(PermissionKind kind)
{
    // The switch has no default, so a compiler that checks enum switches can report a kind added
    // without a title. A value outside the enum gets the empty string below.
    switch (kind) {
    case PermissionKind::Camera:
        // Free functions have no tr(), so the translation context is named here.
        return QCoreApplication::translate("Permissions", "Camera");
    case PermissionKind::Microphone:
        return QCoreApplication::translate("Permissions", "Microphone");
    case PermissionKind::Screen:
        return QCoreApplication::translate("Permissions", "Screen Recording");
    case PermissionKind::Notifications:
        return QCoreApplication::translate("Permissions", "Notifications");
    }
    return {};
}

bool permissionOptional(PermissionKind kind)
{
    return kind == PermissionKind::Camera || kind == PermissionKind::Notifications;
}

QString permissionSymbol(PermissionKind kind)
{
    switch (kind) {
    case PermissionKind::Camera:
        return QStringLiteral("video.fill");
    case PermissionKind::Microphone:
        return QStringLiteral("mic.fill");
    case PermissionKind::Screen:
        return QStringLiteral("rectangle.inset.filled.and.person.filled");
    case PermissionKind::Notifications:
        return QStringLiteral("bell.badge.fill");
    }
    return {};
}

} // namespace nuvaro::status
