/*
 * Holds the listed shots as a flat list in which each path occurs once and serves as the identity
 * of its row. apply() turns the old list into the new one by single removals, moves and insertions
 * instead of a reset, so views keep their selection and scroll position for the rows that stay.
 * Rows whose file was modified are announced last, by dataChanged.
 */
#include "screenshots/ScreenshotFilmStripModel.h"

#include <QFileInfo>
#include <QSet>

namespace nuvaro::screenshots {

int ScreenshotFilmStripModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent is a row, and rows of a flat list have no children.
    return parent.isValid() ? 0 : int(m_shots.size());
}

QVariant ScreenshotFilmStripModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_shots.size())
        return {};
    const ScreenshotLibrary::Shot& shot = m_shots[index.row()];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return displayName(shot.path);
    case PathRole:
        return shot.path;
    case ModifiedRole:
        return shot.modified;
    default:
        return {};
    }
}

QHash<int, QByteArray> ScreenshotFilmStripModel::roleNames() const
{
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(PathRole, "path");
    names.insert(ModifiedRole, "modified");
    return names;
}

int ScreenshotFilmStripModel::rowOf(const QString& path) const
{
    for (int row = 0; row < m_shots.size(); ++row)
        if (m_shots[row].path == path)
            return row;
    return -1;
}

// Points into the list, so it must not be kept across a call of apply().
const ScreenshotLibrary::Shot* ScreenshotFilmStripModel::shot(const QString& path) const
{
    const int row = rowOf(path);
    return row < 0 ? nullptr : &m_shots[row];
}

QString ScreenshotFilmStripModel::displayName(const QString& path)
{
    // Drops only the last suffix: "a.b.png" becomes "a.b".
    return QFileInfo(path).completeBaseName();
}

QStringList ScreenshotFilmStripModel::apply(const QList<ScreenshotLibrary::Shot>& incoming)
{
    QList<ScreenshotLibrary::Shot> shots;
    QSet<QString> wanted;
    // Of entries with the same path the first one counts.
    for (const ScreenshotLibrary::Shot& shot : incoming)
        if (!wanted.contains(shot.path)) {
            wanted.insert(shot.path);
            shots.append(shot);
        }

    // The old times have to be taken before the rows are overwritten below. A path that is new to
    // the list is not counted as changed.
    QHash<QString, QDateTime> before;
    for (const ScreenshotLibrary::Shot& shot : m_shots)
        before.insert(shot.path, shot.modified);
    QStringList changed;
    for (const ScreenshotLibrary::Shot& shot : shots) {
        auto known = before.constFind(shot.path);
        if (known != before.constEnd() && *known != shot.modified)
            changed.append(shot.path);
    }

    // From the end, so that a removal doesn't shift the rows still to be checked.
    for (int row = int(m_shots.size()) - 1; row >= 0; --row) {
        if (wanted.contains(m_shots[row].path))
            continue;
        beginRemoveRows({}, row, row);
        m_shots.removeAt(row);
        endRemoveRows();
    }
    // Rows above `row` are already final, so a match can only lie further down. From A, B, C to C,
    // A, D: B is gone by now, C moves from row 1 to row 0, A fits, and D is inserted at row 2.
    for (int row = 0; row < shots.size(); ++row) {
        if (row < m_shots.size() && m_shots[row].path == shots[row].path) {
            m_shots[row] = shots[row];
            continue;
        }
        int from = -1;
        for (int later = row + 1; later < m_shots.size(); ++later)
            if (m_shots[later].path == shots[row].path) {
                from = later;
                break;
            }
        if (from >= 0) {
            // Rows only move up here, so the destination is also the final row, and it never
            // equals `from`, which Qt would refuse.
            beginMoveRows({}, from, from, {}, row);
            m_shots.move(from, row);
            m_shots[row] = shots[row];
            endMoveRows();
        } else {
            beginInsertRows({}, row, row);
            m_shots.insert(row, shots[row]);
            endInsertRows();
        }
    }
    // Only now are the row numbers final; each of these paths is in the list, so rowOf() finds it.
    for (const QString& path : changed) {
        const QModelIndex at = index(rowOf(path));
        Q_EMIT dataChanged(at, at);
    }
    return changed;
}

} // namespace nuvaro::screenshots
