#pragma once

#include "screenshots/ScreenshotLibrary.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QString>

namespace nuvaro::screenshots {

// The film strip's rows: listed screenshots, newest first, identified by
// their standardized path. apply() turns the rows into a new listing with
// the fewest row changes: rows whose path is gone are removed, rows that
// moved are moved, new ones inserted; a row that stayed is reported changed
// (dataChanged) only when its file's modification time differs, so that its
// tile takes a new thumbnail and the others keep theirs. Main thread.
class ScreenshotFilmStripModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        PathRole = Qt::UserRole + 1,
        ModifiedRole,
    };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    // DisplayRole and ToolTipRole: the file name without its extension.
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<ScreenshotLibrary::Shot>& shots() const { return m_shots; }
    // The row of a path, or -1.
    int rowOf(const QString& path) const;
    // The shot with that path, or null.
    const ScreenshotLibrary::Shot* shot(const QString& path) const;

    // Shows `shots` (a path listed twice is kept once, the first time). The
    // result: the paths whose rows were reported changed.
    QStringList apply(const QList<ScreenshotLibrary::Shot>& shots);

    // The name a tile shows for a file: its name without the extension.
    static QString displayName(const QString& path);

private:
    QList<ScreenshotLibrary::Shot> m_shots;
};

} // namespace nuvaro::screenshots
