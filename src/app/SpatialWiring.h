#pragma once

#include "spatial/items/SpatialItem.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace nuvaro::assistant {
class KovaAssistant;
class KovaEngine;
} // namespace nuvaro::assistant
namespace nuvaro::platform {
class PermissionBroker;
}
namespace nuvaro::shell {
class AppDelegate;
}
namespace nuvaro::spatial {
class SpatialData;
class SpatialDocumentLoader;
class SpatialHands;
class SpatialHotkey;
class SpatialOverlayController;
class SpatialSpeechInput;
class SpatialVoice;
struct SpatialDocParsed;
} // namespace nuvaro::spatial

namespace nuvaro::app {

// Spatial Mode's part of the host's launch: the one place where the
// overlay, the voice assistant and the camera hand tracking meet, none of
// which knows the others. A dock app has none of it.
//
// Nothing heavy is made before the user asks: the overlay (with its data
// layer and document loader) is built by the first "Enter Spatial Mode",
// Alt+Shift+Space or hand event, and the hand tracker (and through the
// hand-pose feed its detector) only when hand gestures are turned on.
// Until the overlay exists, the assistant's document effects are answered
// "not_visible" (or "unsupported") without building it.
//
// Every hook holds this object and the overlay weakly, does nothing once
// they are gone, and runs on the main thread.
class SpatialWiring : public QObject {
    Q_OBJECT
public:
    // What the wiring reaches outside Spatial Mode, replaceable in tests.
    struct Parts {
        assistant::KovaAssistant* kova = nullptr;
        assistant::KovaEngine* engine = nullptr;
        // How a document-effect answer goes out: the engine's publish.
        std::function<QCoro::Task<bool>(QJsonObject)> publish;
        // Whether Hand Control is anything but off.
        std::function<bool()> handControlOn;
        // Whether another program uses the camera hand gestures would open.
        std::function<bool()> cameraInUse;
        // The hand tracker, made with its event handler.
        std::function<std::unique_ptr<spatial::SpatialHands>(std::function<void(const spatial::SpatialHandEvent&)>)>
            makeHands;
        // The camera alert: its message and informative text.
        std::function<void(const QString&, const QString&)> alert;
        // Where the camera is allowed, for the alert (the permissions
        // window's camera help).
        std::function<QString()> cameraHelp;
        // What dictation listens to (by default the default microphone).
        std::shared_ptr<spatial::SpatialSpeechInput> speech;
    };
    // The application's: the shared assistant and engine, Hand Control, the
    // camera broker and the permission broker.
    static Parts system();

    SpatialWiring(shell::AppDelegate& delegate, Parts parts);
    ~SpatialWiring() override;

    // The overlay, built on the first call.
    spatial::SpatialOverlayController& spatialController();
    // None until spatialController() was first called.
    spatial::SpatialOverlayController* existing() const { return m_spatial.get(); }

    // "Enter Spatial Mode" and the hot key.
    void toggleSpatial();
    // The hand-gestures item: the saved setting's opposite.
    void toggleHandGestures();
    // Saves the setting, ticks the item, and starts or stops the hand
    // tracker. A camera that can't be used turns it all off again, with the
    // "Camera access is off" alert.
    void setHandGestures(bool enabled);
    spatial::SpatialHands* hands() const { return m_hands.get(); }
    spatial::SpatialHotkey* hotkey() const { return m_hotkey.get(); }

    // The engine's hooks.
    void docEffect(const spatial::SpatialDocParsed& parsed);
    void ready();
    // The hand tracker's events: an open palm is dropped while Hand Control
    // is on, and while the camera is busy elsewhere and the overlay hidden;
    // every other event reaches the overlay, built by the first one.
    void handEvent(const spatial::SpatialHandEvent& event);

private:
    void activeChanged(bool active);
    void connectAssistant(spatial::SpatialOverlayController& overlay);
    // The setting and the item's tick.
    void saveHandGestures(bool enabled);
    void cameraRefused();

    QPointer<shell::AppDelegate> m_delegate;
    Parts m_parts;
    std::function<QCoro::Task<std::optional<QString>>()> m_token;
    // Declared before the overlay, which holds them: they go after it.
    std::unique_ptr<spatial::SpatialVoice> m_voice;
    std::unique_ptr<spatial::SpatialData> m_data;
    std::shared_ptr<spatial::SpatialDocumentLoader> m_documents;
    std::unique_ptr<spatial::SpatialOverlayController> m_spatial;
    std::unique_ptr<spatial::SpatialHands> m_hands;
    std::unique_ptr<spatial::SpatialHotkey> m_hotkey;
};

// The launch's steps: the engine's document-effect and ready hooks, the
// View menu's two items, the hot key's registration and, when the saved
// setting is on, hand gestures. Host only, after installAssistant().
SpatialWiring* installSpatial(shell::AppDelegate& delegate);
SpatialWiring* installSpatial(shell::AppDelegate& delegate, SpatialWiring::Parts parts);

} // namespace nuvaro::app
