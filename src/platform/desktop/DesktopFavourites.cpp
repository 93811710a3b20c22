/*
 * Reads and replaces GNOME's favourites through GSettings, and inspects or edits the launchers of
 * Plasma's task managers by sending generated JavaScript over D-Bus. Both GNOME calls open their
 * settings through one helper that proves the schema and key usable first, and they release what
 * it returns. The Plasma calls differ only in the action word and the values put into the script:
 * plasmaScript builds the text, runPlasma sends it and turns the last printed word into an
 * outcome. No state is kept between calls.
 */
#include "platform/desktop/DesktopFavourites.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QJsonArray>
#include <QJsonDocument>

#include <gio/gio.h>

#include <vector>

namespace nuvaro::platform {
namespace {

const char kFavouritesKey[] = "favorite-apps";
const QString kPlasmaService = QStringLiteral("org.kde.plasmashell");
const QString kPlasmaPath = QStringLiteral("/PlasmaShell");
const QString kPlasmaInterface = QStringLiteral("org.kde.PlasmaShell");
constexpr int kPlasmaTimeoutMs = 10000;

// The settings of `schema` when it is installed with a string-list
// favourites key; the caller unrefs them.
GSettings* favouriteSettings(const QString& schema)
{
    // The default source is borrowed and is not unreferenced here, unlike the schema and key
    // fetched below. It is null when no schemas are installed at all.
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source)
        return nullptr;
    const QByteArray schemaId = schema.toUtf8();
    // TRUE searches the parent sources too, so a schema installed system-wide is found behind a
    // user's own directory.
    GSettingsSchema* found = g_settings_schema_source_lookup(source, schemaId.constData(), TRUE);
    if (!found)
        return nullptr;
    GSettings* settings = nullptr;
    // g_settings_schema_get_key aborts on a key the schema lacks, so its presence has to be tested
    // first.
    if (g_settings_schema_has_key(found, kFavouritesKey)) {
        GSettingsSchemaKey* key = g_settings_schema_get_key(found, kFavouritesKey);
        // The strv getter and setter used on this key need the type "as"; with another type
        // `settings` stays null and callers treat it like a missing schema.
        if (g_variant_type_equal(g_settings_schema_key_get_value_type(key), G_VARIANT_TYPE_STRING_ARRAY))
            settings = g_settings_new_full(found, nullptr, nullptr);
        g_settings_schema_key_unref(key);
    }
    // The settings object holds its own reference to the schema, so this one can go on success as
    // well as on failure.
    g_settings_schema_unref(found);
    return settings;
}

// A JSON array of text is a JavaScript literal too, once the two line
// separators that older engines refuse inside a string are escaped.
QString scriptLiteral(const QJsonValue& value)
{
    // Wrapped, since a document holds an array or an object only.
    QString text = QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact));
    // Cuts off the wrapping brackets: ["pin"] has 7 characters, and the 5 from index 1 are "pin"
    // with its quotes. A wrapped list [["a","b"]] becomes ["a","b"] the same way.
    text = text.mid(1, text.size() - 2);
    text.replace(QChar(0x2028), QStringLiteral("\\u2028"));
    text.replace(QChar(0x2029), QStringLiteral("\\u2029"));
    return text;
}

// Sends the script and blocks for its output. A D-Bus error, a time-out and an unknown last word
// all end as Failed, as does the "failed" the script prints when it finds no task manager.
DesktopFavourites::PlasmaOutcome runPlasma(const QString& script, const QDBusConnection& bus)
{
    using Outcome = DesktopFavourites::PlasmaOutcome;
    if (!DesktopFavourites::plasmaAvailable(bus))
        return Outcome::Failed;
    QDBusMessage call =
        QDBusMessage::createMethodCall(kPlasmaService, kPlasmaPath, kPlasmaInterface, QStringLiteral("evaluateScript"));
    call << script;
    const QDBusMessage reply = QDBusConnection(bus).call(call, QDBus::Block, kPlasmaTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1)
        return Outcome::Failed;
    // The script's print() output; ours prints one word last.
    const QStringList lines = reply.arguments().constFirst().toString().trimmed().split(QLatin1Char('\n'));
    // Splitting empty output still gives one empty string, so constLast() has an element to
    // return. Output such as "note\nadded\n" yields "added".
    const QString word = lines.constLast().trimmed();
    if (word == QLatin1String("added"))
        return Outcome::Added;
    if (word == QLatin1String("already"))
        return Outcome::Already;
    if (word == QLatin1String("removed"))
        return Outcome::Removed;
    if (word == QLatin1String("absent"))
        return Outcome::Absent;
    return Outcome::Failed;
}

} // namespace

std::optional<QStringList> DesktopFavourites::gnomeFavourites(const QString& schema)
{
    GSettings* settings = favouriteSettings(schema);
    if (!settings)
        return std::nullopt;
    // GLib returns a newly allocated, null-terminated array; the texts are copied into `list`
    // before g_strfreev releases it.
    gchar** values = g_settings_get_strv(settings, kFavouritesKey);
    QStringList list;
    for (gchar** value = values; value && *value; ++value)
        list << QString::fromUtf8(*value);
    g_strfreev(values);
    g_object_unref(settings);
    return list;
}

