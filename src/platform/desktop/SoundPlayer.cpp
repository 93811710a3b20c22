/*
 * Plays event sounds through libcanberra's PulseAudio driver. load() and play() first make sure
 * the context is open, then describe the source as a property list and pass it to the cache or to
 * playback. Both get the list from properties(), so a file cached by load() is found under the
 * same event name by play(). If no context could be created the pointer stays null, and loading
 * and playing return false while stop() does nothing.
 */
#include "platform/desktop/SoundPlayer.h"

#include "platform/AppIdentity.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>

#include <canberra.h>

#include <algorithm>
#include <cmath>

namespace nuvaro::platform {
namespace {

class CanberraPlayer final : public SoundPlayer {
public:
    CanberraPlayer()
    {
        if (ca_context_create(&context_) != CA_SUCCESS) {
            context_ = nullptr;
            return;
        }
        const QByteArray id = AppIdentity::bundleIdentifier().toUtf8();
        ca_context_change_props(context_, CA_PROP_APPLICATION_NAME, "Nuvaro Desktop", CA_PROP_APPLICATION_ID,
                                id.constData(), CA_PROP_CANBERRA_XDG_THEME_NAME, "freedesktop", nullptr);
        // The driver can only be chosen while the context is not yet open; open() leaves
        // connecting to the first use.
        ca_context_set_driver(context_, "pulse");
    }

    ~CanberraPlayer() override
    {
        if (context_)
            ca_context_destroy(context_);
    }

    bool load(const SoundSource& source) override
    {
        if (!open())
            return false;
        ca_proplist* props = properties(source);
        if (!props)
            return false;
        const int result = ca_context_cache_full(context_, props);
        // The list stays ours after the call, so it is destroyed on success and failure alike.
        ca_proplist_destroy(props);
        return result == CA_SUCCESS;
    }

    bool play(const SoundSource& source, unsigned channel, double volume) override
    {
        if (!open())
            return false;
        ca_proplist* props = properties(source);
        if (!props)
            return false;
        // libcanberra takes the volume in dB.
        const double linear = std::clamp(volume, 0.0, 1.0);
        // log10(0) is minus infinity, so silence is sent as -120 dB. A volume of 1 gives 0 dB and
        // 0.5 gives about -6.02 dB.
        const double decibels = linear <= 0.0 ? -120.0 : 20.0 * std::log10(linear);
        ca_proplist_sets(props, CA_PROP_CANBERRA_VOLUME, QByteArray::number(decibels, 'f', 2).constData());
        // Asks for the sample to be kept in the server's cache, so a source that was never loaded
        // is cached by its first play.
        ca_proplist_sets(props, CA_PROP_CANBERRA_CACHE_CONTROL, "permanent");
        ca_proplist_sets(props, CA_PROP_MEDIA_ROLE, "event");
        const int result = ca_context_play_full(context_, channel, props, nullptr, nullptr);
        ca_proplist_destroy(props);
        return result == CA_SUCCESS;
    }

    void stop(unsigned channel) override
    {
        // Does not call open(): a context that was never opened has nothing playing, and stopping
        // should not start a connection.
        if (context_ && opened_)
            ca_context_cancel(context_, channel);
    }

private:
    // Connects to the sound server; tried again on each use until it works.
    bool open()
    {
        if (!context_)
            return false;
        if (!opened_)
            opened_ = ca_context_open(context_) == CA_SUCCESS;
        return opened_;
    }

    // A file is cached under an event name of its own (the server's cache is
    // keyed by that name), made from its path.
    static ca_proplist* properties(const SoundSource& source)
    {
        ca_proplist* props = nullptr;
        if (ca_proplist_create(&props) != CA_SUCCESS)
            return nullptr;
        if (source.kind == SoundSource::Kind::ThemeSound) {
            ca_proplist_sets(props, CA_PROP_EVENT_ID, source.name.toUtf8().constData());
        } else {
            // Cleaned first so that spellings such as "/a/./b.oga" and "/a/b.oga" share one event
            // name.
            const QByteArray path = QDir::cleanPath(source.name).toUtf8();
            // The name has a fixed length whatever the path: 12 characters of prefix and 24 hex
            // digits, 36 in all.
            const QByteArray event = "nuvaro-file-"
                + QCryptographicHash::hash(path, QCryptographicHash::Sha256).toHex().left(24);
            ca_proplist_sets(props, CA_PROP_EVENT_ID, event.constData());
            ca_proplist_sets(props, CA_PROP_MEDIA_FILENAME, path.constData());
        }
        return props;
    }

    ca_context* context_ = nullptr;
    bool opened_ = false;
};

} // namespace

SoundPlayer& SoundPlayer::system()
{
    // Released from its unique_ptr and never deleted, so the context is not torn down among the
    // static destructors at exit.
    static SoundPlayer* player = createSystem().release();
    return *player;
}

std::unique_ptr<SoundPlayer> SoundPlayer::createSystem() { return std::make_unique<CanberraPlayer>(); }

} // namespace nuvaro::platform
