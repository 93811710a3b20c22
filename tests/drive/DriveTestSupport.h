/*
 * Gives drive tests a token source with a fixed answer and a minimal valid row.
 */
#pragma once

#include "drive/DriveApi.h"

#include <QJsonObject>

#include <QCoroTask>

#include <optional>

namespace nuvaro::test {

// A token provider that always yields `token`.
inline QCoro::Task<std::optional<QString>> yieldToken(std::optional<QString> token) { co_return token; }

// Each call passes a copy of the token into the coroutine, so the task does not depend on the
// provider's lifetime. Pass nullopt to act as signed out.
inline drive::DriveApi::TokenProvider fixedToken(std::optional<QString> token)
{
    return [token] { return yieldToken(token); };
}

// A well-formed row.
inline QJsonObject driveRow(const QString& id, const QString& kind = QStringLiteral("file"),
                            const QString& version = QStringLiteral("1700000000000000"))
{
    return QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("kind"), kind}, {QStringLiteral("version"), version}};
}

} // namespace nuvaro::test
