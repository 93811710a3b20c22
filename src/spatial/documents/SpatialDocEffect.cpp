/*
 * Turns a document-effect message into a checked effect, or into a verdict on why there is none.
 * SpatialDocEffects::parse() checks the envelope first, then the action, then the fields that
 * action needs, and hands each highlight anchor to SpatialDocAnchor::parse(). Without the right
 * type and a valid effect id the result is invalid; once the id is known, a defect gives an
 * unsupported result carrying that id. Required fields are strict, whereas overlong context or
 * notes are shortened and malformed rectangles skipped. Field values pass through the
 * SpatialDocWire readers, which yield nothing for what they do not accept.
 */
#include "spatial/documents/SpatialDocEffect.h"

#include "spatial/documents/SpatialDocView.h"
#include "spatial/documents/SpatialDocWire.h"

#include <QJsonArray>

namespace nuvaro::spatial {

namespace {

// The outcome of one text field of an anchor.
struct TextField {
    bool refused = false;
    std::optional<QString> value;
};

// Absent or null: absent. Not a string: refused. Cleaned (line breaks too);
// within `max` scalars it is the value (empty: absent); beyond it, cut to
// `max` characters when `cut`, else refused.
TextField text(const QJsonObject& object, QLatin1String key, int max, bool cut)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return {};
    if (!value.isString())
        return {true, std::nullopt};
    const QString cleaned = SpatialDocWire::clean(value.toString(), false);
    // The limit applies to the cleaned text, so whatever cleaning removes does not count. An empty
    // quote becomes absent, which matters for PDF anchors: they then need both a start and an end.
    if (SpatialDocWire::scalarCount(cleaned) <= max) {
        if (cleaned.isEmpty())
            return {};
        return {false, cleaned};
    }
    if (!cut)
        return {true, std::nullopt};
    // Combining marks can put the scalars over the limit while the
    // characters stay within it: the whole text is kept then.
    return {false, SpatialDocWire::cap(cleaned, max)};
}

bool isAbsent(const QJsonValue& value) { return value.isUndefined() || value.isNull(); }

} // namespace

QString SpatialDocAnchor::kindName(Kind kind)
{
    return kind == Kind::Pdf ? QStringLiteral("pdf") : QStringLiteral("reading");
}

std::optional<std::array<double, 4>> SpatialDocAnchor::rect(const QJsonValue& value)
{
    if (!value.isArray())
        return std::nullopt;
    const QJsonArray array = value.toArray();
    if (array.size() != 4)
        return std::nullopt;
    QList<double> values;
    for (const QJsonValue& element : array) {
        // Elements that are no numbers are left out, so the size check after the loop refuses the
        // whole rectangle.
        if (const auto number = SpatialDocWire::number(element))
            values.append(*number);
    }
    if (values.size() < 4)
        return std::nullopt;
    for (const double v : values) {
        if (v < -1 || v > 101)
            return std::nullopt;
    }
    // The last two values are the far corner, not a width and height: [50, 50, 20, 20] is refused,
    // while a rectangle of zero size such as [10, 20, 10, 20] passes.
    if (values[2] < values[0] || values[3] < values[1])
        return std::nullopt;
    return std::array<double, 4>{values[0], values[1], values[2], values[3]};
}

