/*
 * Checks the actions a gesture can be bound to: the names and groups of the kinds, how a shortcut
 * is shown, and how a binding is compared and stored as JSON. A kind's raw value is its stored
 * name, while its title is what is displayed, so the two are tested apart. Stored bindings are
 * decoded strictly, and one bad field refuses the whole binding.
 */
#include "hands/HandActions.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <set>

using namespace nuvaro::hands;

namespace {

// Takes any JSON value, so a failure row can be a bare string as well as an object.
QJsonValue json(const QByteArray& text)
{
    // Wrapped, as QJsonDocument takes no bare scalars.
    return QJsonDocument::fromJson(QByteArray("[") + text + "]").array().at(0);
}

// QJsonObject keeps its members sorted by name, so the expected texts do not depend on the order
// of insertion.
QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

TEST(HandActions, KindsByRawValueAndGroups)
{
    // The set and the sum together show that the groups cover the kinds without overlap: a kind
    // listed twice would raise the sum but not the set, and a missing one would shrink both.
    std::set<HandActionKind> grouped;
    std::size_t inGroups = 0;
    for (const HandActionGroup& group : handActionGroups()) {
        grouped.insert(group.kinds.begin(), group.kinds.end());
        inGroups += group.kinds.size();
    }
    const auto all = allHandActionKinds();
    EXPECT_EQ(inGroups, all.size());
    EXPECT_EQ(grouped, std::set<HandActionKind>(all.begin(), all.end()));
    // A null and an empty QString compare equal, so this asks just for an empty title.
    EXPECT_EQ(handActionGroups().front().title, QString());

    for (const HandActionKind kind : all) {
        EXPECT_EQ(handActionKind(rawValue(kind)), kind) << rawValue(kind).toStdString();
        QString capitalised = rawValue(kind);
        // Names are case-sensitive. This also requires each raw value to start with a lower-case
        // letter, or the changed name would still be found.
        capitalised[0] = capitalised[0].toUpper();
        EXPECT_EQ(handActionKind(capitalised), std::nullopt) << capitalised.toStdString();
    }
    EXPECT_EQ(handActionKind(QString()), std::nullopt);
    EXPECT_EQ(rawValue(HandActionKind::pauseHandControl), "pauseHandControl");

    // The desktop's own words where macOS names its features.
    EXPECT_EQ(title(HandActionKind::missionControl), "Window overview");
    EXPECT_EQ(title(HandActionKind::appWindows), "App windows");
    EXPECT_EQ(title(HandActionKind::previousSpace), "Previous workspace");
    EXPECT_EQ(handActionGroups().back().title, "Desktop");
    EXPECT_EQ(title(HandActionKind::record), QString::fromUtf8("Record\u2026"));
}

TEST(HandActions, ShortcutDisplay)
{
    // The modifiers are shown in a fixed order, since an OR of bits carries none. 0x1E0000 is the
    // four shown bits together. An empty key leaves no trailing plus sign.
    struct Row {
        std::uint64_t modifiers;
        const char* key;
        const char* expected;
    } rows[] = {
        {0x1E0000, "K", "Ctrl+Alt+Shift+Super+K"},
        {HandShortcut::super, "V", "Super+V"},
        {HandShortcut::super | HandShortcut::shift, "4", "Shift+Super+4"},
        {0, "K", "K"},
        {HandShortcut::super, "", "Super"},
        // Bits other than the four are kept but never shown.
        {0x1 | 0x100, "K", "K"},
    };
    for (const Row& row : rows) {
        const HandShortcut shortcut{40, row.modifiers, QString::fromLatin1(row.key)};
        EXPECT_EQ(shortcut.display(), row.expected) << row.expected;
    }
    // The extra 0x1 does not reach Qt's flags. The outer parentheses keep the commas inside the
    // braces from splitting the macro's arguments.
    EXPECT_EQ((HandShortcut{40, 0x1E0000 | 0x1, "K"}.flags()),
              Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier | Qt::MetaModifier);
}

TEST(HandActions, BindingTitlesAndEquality)
{
    const HandShortcut superV{55, HandShortcut::super, "V"};
    // Only a custom shortcut takes its title from the keys, or asks for them when there are none;
    // Escape ignores the shortcut it carries.
    EXPECT_EQ((HandActionBinding{HandActionKind::customShortcut, superV}.title()), "Super+V");
    EXPECT_EQ((HandActionBinding{HandActionKind::customShortcut, std::nullopt}.title()),
              QString::fromUtf8("Keyboard shortcut\u2026"));
    EXPECT_EQ((HandActionBinding{HandActionKind::escape, superV}.title()), "Escape key");

    // Equality covers the shortcut even where the title ignores it. The settings' migration tells
    // a plain recordWindow from one with a shortcut in the same way.
    EXPECT_NE((HandActionBinding{HandActionKind::recordWindow, std::nullopt}),
              (HandActionBinding{HandActionKind::recordWindow, superV}));
    HandShortcut extraBit = superV;
    extraBit.modifiers |= 0x1;
    EXPECT_NE((HandActionBinding{HandActionKind::customShortcut, superV}),
              (HandActionBinding{HandActionKind::customShortcut, extraBit}));
    EXPECT_EQ(HandActionBinding::none(), (HandActionBinding{HandActionKind::none, std::nullopt}));
}

TEST(HandActions, StoredForm)
{
    const HandActionBinding escape{HandActionKind::escape, std::nullopt};
    // Without a shortcut the member is left out, and a null one reads back as the same binding.
    EXPECT_EQ(compact(escape.toJson()), R"({"kind":"escape"})");
    EXPECT_EQ(HandActionBinding::fromJson(json(R"({"kind":"escape","shortcut":null})")).value(), escape);

    const HandActionBinding copy{HandActionKind::customShortcut, HandShortcut{54, HandShortcut::control, "C"}};
    const QJsonObject stored = copy.toJson();
    EXPECT_EQ(compact(stored.value("shortcut").toObject()), R"({"key":"C","keyCode":54,"modifiers":262144})");
    EXPECT_EQ(HandActionBinding::fromJson(stored).value(), copy);
    // Any 63-bit modifiers survive exactly.
    const HandActionBinding wide{HandActionKind::none, HandShortcut{65535, (1ULL << 62) + 1, ""}};
    // Goes through text to cover writing and parsing. 2^62 + 1 needs 63 bits while a double keeps
    // 53, so a detour through double would lose the final 1. The key code 65535 is accepted here;
    // 70000 is refused below.
    EXPECT_EQ(HandActionBinding::fromJson(json(compact(wide.toJson()))).value(), wide);

    // First the kind is unknown, in the wrong case, of the wrong type or missing, then the value
    // is no object at all. The other rows have a valid kind and one fault in the shortcut: out of
    // range, negative, fractional, missing or of the wrong type.
    const char* failures[] = {
        R"({"kind":"teleport"})",
        R"({"kind":"Escape"})",
        R"({"kind":""})",
        R"({"kind":3})",
        R"({})",
        R"("escape")",
        R"({"kind":"customShortcut","shortcut":{"keyCode":70000,"modifiers":0,"key":"C"}})",
        R"({"kind":"customShortcut","shortcut":{"keyCode":-1,"modifiers":0,"key":"C"}})",
        R"({"kind":"customShortcut","shortcut":{"keyCode":8.5,"modifiers":0,"key":"C"}})",
        R"({"kind":"customShortcut","shortcut":{"keyCode":8,"modifiers":-1,"key":"C"}})",
        R"({"kind":"customShortcut","shortcut":{"keyCode":8,"modifiers":1e30,"key":"C"}})",
        R"({"kind":"customShortcut","shortcut":{"keyCode":8,"modifiers":0}})",
        R"({"kind":"customShortcut","shortcut":{"keyCode":8,"modifiers":0,"key":7}})",
        R"({"kind":"customShortcut","shortcut":{"keyCode":"8","modifiers":0,"key":"C"}})",
        R"({"kind":"customShortcut","shortcut":"Super+C"})",
    };
    for (const char* text : failures) {
        const auto decoded = HandActionBinding::fromJson(json(text));
        EXPECT_FALSE(decoded.ok()) << text;
    }
}

} // namespace
