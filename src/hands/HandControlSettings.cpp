#include "hands/HandControlSettings.h"

#include "hands/HandGestureEngine.h"
#include "platform/Defaults.h"

#include <QJsonDocument>
#include <QLoggingCategory>

#include <algorithm>
#include <limits>

namespace nuvaro::hands {

Q_LOGGING_CATEGORY(lcHandSettings, "nuvaro.hands.settings")

namespace {

const QString bindingsKey = QStringLiteral("handControl.bindings");
const QString holdSecondsKey = QStringLiteral("handControl.holdSeconds");
const QString palmScrollKey = QStringLiteral("handControl.palmScroll");
const QString scrollSpeedKey = QStringLiteral("handControl.scrollSpeed");
const QString scrollReversedKey = QStringLiteral("handControl.scrollReversed");
const QString migratedThumbsUpKey = QStringLiteral("handControl.migrated.thumbsUp");
const QString migratedKovaKey = QStringLiteral("handControl.migrated.kova2");

constexpr double defaultHoldSeconds = 0.5;
constexpr double defaultScrollSpeed = 1.0;

// A preference read as a Boolean the way a plain preference read does: a
// Boolean as it is, a number as non-zero, a text as "true", "yes" or a
// non-zero integer; anything else (or nothing) is false.
bool plainBoolean(const platform::Defaults& defaults, const QString& key)
{
    if (const auto value = defaults.boolean(key)) {
        return *value;
    }
    if (const auto number = defaults.number(key)) {
        return *number != 0;
    }
    if (const auto text = defaults.string(key)) {
        const QString word = text->trimmed().toLower();
        return word == QLatin1String("true") || word == QLatin1String("yes") || word.toLongLong() != 0;
    }
    return false;
}

// A positive stored number, else the fallback (missing, zero, negative, or
// not a number at all).
double positiveNumber(const platform::Defaults& defaults, const QString& key, double fallback)
{
    const double value = defaults.number(key).value_or(0);
    return value > 0 ? value : fallback;
}

// A member name as a count: an optional sign and ASCII digits, within 64
// bits.
std::optional<qint64> countNamed(const QString& name)
{
    const qsizetype start = (name.startsWith(QLatin1Char('+')) || name.startsWith(QLatin1Char('-'))) ? 1 : 0;
    if (name.size() == start) {
        return std::nullopt;
    }
    for (qsizetype i = start; i < name.size(); ++i) {
        if (name[i] < QLatin1Char('0') || name[i] > QLatin1Char('9')) {
            return std::nullopt;
        }
    }
    // QString reads a leading "+" as C does, so the sign needs no help.
    bool ok = false;
    const qint64 count = name.toLongLong(&ok, 10);
    return ok ? std::optional(count) : std::nullopt;
}

// The stored bindings document, or none when it is missing or cannot be
// decoded as a whole. Two members naming one count ("4" and "+4"): the one
// in the form save() writes wins, else the first in code-point order.
std::optional<HandControlSettings::Bindings> decodeBindings(const platform::Defaults& defaults)
{
    const auto data = defaults.data(bindingsKey);
    if (!data) {
        return std::nullopt;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(*data, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return std::nullopt;
    }
    const QJsonObject object = document.object();
    HandControlSettings::Bindings bindings;
    std::map<qint64, bool> canonical;
    // QJsonObject keeps its members sorted by name.
    for (auto member = object.begin(); member != object.end(); ++member) {
        auto binding = HandActionBinding::fromJson(member.value());
        if (!binding) {
            return std::nullopt;
        }
        const auto count = countNamed(member.key());
        if (!count) {
            continue;
        }
        const bool isCanonical = member.key() == QString::number(*count);
        const auto seen = canonical.find(*count);
        if (seen == canonical.end() || (isCanonical && !seen->second)) {
            bindings[*count] = binding.value();
            canonical[*count] = isCanonical;
        }
    }
    return bindings;
}

} // namespace

HandControlSettings& HandControlSettings::shared()
{
    static HandControlSettings* const instance = new HandControlSettings(platform::Defaults::standard());
    return *instance;
}

const std::array<int, 12>& HandControlSettings::counts()
{
    static const std::array<int, 12> all = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, HandGestureEngine::thumbsUp};
    return all;
}

const HandControlSettings::Bindings& HandControlSettings::factoryBindings()
{
    static const Bindings bindings = {
        {0, {HandActionKind::dictation, std::nullopt}},
        {1, {HandActionKind::escape, std::nullopt}},
        {2, {HandActionKind::kovaAssistant, std::nullopt}},
        {3, {HandActionKind::record, std::nullopt}},
        {4, {HandActionKind::captureArea, std::nullopt}},
        {HandGestureEngine::thumbsUp, {HandActionKind::startRecording, std::nullopt}},
    };
    return bindings;
}

HandActionBinding HandControlSettings::previousDefault3()
{
    return {HandActionKind::recordWindow, std::nullopt};
}

HandControlSettings::HandControlSettings(platform::Defaults& defaults, QObject* parent)
    : QObject(parent), m_defaults(defaults)
{
    Bindings bindings = decodeBindings(defaults).value_or(factoryBindings());
    m_holdSeconds = positiveNumber(defaults, holdSecondsKey, defaultHoldSeconds);
    m_palmScroll = defaults.boolean(palmScrollKey).value_or(true);
    m_scrollSpeed = positiveNumber(defaults, scrollSpeedKey, defaultScrollSpeed);
    m_scrollReversed = plainBoolean(defaults, scrollReversedKey);

    // Versions before the thumbs-up had no binding for it.
    if (!plainBoolean(defaults, migratedThumbsUpKey)) {
        write(migratedThumbsUpKey, true);
        if (!bindings.contains(HandGestureEngine::thumbsUp)) {
            bindings[HandGestureEngine::thumbsUp] = {HandActionKind::startRecording, std::nullopt};
        }
    }
    migrateRecord(bindings, defaults);
    // Written whether or not anything changed: a first start stores the
    // factory document, and an undecodable one is replaced.
    setBindings(std::move(bindings));

    // Versions before the assistant had no binding for it: give it the first
    // free count of those that make sense for it, if any is free.
    if (!plainBoolean(defaults, migratedKovaKey)) {
        write(migratedKovaKey, true);
        const bool bound = std::any_of(m_bindings.begin(), m_bindings.end(), [](const auto& entry) {
            return entry.second.kind == HandActionKind::kovaAssistant;
        });
        if (!bound) {
            for (const qint64 count : {2, 5, 6, 7, 8, 9, 10}) {
                const auto entry = m_bindings.find(count);
                if (entry == m_bindings.end() || entry->second.kind == HandActionKind::none) {
                    Bindings changed = m_bindings;
                    changed[count] = {HandActionKind::kovaAssistant, std::nullopt};
                    setBindings(std::move(changed));
                    break;
                }
            }
        }
    }
}

bool HandControlSettings::migrateRecord(Bindings& bindings, platform::Defaults& defaults)
{
    if (plainBoolean(defaults, QString::fromLatin1(migratedRecordKey))) {
        return false;
    }
    if (!defaults.setValue(QString::fromLatin1(migratedRecordKey), true)) {
        qCWarning(lcHandSettings) << "could not store" << migratedRecordKey;
    }
    const auto three = bindings.find(3);
    if (three != bindings.end() && three->second == previousDefault3()) {
        three->second = {HandActionKind::record, std::nullopt};
        return true;
    }
    return false;
}

void HandControlSettings::write(const QString& key, const QVariant& value)
{
    if (!m_defaults.setValue(key, value)) {
        qCWarning(lcHandSettings) << "could not store" << key;
    }
}

void HandControlSettings::setBindings(Bindings bindings)
{
    Q_EMIT aboutToChange();
    m_bindings = std::move(bindings);
    save();
}

template <typename T>
void HandControlSettings::assign(T& field, T value, const QString& key)
{
    Q_EMIT aboutToChange();
    field = value;
    write(key, value);
}

void HandControlSettings::setHoldSeconds(double seconds)
{
    assign(m_holdSeconds, seconds, holdSecondsKey);
}

void HandControlSettings::setPalmScroll(bool on)
{
    assign(m_palmScroll, on, palmScrollKey);
}

void HandControlSettings::setScrollSpeed(double speed)
{
    assign(m_scrollSpeed, speed, scrollSpeedKey);
}

void HandControlSettings::setScrollReversed(bool reversed)
{
    assign(m_scrollReversed, reversed, scrollReversedKey);
}

void HandControlSettings::setOn(bool on)
{
    Q_EMIT aboutToChange();
    m_isOn = on;
}

HandActionBinding HandControlSettings::binding(qint64 count) const
{
    const auto entry = m_bindings.find(count);
    return entry == m_bindings.end() ? HandActionBinding::none() : entry->second;
}

void HandControlSettings::resetToDefaults()
{
    setBindings(factoryBindings());
    setHoldSeconds(defaultHoldSeconds);
    setPalmScroll(true);
    setScrollSpeed(defaultScrollSpeed);
    setScrollReversed(false);
}

void HandControlSettings::save()
{
    QJsonObject document;
    for (const auto& [count, binding] : m_bindings) {
        // Modifiers past 63 bits cannot be a JSON integer: writing them would
        // store a document that no longer reads back.
        if (binding.shortcut && binding.shortcut->modifiers > std::uint64_t(std::numeric_limits<qint64>::max())) {
            qCWarning(lcHandSettings) << "bindings not stored: a shortcut's modifiers are out of range";
            return;
        }
        document.insert(QString::number(count), binding.toJson());
    }
    write(bindingsKey, QJsonDocument(document).toJson(QJsonDocument::Compact));
}

} // namespace nuvaro::hands
