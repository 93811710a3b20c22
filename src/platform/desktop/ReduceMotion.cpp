/*
 * Keeps a cached flag that is the inverse of one Boolean GSettings key. The constructor connects
 * to the key's change signal and takes the first value; later signals pass through a static
 * callback to reread(), which updates the flag before it emits. Without a usable key the settings
 * pointer stays null, nothing is connected and the flag keeps its initial false.
 */
#include "platform/desktop/ReduceMotion.h"

#include <gio/gio.h>

namespace nuvaro::platform {

ReduceMotion& ReduceMotion::shared()
{
    static auto* reader = new ReduceMotion();
    return *reader;
}

ReduceMotion::ReduceMotion(const QString& schema, const QString& key, QObject* parent) : QObject(parent), key_(key)
{
    // g_settings_new aborts the process on a schema that is not installed,
    // so look the schema and its key up first.
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source) return;
    const QByteArray schemaId = schema.toUtf8();
    const QByteArray keyName = key.toUtf8();
    GSettingsSchema* found = g_settings_schema_source_lookup(source, schemaId.constData(), TRUE);
    if (!found) return;
    bool usable = false;
    if (g_settings_schema_has_key(found, keyName.constData())) {
        GSettingsSchemaKey* schemaKey = g_settings_schema_get_key(found, keyName.constData());
        // Reading a key of another type as a Boolean is a GLib programming error, so such a key
        // counts as missing.
        usable = g_variant_type_equal(g_settings_schema_key_get_value_type(schemaKey), G_VARIANT_TYPE_BOOLEAN);
        g_settings_schema_key_unref(schemaKey);
    }
    if (usable) {
        GSettings* settings = g_settings_new_full(found, nullptr, nullptr);
        settings_ = settings;
        const QByteArray signal = "changed::" + keyName;
        // Connected before the first read: GSettings promises change signals only for a key that
        // was read while a handler was connected.
        handler_ = g_signal_connect(settings, signal.constData(), G_CALLBACK(&ReduceMotion::onSettingChanged), this);
        on_ = !g_settings_get_boolean(settings, keyName.constData());
    }
    g_settings_schema_unref(found);
}

ReduceMotion::~ReduceMotion()
{
    if (!settings_) return;
    auto* settings = static_cast<GSettings*>(settings_);
    // The handler holds a bare `this`, and the unref need not be the last one, so disconnect
    // first.
    g_signal_handler_disconnect(settings, handler_);
    g_object_unref(settings);
}

void ReduceMotion::onSettingChanged(void* /*settings*/, const char* /*key*/, void* self)
{
    static_cast<ReduceMotion*>(self)->reread();
}

void ReduceMotion::reread()
{
    const bool on = !g_settings_get_boolean(static_cast<GSettings*>(settings_), key_.toUtf8().constData());
    if (on == on_) return;
    on_ = on;
    Q_EMIT changed(on_);
}

} // namespace nuvaro::platform
