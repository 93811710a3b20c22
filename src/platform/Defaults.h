#pragma once

#include <QObject>
#include <QString>
#include <QJsonValue>
#include <QList>
#include <QVariant>

#include <memory>
#include <optional>
#include <utility>

namespace nuvaro::platform {

// The typed preference store: one JSON file per suite, each value tagged with
// its type so that Booleans, integers, doubles, texts, data, arrays and
// dictionaries read back as what was stored, in this process and in any
// other. Every write replaces the file atomically; every read sees the latest
// file (another process's writes included). Thread-safe.
//
// Supported values (nested freely inside arrays and dictionaries): bool,
// 64-bit integers (any Qt integer type that fits), double, QString,
// QByteArray, QVariantList, QVariantMap.
class Defaults : public QObject {
    Q_OBJECT
public:
    // The standard suite of this process, named by its bundle identifier:
    // AppPaths::forBundle's defaultsFile.
    static Defaults& standard();

    // The app group's shared suite, a file inside the group's container;
    // null when the process has no container for the group.
    static Defaults* appGroup(const QString& groupId);

    explicit Defaults(QString filePath, QObject* parent = nullptr);
    ~Defaults() override;

    QString filePath() const;

    // The stored value, or an invalid QVariant when the key is missing.
    QVariant value(const QString& key) const;
    bool contains(const QString& key) const;
    QStringList keys() const;

    // Stores `value` under `key` (an invalid QVariant removes the key).
    // False, with nothing stored, for a value of an unsupported type or when
    // the file cannot be written.
    bool setValue(const QString& key, const QVariant& value);
    bool remove(const QString& key);

    // For values that change in bursts (a window's place while it is
    // dragged): `value` is this process's value of `key` at once (reads here
    // see it), and the file is replaced once for all such writes made within
    // 250 ms of the first (on Scheduler::current()), so a burst costs one
    // replacement in place of one per change. Nothing is dropped: the queued
    // writes go out with the next setValue(), flush(), before the
    // application quits and when the store is destroyed. Other processes and
    // changed() see them once written. False, with nothing queued, for a
    // value of an unsupported type. Main thread only.
    bool setValueSoon(const QString& key, const QVariant& value);
    // Writes the queued writes now; false when the file cannot be written
    // (they are then lost, as a failed setValue() is).
    bool flush();

    // Typed reads: none when the key is missing or holds another type.
    std::optional<bool> boolean(const QString& key) const;
    // An integer; a stored double counts with its integral part (as a number
    // object's 64-bit value would), anything else is none.
    std::optional<qint64> integer(const QString& key) const;
    // An integer or a double.
    std::optional<double> number(const QString& key) const;
    std::optional<QString> string(const QString& key) const;
    std::optional<QByteArray> data(const QString& key) const;
    std::optional<QVariantList> array(const QString& key) const;
    std::optional<QVariantMap> dictionary(const QString& key) const;

    // True when `value` (and everything inside it) can be stored.
    static bool isSupported(const QVariant& value);

Q_SIGNALS:
    // A key's value changed: written here, or by another process (seen when
    // the file is replaced while this object watches it, or on the next read).
    void changed(const QString& key);

private:
    using Changes = QList<std::pair<QString, std::optional<QJsonValue>>>;
    bool writeChanges(const Changes& changes);

    struct State;
    std::unique_ptr<State> d;

    QVariantMap snapshot() const;
    void reloadIfChanged(QStringList* changedKeys) const;
    void emitChanged(const QStringList& keys) const;
};

} // namespace nuvaro::platform
