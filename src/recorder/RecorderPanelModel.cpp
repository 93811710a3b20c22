/*
 * Loads the recorder panel's saved choices, holds them as observable state and writes changes back
 * to the settings store. Field changes go through a setter that ends in assign(), which signals a
 * real change and calls touched(); touched() sends changed() at once, or leaves it to the
 * enclosing Batch. Setters for persistent choices write the store first, then publish. An opening
 * begins with prepare(): it refreshes the device and screen lists, drops targets that have gone,
 * and passes the stored choices through those same setters, so corrected values are saved too. The
 * device and screen lists have to be assigned before the saved ids are checked against them.
 */
#include "recorder/RecorderPanelModel.h"

#include "hands/HandRecordFlow.h"
#include "overlays/TeleprompterPrefs.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <algorithm>
#include <cmath>

namespace nuvaro::recorder {

using overlays::RecorderChoice;

// These strings are the stored format shared by the setters and prepare(). Changing one makes
// choices already saved under the old string unreadable.
const QString RecorderPanelModel::sourceKey = QStringLiteral("capture.source");
const QString RecorderPanelModel::cameraKey = QStringLiteral("capture.cameraId");
const QString RecorderPanelModel::micKey = QStringLiteral("capture.micId");
const QString RecorderPanelModel::systemAudioKey = QStringLiteral("capture.systemAudio");
const QString RecorderPanelModel::countdownKey = QStringLiteral("capture.countdown");
const QString RecorderPanelModel::legacySpeedKey = QStringLiteral("capture.speed");

int RecorderHandHold::settleRemaining() const
{
    // The tiny subtraction keeps floating-point error from adding a second: a product of
    // 2.0000000001 yields 2, not 3. With a settle time of 2 seconds, a settle of 0.25 leaves 1.5
    // and shows 2. Once settled, ceil gives 0, which the lower bound turns into 1.
    const double remaining = std::ceil((1.0 - m_settle) * hands::HandRecordFlow::settleSeconds - 1e-9);
    return std::max(1, int(remaining));
}

void RecorderHandHold::set(std::optional<int> count, double progress)
{
    // Count and progress are compared separately, so a hold that advances under the same sign
    // sends progressChanged() alone. When both change, countChanged() goes out before the new
    // progress is stored, and a slot reading progress() then still gets the old value.
    if (count != m_count) {
        m_count = count;
        Q_EMIT countChanged();
    }
    if (progress != m_progress) {
        m_progress = progress;
        Q_EMIT progressChanged();
    }
}

void RecorderHandHold::setSettle(double settle)
{
    if (settle != m_settle) {
        m_settle = settle;
        Q_EMIT settleChanged();
    }
}

// The store is kept by reference and must outlive the model. The level list starts with barCount
// zeros, so levels() has its full length before any sound arrives.
RecorderPanelModel::RecorderPanelModel(RecorderDevices devices, platform::Defaults& defaults,
                                       platform::audio::AudioServer meterServer, QObject* parent)
    : QObject(parent)
    , m_devices(std::move(devices))
    , m_defaults(defaults)
    , m_meter(std::move(meterServer))
    , m_levels(barCount, 0.0)
    , m_lastMicSound(platform::Clock::current().now())
{
    listScreens = [] {
        // Screens need a GUI application; a model without one lists none.
        if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
            return std::vector<platform::capture::ScreenInfo>();
        // Queried afresh on each call, so a later prepare() sees displays that were connected or
        // removed in between.
        return platform::capture::ScreenRegistry().screens();
    };
    windowIsOpen = [](std::int64_t id) { return RecorderChoice::PickedWindow::isOpen(id); };
    // The meter and the picker are the model's own members: they never
    // call back into a model that is gone.
    m_meter.onLevel = [this](float level) { push(level); };
    // Picking a note changes two properties, the note and the open picker. The batch joins them
    // into one changed().
    m_picker.onPick = [this](const capture::ScriptNote& note) {
        Batch batch(*this);
        setNote(note);
        closePicker();
    };
    m_picker.onClose = [this] { closePicker(); };
}

RecorderPanelModel::~RecorderPanelModel()
{
    // Cancelled here so that the silence watch does not outlast the model it refers to.
    m_silenceTimer.cancel();
}

// Inside a batch the change is merely remembered, and the outermost Batch sends changed() when it
// ends. Outside one, the single assignment is the whole operation and reports at once.
void RecorderPanelModel::touched()
{
    if (m_batchDepth > 0)
        m_batchChanged = true;
    else
        Q_EMIT changed();
}

// The common path for published fields. An equal value returns early with no signal. Otherwise the
// field is stored before its signal goes out, so a slot reading the getter sees the new value, and
// changed() comes after the specific signal. T needs operator==.
template <typename T>
void RecorderPanelModel::assign(T& field, const T& value, void (RecorderPanelModel::*signal)())
{
    if (field == value)
        return;
    field = value;
    Q_EMIT(this->*signal)();
    touched();
}

// --- Statics.

double RecorderPanelModel::savedSpeed(const platform::Defaults& defaults)
{
    // TeleprompterPrefs only reads through a store it may also write.
    auto& store = const_cast<platform::Defaults&>(defaults);
    // The older key is consulted only when TeleprompterPrefs has no speed, and a stored NaN or
    // infinity there falls through to 40. The clamp below applies to whichever of the three was
    // taken.
    double speed = 40;
    if (const std::optional<double> saved = overlays::TeleprompterPrefs(store).speed())
        speed = *saved;
    else if (const std::optional<double> legacy = defaults.number(legacySpeedKey); legacy && std::isfinite(*legacy))
        speed = *legacy;
    return overlays::TeleprompterPrefs::speedRange.clamp(speed);
}

QString RecorderPanelModel::title(Source source)
{
    switch (source) {
    case Source::display:
        return tr("Full screen");
    case Source::window:
        return tr("Window");
    case Source::area:
        return tr("Area");
    }
    return {};
}

QString RecorderPanelModel::symbol(Source source)
{
    switch (source) {
    case Source::display:
        return QStringLiteral("display");
    case Source::window:
        return QStringLiteral("macwindow");
    case Source::area:
        return QStringLiteral("rectangle.dashed");
    }
    return {};
}

QString RecorderPanelModel::areaSize(const RecorderChoice::Area& area)
{
    // Truncation drops fractions instead of rounding: an area of 640.9 by 360.5 reads 640 × 360.
    return QStringLiteral("%1 \u00D7 %2")
        .arg(qint64(std::trunc(area.rect.width())))
        .arg(qint64(std::trunc(area.rect.height())));
}

// --- Writers.

void RecorderPanelModel::setStage(Stage stage) { assign(m_stage, stage, &RecorderPanelModel::stageChanged); }
void RecorderPanelModel::setHandMode(bool on) { assign(m_handMode, on, &RecorderPanelModel::handModeChanged); }
void RecorderPanelModel::setTileFocus(Source source)
{
    assign(m_tileFocus, source, &RecorderPanelModel::tileFocusChanged);
}
void RecorderPanelModel::setMenuOpen(bool open) { assign(m_menuOpen, open, &RecorderPanelModel::menuOpenChanged); }
void RecorderPanelModel::setNote(const std::optional<capture::ScriptNote>& note)
{
    assign(m_note, note, &RecorderPanelModel::noteChanged);
}
void RecorderPanelModel::setWindow(const std::optional<RecorderChoice::PickedWindow>& window)
{
    assign(m_window, window, &RecorderPanelModel::windowChanged);
}
void RecorderPanelModel::setDisplayId(std::optional<std::uint32_t> displayId)
{
    assign(m_displayId, displayId, &RecorderPanelModel::displayIdChanged);
}
void RecorderPanelModel::setStarting(bool on) { assign(m_starting, on, &RecorderPanelModel::startingChanged); }
void RecorderPanelModel::setPickerOpen(bool open)
{
    assign(m_pickerOpen, open, &RecorderPanelModel::pickerOpenChanged);
}
void RecorderPanelModel::setPermissionPrompt(bool on)
{
    assign(m_permissionPrompt, on, &RecorderPanelModel::permissionPromptChanged);
}
void RecorderPanelModel::setMicAccess(MicAccess access)
{
    assign(m_micAccess, access, &RecorderPanelModel::micAccessChanged);
}
void RecorderPanelModel::setLevels(const QList<double>& levels)
{
    assign(m_levels, levels, &RecorderPanelModel::levelsChanged);
}
void RecorderPanelModel::setMicSilent(bool silent)
{
    assign(m_micSilent, silent, &RecorderPanelModel::micSilentChanged);
}
void RecorderPanelModel::setMicDeviceId(const std::optional<QString>& deviceId)
{
    assign(m_micDeviceId, deviceId, &RecorderPanelModel::micDeviceIdChanged);
}
void RecorderPanelModel::setMicOn(bool on) { assign(m_micOn, on, &RecorderPanelModel::micOnChanged); }
void RecorderPanelModel::setBubbleShape(Shape shape)
{
    assign(m_bubbleShape, shape, &RecorderPanelModel::bubbleShapeChanged);
}

void RecorderPanelModel::setArea(const std::optional<RecorderChoice::Area>& area)
{
    // Clearing the area leaves the stored one alone, so a later prepare() can bring it back.
    if (area)
        RecorderChoice::setSavedArea(area, m_defaults);
    assign(m_area, area, &RecorderPanelModel::areaChanged);
}

void RecorderPanelModel::setSource(Source source)
{
    // Every assignment writes, the same source too.
    m_defaults.setValue(sourceKey, RecorderChoice::rawValue(source));
    // The store write stands before this call because assign() returns early on an equal value,
    // which would otherwise skip the write.
    assign(m_source, source, &RecorderPanelModel::sourceChanged);
}

void RecorderPanelModel::setCameraId(const std::optional<QString>& cameraId)
{
    // No camera is saved as an empty string, not as a missing key. prepare() relies on the
    // difference: empty means the user wants none, missing means pick a default.
    m_defaults.setValue(cameraKey, cameraId.value_or(QString()));
    assign(m_cameraId, cameraId, &RecorderPanelModel::cameraIdChanged);
}

void RecorderPanelModel::setSystemAudio(bool on)
{
    m_defaults.setValue(systemAudioKey, on);
    assign(m_systemAudio, on, &RecorderPanelModel::systemAudioChanged);
}

void RecorderPanelModel::setCountdown(bool on)
{
    m_defaults.setValue(countdownKey, on);
    assign(m_countdown, on, &RecorderPanelModel::countdownChanged);
}

void RecorderPanelModel::setHandGestures(bool on)
{
    m_defaults.setValue(RecorderChoice::handGesturesKey, on);
    assign(m_handGestures, on, &RecorderPanelModel::handGesturesChanged);
}

void RecorderPanelModel::setSpeed(double speed)
{
    // Not a speed: the store could not keep it, nor a teleprompter use it.
    if (speed == m_speed || !std::isfinite(speed))
        return;
    // An unchanged speed has already returned above, so nothing is written for it. When prepare()
    // passes a legacy speed that differs from the current one, this stores it through
    // TeleprompterPrefs, whose value savedSpeed() prefers from then on.
    overlays::TeleprompterPrefs(m_defaults).setSpeed(speed);
    assign(m_speed, speed, &RecorderPanelModel::speedChanged);
}

// --- Derived.

namespace {

// Looks up the name of the entry with the given id. It returns none both when no id is chosen and
// when the id is no longer listed, as after a device was unplugged. The first match wins if ids
// repeat.
template <typename List, typename Id>
std::optional<QString> nameIn(const List& list, const std::optional<Id>& id)
{
    if (!id)
        return std::nullopt;
    const auto it = std::find_if(list.begin(), list.end(), [&](const auto& entry) { return entry.id == *id; });
    if (it == list.end())
        return std::nullopt;
    return it->name;
}

} // namespace

std::optional<QString> RecorderPanelModel::micDeviceName() const { return nameIn(m_mics, m_micDeviceId); }
std::optional<QString> RecorderPanelModel::cameraName() const { return nameIn(m_cameras, m_cameraId); }
std::optional<QString> RecorderPanelModel::displayName() const { return nameIn(m_screens, m_displayId); }

std::optional<QString> RecorderPanelModel::sourceDetail() const
{
    switch (m_source) {
    case Source::display:
        // With several screens the result can still be none, when no display has been chosen.
        return hasSeveralScreens() ? displayName() : std::nullopt;
    case Source::window:
        return m_window ? std::optional<QString>(m_window->name) : std::nullopt;
    case Source::area:
        return m_area ? std::optional<QString>(areaSize(*m_area)) : std::nullopt;
    }
    return std::nullopt;
}

// --- Opening.

void RecorderPanelModel::prepare(std::optional<Source> preset)
{
    // Spans the whole function, so the many assignments below end in at most one changed(). The
    // specific signals still go out as each field changes, when later fields may hold values from
    // the previous opening.
    Batch batch(*this);
    setStarting(false);
    setPickerOpen(false);
    setPermissionPrompt(false);
    setLevels(QList<double>(barCount, 0.0));

    // A device without an id could not be saved: "" means none.
    const auto usable = [](const std::function<std::vector<Device>()>& list) {
        // Calling an empty std::function throws, so a list function that was not supplied counts
        // as an empty list.
        std::vector<Device> devices = list ? list() : std::vector<Device>();
        std::erase_if(devices, [](const Device& device) { return device.id.isEmpty(); });
        return devices;
    };
    assign(m_cameras, usable(m_devices.cameras), &RecorderPanelModel::camerasChanged);
    assign(m_mics, usable(m_devices.microphones), &RecorderPanelModel::micsChanged);

    const std::vector<platform::capture::ScreenInfo> screenInfos = listScreens ? listScreens() : decltype(screenInfos)();
    std::vector<Screen> screens;
    // The ids come from recorderDisplayId(), and m_displayId is compared with these same ids
    // below.
    for (const platform::capture::ScreenInfo& info : screenInfos)
        screens.push_back({overlays::recorderDisplayId(info), info.localizedName});
    assign(m_screens, screens, &RecorderPanelModel::screensChanged);

    // A display disconnected since the last opening is forgotten, so no choice points at a missing
    // screen.
    if (m_displayId && !std::any_of(m_screens.begin(), m_screens.end(),
                                    [&](const Screen& screen) { return screen.id == *m_displayId; }))
        setDisplayId(std::nullopt);
    // Without a windowIsOpen hook the window counts as closed and is dropped.
    if (m_window && !(windowIsOpen && windowIsOpen(m_window->id)))
        setWindow(std::nullopt);
    // If no saved area comes back, this clears the area in memory and leaves the store as it is.
    setArea(RecorderChoice::savedArea(screenInfos, m_defaults));
    // A start left waiting for a window pick in an earlier opening must not fire on a pick made in
    // this one.
    m_startAfterPick = false;

    const std::optional<QString> storedSource = m_defaults.string(sourceKey);
    const std::optional<Source> named = storedSource ? RecorderChoice::sourceNamed(*storedSource) : std::nullopt;
    // The preset wins, then a stored name that is recognised, then the full screen. Because
    // setSource() writes, a preset also becomes the saved source for the next opening.
    setSource(preset.value_or(named.value_or(Source::display)));
    // Must follow setSource(), so that the focus begins on the tile of the source just chosen.
    setTileFocus(m_source);

    const auto listed = [](const std::vector<Device>& list, const QString& id) {
        return std::any_of(list.begin(), list.end(), [&](const Device& device) { return device.id == id; });
    };
    // The system default is taken only if it is in the filtered list; otherwise the first entry is
    // used, and an empty list gives none. The result is therefore an id that the list contains, or
    // nothing.
    const auto fallback = [&](const std::vector<Device>& list,
                              const std::function<std::optional<QString>()>& systemDefault) -> std::optional<QString> {
        if (systemDefault)
            if (const std::optional<QString> id = systemDefault(); id && listed(list, *id))
                return id;
        if (list.empty())
            return std::nullopt;
        return list.front().id;
    };

    // Three cases: an empty string keeps the camera off, a listed id is restored, and a missing or
    // unlisted id takes the fallback. With "b" stored, only "a" connected and no system default,
    // "a" is chosen and also replaces "b" in the store.
    const std::optional<QString> storedCamera = m_defaults.string(cameraKey);
    if (storedCamera && storedCamera->isEmpty())
        setCameraId(std::nullopt);
    else if (storedCamera && listed(m_cameras, *storedCamera))
        setCameraId(storedCamera);
    else
        setCameraId(fallback(m_cameras, m_devices.defaultCamera));

    const std::optional<QString> micFallback = fallback(m_mics, m_devices.defaultMicrophone);
    const std::optional<QString> storedMic = m_defaults.string(micKey);
    // An empty string means the microphone is off, and it says nothing about which one was used.
    // The device held in memory is kept while it is still listed, so that switching on again can
    // return to it; otherwise the fallback takes its place.
    if (storedMic && storedMic->isEmpty()) {
        if (!(m_micDeviceId && listed(m_mics, *m_micDeviceId)))
            setMicDeviceId(micFallback);
        setMicOn(false);
    } else if (storedMic && listed(m_mics, *storedMic)) {
        setMicDeviceId(storedMic);
        setMicOn(true);
    } else {
        setMicDeviceId(micFallback);
        // Without any microphone to fall back on, the switch goes off rather than staying on with
        // no device.
        setMicOn(micFallback.has_value());
    }
    // setMicDeviceId() and setMicOn() do not write the store, so the pair is saved here once both
    // are settled.
    persistMic();

    // These setters write even unchanged values, so a first opening stores the defaults: system
    // audio off, countdown on.
    setSystemAudio(m_defaults.boolean(systemAudioKey).value_or(false));
    setCountdown(m_defaults.boolean(countdownKey).value_or(true));
    setHandGestures(RecorderChoice::savedHandGestures(m_defaults));
    // setBubbleShape() neither saves nor sends shapePicked(), which suits a value that was just
    // read from the store.
    setBubbleShape(overlays::CameraBubblePrefs(m_defaults).shape());
    setSpeed(savedSpeed(m_defaults));

    const std::optional<bool> audio =
        m_devices.authorization ? m_devices.authorization(RecorderDevices::Media::audio) : std::nullopt;
    // A missing authorization function and an unanswered request both arrive as none and become
    // unknown, distinct from a refusal.
    setMicAccess(!audio ? MicAccess::unknown : *audio ? MicAccess::granted : MicAccess::denied);
}

// --- Small operations.

void RecorderPanelModel::moveTileFocus(int step)
{
    const auto& order = RecorderChoice::allSources;
    const auto found = std::find(order.begin(), order.end(), m_tileFocus);
    // A focus that is not in the list counts as the first entry.
    const int index = found == order.end() ? 0 : int(found - order.begin());
    const int count = int(order.size());
    // The remainder of a negative number is negative in C++, so count is added and the remainder
    // taken again. With three sources, step -1 from index 0 gives -1, then 2, the last tile; step
    // 1 from index 2 gives 0.
    const Source next = order[std::size_t(((index + step) % count + count) % count)];
    // A step that is zero or a multiple of the count lands on the same tile and gives no haptic.
    if (next == m_tileFocus)
        return;
    overlays::recorderHaptic(platform::HapticFeedback::Pattern::Alignment);
    setTileFocus(next);
}

void RecorderPanelModel::windowPicked(const std::optional<RecorderChoice::PickedWindow>& window)
{
    Batch batch(*this);
    // The waiting start is taken and cleared before the window is checked, so a cancelled pick
    // also cancels it and a later pick does not start a recording unasked.
    const bool pending = std::exchange(m_startAfterPick, false);
    if (!window)
        return;
    // The window and the source are both set before start() runs, so it finds the picked window in
    // place. The batch reports these changes together.
    setWindow(window);
    setSource(Source::window);
    if (pending)
        start();
}

void RecorderPanelModel::closePicker() { setPickerOpen(false); }

void RecorderPanelModel::openPicker()
{
    // Reset while still closed, so observers of pickerOpenChanged() meet a picker that has already
    // been reset.
    m_picker.reset();
    setPickerOpen(true);
}

void RecorderPanelModel::clearNote() { setNote(std::nullopt); }

QString RecorderPanelModel::script(const capture::ScriptNote& note) const
{
    // An edited script wins even when it is empty, because the test is whether the note has an
    // entry, not whether the entry has text.
    const auto edited = editedScripts.constFind(note.id);
    return edited != editedScripts.cend() ? *edited : note.markdown;
}

void RecorderPanelModel::pickShape(Shape shape)
{
    // Picking the current shape again does nothing: no haptic, no write and no signal.
    if (shape == m_bubbleShape)
        return;
    overlays::recorderHaptic(platform::HapticFeedback::Pattern::LevelChange);
    setBubbleShape(shape);
    overlays::CameraBubblePrefs(m_defaults).setShape(shape);
    // Sent last, so a listener finds the new shape both in the model and already passed to the
    // preferences.
    Q_EMIT shapePicked(shape);
}

// Updates the model without sending shapePicked(), so a change that came from the bubble is not
// announced as a pick in the panel.
void RecorderPanelModel::setShapeFromBubble(Shape shape) { setBubbleShape(shape); }

} // namespace nuvaro::recorder