bool DesktopFavourites::setGnomeFavourites(const QStringList& favourites, const QString& schema)
{
    GSettings* settings = favouriteSettings(schema);
    if (!settings)
        return false;
    // Owns the encoded bytes that `values` only points into, so it has to live until
    // g_settings_set_strv has returned.
    std::vector<QByteArray> utf8;
    utf8.reserve(favourites.size());
    for (const QString& favourite : favourites)
        utf8.push_back(favourite.toUtf8());
    std::vector<const gchar*> values;
    for (const QByteArray& value : utf8)
        values.push_back(value.constData());
    // The setter takes no length and stops at this null; an empty list is therefore a lone null.
    values.push_back(nullptr);
    const bool written = g_settings_set_strv(settings, kFavouritesKey, values.data());
    // The write goes to the settings daemon asynchronously: wait for it, so
    // that a read right after sees the new list.
    g_settings_sync();
    g_object_unref(settings);
    return written;
}

bool DesktopFavourites::plasmaAvailable(const QDBusConnection& bus)
{
    QDBusConnectionInterface* daemon = bus.interface();
    // The interface is null on a connection that is not open, and a failed query gives the reply's
    // default value, false.
    return daemon && daemon->isServiceRegistered(kPlasmaService).value();
}

// Builds three variable lines followed by a fixed body. `launchers` has to include
// "applications:<desktopId>" itself for a repeated pin to be recognised, because the script
// compares only against `wanted` and never against `add`.
QString DesktopFavourites::plasmaScript(PlasmaAction action, const QString& desktopId, const QStringList& launchers)
{
    const QString actionWord = action == PlasmaAction::Pin     ? QStringLiteral("pin")
                               : action == PlasmaAction::Unpin ? QStringLiteral("unpin")
                                                               : QStringLiteral("find");
    QString script;
    // Each line fills its own single placeholder, so a "%1" inside a launcher's text is not
    // substituted by a later arg().
    script += QStringLiteral("var action = %1;\n").arg(scriptLiteral(actionWord));
    script += QStringLiteral("var wanted = %1;\n").arg(scriptLiteral(QJsonArray::fromStringList(launchers)));
    // Unpin and find pass an empty id; the script reads `add` only in its pin branch.
    script += QStringLiteral("var add = %1;\n").arg(scriptLiteral(QStringLiteral("applications:") + desktopId));
    // The loop visits all task managers before pin adds anything, since a later one may already
    // hold the application. `first` is the first task manager even if its list is empty. A stored
    // list may arrive as comma-separated text or as an array, so both are turned into an array.
    // The config group is set before each widget's reads and writes. With lists [a,b] and [b] and
    // `wanted` [b], unpin writes [a] and [], `removed` is 2 and "removed" is printed, while pin
    // prints "already" and writes nothing.
    script += QStringLiteral(R"js(var kinds = ["org.kde.plasma.taskmanager", "org.kde.plasma.icontasks"];
var first = null, found = false, removed = 0;
var all = panels();
for (var p = 0; p < all.length; ++p) {
    var widgets = all[p].widgets();
    for (var w = 0; w < widgets.length; ++w) {
        var widget = widgets[w];
        if (kinds.indexOf(widget.type) < 0) continue;
        widget.currentConfigGroup = ["General"];
        var value = widget.readConfig("launchers", []);
        var list = typeof value === "string" ? (value.length ? value.split(",") : []) : Array.prototype.slice.call(value);
        if (first === null) first = { widget: widget, list: list };
        var kept = list.filter(function (launcher) { return wanted.indexOf(launcher) < 0; });
        if (kept.length === list.length) continue;
        found = true;
        if (action === "unpin") {
            widget.writeConfig("launchers", kept);
            widget.reloadConfig();
            removed += list.length - kept.length;
        }
    }
}
if (first === null) print("failed");
else if (action === "pin") {
    if (found) print("already");
    else {
        first.list.push(add);
        first.widget.currentConfigGroup = ["General"];
        first.widget.writeConfig("launchers", first.list);
        first.widget.reloadConfig();
        print("added");
    }
} else if (action === "unpin") print(removed > 0 ? "removed" : "absent");
else print(found ? "already" : "absent");
)js");
    return script;
}

DesktopFavourites::PlasmaOutcome DesktopFavourites::plasmaPin(const QString& desktopId, const QStringList& launchers,
                                                              const QDBusConnection& bus)
{
    // The script can answer only added, already or failed for this action.
    return runPlasma(plasmaScript(PlasmaAction::Pin, desktopId, launchers), bus);
}

DesktopFavourites::PlasmaOutcome DesktopFavourites::plasmaUnpin(const QStringList& launchers, const QDBusConnection& bus)
{
    // Launchers in several task managers still give one Removed; the count itself is not returned.
    return runPlasma(plasmaScript(PlasmaAction::Unpin, {}, launchers), bus);
}

DesktopFavourites::PlasmaOutcome DesktopFavourites::plasmaFind(const QStringList& launchers, const QDBusConnection& bus)
{
    return runPlasma(plasmaScript(PlasmaAction::Find, {}, launchers), bus);
}

} // namespace nuvaro::platform