std::optional<SpatialDocAnchor> SpatialDocAnchor::parse(const QJsonValue& value, int index)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    if (object.isEmpty())
        return std::nullopt;

    SpatialDocAnchor anchor;
    const QJsonValue kind = object.value(QLatin1String("kind"));
    if (kind == QJsonValue(QLatin1String("reading")))
        anchor.kind = Kind::Reading;
    else if (kind == QJsonValue(QLatin1String("pdf")))
        anchor.kind = Kind::Pdf;
    else
        return std::nullopt;

    // An "i" that is missing or no integer falls back to the anchor's position in the array, so
    // the third anchor gets 2. The range check covers the fallback as well.
    anchor.i = SpatialDocWire::integer(object.value(QLatin1String("i"))).value_or(index);
    if (anchor.i < 0 || anchor.i > 7)
        return std::nullopt;

    // Passage text over its limit refuses the anchor; prefix, suffix and note are cut instead.
    // Each row points to the member it fills, so a new text field needs only a row here.
    const struct {
        QLatin1String key;
        int max;
        bool cut;
        std::optional<QString> SpatialDocAnchor::*field;
    } texts[] = {
        {QLatin1String("quote"), 2 * maxQuote, false, &SpatialDocAnchor::quote},
        {QLatin1String("start"), 2 * maxEdge, false, &SpatialDocAnchor::start},
        {QLatin1String("end"), 2 * maxEdge, false, &SpatialDocAnchor::end},
        {QLatin1String("prefix"), maxContext, true, &SpatialDocAnchor::prefix},
        {QLatin1String("suffix"), maxContext, true, &SpatialDocAnchor::suffix},
        {QLatin1String("note"), maxNote, true, &SpatialDocAnchor::note},
    };
    for (const auto& field : texts) {
        TextField read = text(object, field.key, field.max, field.cut);
        if (read.refused)
            return std::nullopt;
        // The member pointer is applied last: field.field is read first, then used to select the
        // member of `anchor`.
        anchor.*field.field = std::move(read.value);
    }

    if (anchor.kind == Kind::Reading) {
        anchor.block = SpatialDocWire::integer(object.value(QLatin1String("block")));
        // Blocks count from 0 and pages from 1. A reading anchor may come without any passage
        // text, but a PDF anchor needs a quote or both edges.
        if (!anchor.block || *anchor.block < 0)
            return std::nullopt;
    } else {
        anchor.page = SpatialDocWire::integer(object.value(QLatin1String("page")));
        if (!anchor.page || *anchor.page < 1)
            return std::nullopt;
        if (!anchor.quote && !(anchor.start && anchor.end))
            return std::nullopt;
    }

    // Rectangles are optional hints: a value that is no array is ignored, and a bad entry costs
    // only itself, not the anchor.
    const QJsonValue rects = object.value(QLatin1String("rects"));
    if (rects.isArray()) {
        const QJsonArray array = rects.toArray();
        // At most 64 entries are looked at, whatever the array holds.
        const qsizetype examined = std::min<qsizetype>(array.size(), 64);
        for (qsizetype n = 0; n < examined && anchor.rects.size() < maxRects; ++n) {
            if (const auto r = rect(array.at(n)))
                anchor.rects.append(*r);
        }
    }
    return anchor;
}

// SpatialDocEffects::parse() recognises actions by these names, so changing one changes which
// messages are accepted.
QString SpatialDocEffect::actionName(Action action)
{
    switch (action) {
    case Action::Open: return QStringLiteral("open");
    case Action::Highlight: return QStringLiteral("highlight");
    case Action::Clear: return QStringLiteral("clear");
    case Action::Close: return QStringLiteral("close");
    }
    return {};
}

QString SpatialDocEffect::styleName(Style style)
{
    // SpatialDocEffects::parse() spells these two words out again when it reads "style"; keep both
    // places in step.
    return style == Style::Risk ? QStringLiteral("risk") : QStringLiteral("focus");
}

SpatialDocParsed SpatialDocParsed::valid(SpatialDocEffect effect)
{
    SpatialDocParsed parsed;
    parsed.outcome = Outcome::Effect;
    // The id and doc must be copied before the effect is moved from below.
    parsed.effectId = effect.effectId;
    parsed.doc = effect.doc;
    parsed.effect = std::move(effect);
    return parsed;
}

SpatialDocParsed SpatialDocParsed::unsupported(QString effectId, std::optional<QString> doc)
{
    SpatialDocParsed parsed;
    parsed.outcome = Outcome::Unsupported;
    parsed.effectId = std::move(effectId);
    parsed.doc = std::move(doc);
    return parsed;
}

