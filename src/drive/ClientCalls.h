#pragma once

#include "drive/DriveClient.h"
#include "drive/DriveUploads.h"

namespace nuvaro::drive::calls {

// The drive calls the extension makes, each through the client's
// refresh-and-retry (DriveClient::call), as tasks to await.
//
// Await these rather than a client.call() with a lambda written inside the
// co_await expression: GCC 12 destroys the captures of a closure made there
// twice (a CancelToken's count then goes wrong and the heap with it).
// These are plain functions, so the closure lives and dies outside the
// coroutine.

using platform::CancelToken;

inline QCoro::Task<DriveResult<DriveItem>> item(const DriveClient& client, QString id, CancelToken cancel)
{
    return client.call([id, cancel](DriveApi& api) { return api.item(id, cancel); });
}

inline QCoro::Task<DriveResult<DriveListPage>> listPage(const DriveClient& client, std::optional<QString> folderId,
                                                        std::optional<QString> cursor, int limit, CancelToken cancel)
{
    return client.call(
        [folderId, cursor, limit, cancel](DriveApi& api) { return api.listPage(folderId, cursor, limit, cancel); });
}

inline QCoro::Task<DriveResult<QList<DriveItem>>> list(const DriveClient& client, std::optional<QString> folderId,
                                                       CancelToken cancel)
{
    return client.call([folderId, cancel](DriveApi& api) { return api.list(folderId, cancel); });
}

inline QCoro::Task<DriveResult<DriveChangePage>> changes(const DriveClient& client, std::optional<QString> cursor,
                                                         CancelToken cancel)
{
    return client.call([cursor, cancel](DriveApi& api) { return api.changes(cursor, DriveApi::kPageSize, cancel); });
}

inline QCoro::Task<DriveResult<QString>> currentCursor(const DriveClient& client, CancelToken cancel)
{
    return client.call([cancel](DriveApi& api) { return api.currentCursor(cancel); });
}

inline QCoro::Task<DriveResult<DriveItem>> createFolder(const DriveClient& client, QString name,
                                                        std::optional<QString> parentId, CancelToken cancel)
{
    return client.call([name, parentId, cancel](DriveApi& api) { return api.createFolder(name, parentId, cancel); });
}

// A rename (`moved` false: `name` is the new name) or a move to `parentId`
// (renaming too when `name` is given).
inline QCoro::Task<DriveResult<DriveItem>> modify(const DriveClient& client, QString id, std::optional<QString> name,
                                                  bool moved, std::optional<QString> parentId,
                                                  std::optional<QString> ifVersion, CancelToken cancel)
{
    return client.call([=](DriveApi& api) {
        return moved ? api.move(id, parentId, name, ifVersion, cancel)
                     : api.rename(id, name.value_or(QString()), ifVersion, cancel);
    });
}

inline QCoro::Task<DriveResult<void>> trash(const DriveClient& client, QString id, std::optional<QString> ifVersion,
                                            CancelToken cancel)
{
    return client.call([id, ifVersion, cancel](DriveApi& api) { return api.trash(id, ifVersion, cancel); });
}

inline QCoro::Task<DriveResult<QUrl>> downloadUrl(const DriveClient& client, QString fileId, CancelToken cancel)
{
    return client.call(
        [fileId, cancel](DriveApi& api) { return api.downloadUrl(fileId, DriveApi::kSignedUrlLifetime, cancel); });
}

inline QCoro::Task<DriveResult<DriveItem>> upload(const DriveClient& client, QString path, QString name,
                                                  std::optional<QString> parentId, QString mimeType,
                                                  DriveUploads::Progress progress, CancelToken cancel)
{
    return client.call([=](DriveApi& api) {
        return DriveUploads(api).upload(path, name, parentId, mimeType, progress, cancel);
    });
}

inline QCoro::Task<DriveResult<DriveItem>> replaceContents(const DriveClient& client, QString fileId, QString path,
                                                           std::optional<QString> ifVersion, QString mimeType,
                                                           DriveUploads::Progress progress, CancelToken cancel)
{
    return client.call([=](DriveApi& api) {
        return DriveUploads(api).replaceContents(fileId, path, ifVersion, mimeType, progress, cancel);
    });
}

} // namespace nuvaro::drive::calls
