#pragma once

namespace nuvaro::assistant {
class KovaAssistant;
class KovaEngine;
} // namespace nuvaro::assistant
namespace nuvaro::capture {
class DesktopCapture;
}
namespace nuvaro::shell {
class AppDelegate;
}

namespace nuvaro::app {

// The voice assistant's part of the host's launch, once the delegate has
// finished launching (so that the capture hub exists). A dock app has no
// assistant and never calls it.
//
// It hands the engine the delegate's access token and the coordinator the
// main window for links on the web app's host (both hold the delegate
// weakly: none and nothing once it is gone); connects the assistant's
// callers, none of which links the assistant: the capture hub's "Talk to
// Kova" and "Kova Orb on Desktop", that item's check mark, the General
// pane's orb switch (status::AssistantOrbSetting, both ways), Hand Control's
// assistant action and the notification bridge's question whether the bar
// is open; and last restores the orb when the user left it showing.
//
// Nothing heavy starts here: the engine's page is made only when the user
// first opens or wakes the assistant.
void installAssistant(shell::AppDelegate& delegate);
// The same with the given assistant and engine (tests); the hooks hold
// both weakly.
void installAssistant(shell::AppDelegate& delegate, assistant::KovaAssistant& assistant,
                      assistant::KovaEngine& engine);
// The capture hub's part of it: "Talk to Kova" opens the assistant
// listening, "Kova Orb on Desktop" flips its orb setting.
void connectCaptureHub(capture::DesktopCapture& hub, assistant::KovaAssistant& assistant);

} // namespace nuvaro::app