SpatialDocParsed SpatialDocEffects::parse(const QJsonObject& message, std::optional<qsizetype> byteCount)
{
    // The same word is held by docEffectType in KovaDocEffects.h; the two must stay equal.
    if (message.value(QLatin1String("type")) != QJsonValue(QLatin1String("doc_effect")))
        return SpatialDocParsed::invalid();
    const auto effectId = SpatialDocWire::uuid(message.value(QLatin1String("effect_id")));
    if (!effectId)
        return SpatialDocParsed::invalid();

    const QJsonValue docValue = message.value(QLatin1String("doc"));
    const auto doc = SpatialDocWire::uuid(docValue);
    // From here every defect is answered; "without doc" where the doc is
    // missing or broken, which `doc` already says.
    const SpatialDocParsed refused = SpatialDocParsed::unsupported(*effectId, doc);

    // A missing or non-integer version reads as none, which equals no version and is refused too.
    if (SpatialDocWire::integer(message.value(QLatin1String("v"))) != SpatialDocEffect::version)
        return refused;

    SpatialDocEffect effect;
    effect.effectId = *effectId;
    effect.doc = doc;
    const QJsonValue action = message.value(QLatin1String("action"));
    static const SpatialDocEffect::Action actions[] = {SpatialDocEffect::Action::Open,
                                                       SpatialDocEffect::Action::Highlight,
                                                       SpatialDocEffect::Action::Clear,
                                                       SpatialDocEffect::Action::Close};
    bool known = false;
    for (const auto candidate : actions) {
        if (action == QJsonValue(SpatialDocEffect::actionName(candidate))) {
            effect.action = candidate;
            known = true;
        }
    }
    if (!known)
        return refused;

    // A caller that passes no byte count gets no size check.
    if (byteCount && *byteCount > SpatialDocEffect::maxBytes)
        return refused;

    const QJsonValue source = message.value(QLatin1String("source"));
    if (!isAbsent(source)) {
        if (!source.isString() || !SpatialDocView::sources().contains(source.toString()))
            return refused;
        effect.source = source.toString();
    }

    // A doc that is present but malformed is refused for every action, even for clear and close,
    // which accept a message without one.
    if (!isAbsent(docValue) && !doc)
        return refused;

    const QJsonValue rev = message.value(QLatin1String("rev"));
    if (!isAbsent(rev)) {
        effect.rev = SpatialDocWire::rev(rev);
        if (!effect.rev)
            return refused;
    }

    // Open, clear and close return here, before anchors, style and replace are read. Errors in
    // those fields therefore do not matter to them, and the effect keeps its defaults there.
    switch (effect.action) {
    case SpatialDocEffect::Action::Open:
        if (!doc)
            return refused;
        return SpatialDocParsed::valid(std::move(effect));
    case SpatialDocEffect::Action::Clear:
    case SpatialDocEffect::Action::Close:
        return SpatialDocParsed::valid(std::move(effect));
    case SpatialDocEffect::Action::Highlight:
        break;
    }

    if (!doc)
        return refused;
    const QJsonValue anchors = message.value(QLatin1String("anchors"));
    if (!anchors.isArray())
        return refused;
    const QJsonArray array = anchors.toArray();
    if (array.isEmpty() || array.size() > SpatialDocEffect::maxAnchors)
        return refused;

    const QJsonValue style = message.value(QLatin1String("style"));
    // Absent, null and "focus" all leave the default style in place; any other value except "risk"
    // refuses the effect.
    if (style == QJsonValue(QLatin1String("risk")))
        effect.style = SpatialDocEffect::Style::Risk;
    else if (!isAbsent(style) && style != QJsonValue(QLatin1String("focus")))
        return refused;

    QList<int> numbers;
    for (qsizetype n = 0; n < array.size(); ++n) {
        auto anchor = SpatialDocAnchor::parse(array.at(n), int(n));
        // One bad anchor refuses the whole effect, and so does a repeated number. Fallback numbers
        // count too: if the first anchor says 1 and the second has no "i", both are 1 and the
        // effect is refused.
        if (!anchor || numbers.contains(anchor->i))
            return refused;
        numbers.append(anchor->i);
        effect.anchors.append(std::move(*anchor));
    }

    const QJsonValue replace = message.value(QLatin1String("replace"));
    if (!isAbsent(replace)) {
        const auto flag = SpatialDocWire::boolean(replace);
        if (!flag)
            return refused;
        effect.replace = *flag;
    }
    return SpatialDocParsed::valid(std::move(effect));
}

} // namespace nuvaro::spatial
