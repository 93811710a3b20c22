#pragma once

#include <QString>
#include <QVariantMap>

namespace nuvaro::overlays {

// Every user-facing text of the recording head-up display and of the status
// item's capture menu, in one record that each overlay copies when it is
// built (changing the owner's record later does not change a built
// overlay). The defaults are the English texts; a caller replaces single
// texts by naming them:
//
//   CaptureLabels labels{.stop = tr("Stop"), .cancel = tr("Discard")};
//
// or by apply() with a dictionary keyed by field name.
struct CaptureLabels {
    // Control bar: stop button (tooltip and accessible name).
    QString stop = text("Stop recording");
    // Control bar: delete (trash) button.
    QString cancel = text("Delete recording");
    // Control bar: teleprompter toggle.
    QString teleprompter = text("Teleprompter");
    // Teleprompter: play button, while the text stands still.
    QString play = text("Play");
    // Teleprompter: the same button while the text scrolls.
    QString pause = text("Pause");
    QString slower = text("Slower");
    QString faster = text("Faster");
    QString smallerText = text("Smaller text");
    QString largerText = text("Larger text");
    QString close = text("Close");
    // Teleprompter: edit button, and the same button while editing.
    QString edit = text("Edit");
    QString done = text("Done");
    // Teleprompter: speed read-out.
    QString speed = text("Speed");
    // Teleprompter opened from the recorder panel: its caption.
    QString teleprompterPreview = text("Teleprompter preview");
    // Area screenshot selector's hint (middle dots, U+00B7).
    QString areaHint = text("Drag to capture an area · click for the whole screen · Esc to cancel");
    // Status item's capture menu (title case; the ellipsis is U+2026).
    QString menuRecord = text("Record Screen…");
    QString menuCaptureScreen = text("Capture Screen");
    QString menuCaptureArea = text("Capture Area");
    QString menuStop = text("Stop Recording");
    QString menuOpenApp = text("Open Nuvaro");
    // Camera bubble: size buttons and resize grip.
    QString cameraSmall = text("Small");
    QString cameraMedium = text("Medium");
    QString cameraLarge = text("Large");
    QString cameraResize = text("Drag to resize");
    // Control bar's camera button while the camera is recorded; the
    // bubble's close button.
    QString cameraHide = text("Don't include camera");
    // Control bar's camera button while the camera is left out; the
    // bubble's accessible name.
    QString cameraShow = text("Show camera");
    // Control bar's red warning and the engine's silent-microphone toast
    // (the dash is U+2014).
    QString micSilent = text("Your microphone is silent — check it's not muted");
    // Control bar's grey warning.
    QString noSound = text("Recording without sound");
    QString pauseRecording = text("Pause recording");
    QString resumeRecording = text("Resume recording");
    QString restart = text("Restart recording");
    // Camera bubble: shape picker and its buttons.
    QString cameraShape = text("Camera shape");
    QString shapeCircle = text("Circle");
    QString shapeVertical = text("Vertical rectangle");
    QString shapeHorizontal = text("Horizontal rectangle");

    // Sets each field whose exact name (letter case included) is a key of
    // `values` holding a string; an empty string counts. Keys naming no
    // field, and values of any other type (a number, a list, a null), are
    // ignored and leave the field as it was.
    void apply(const QVariantMap& values);

    // The field names, in declaration order (the keys apply() reads).
    static QStringList fieldNames();

    friend bool operator==(const CaptureLabels&, const CaptureLabels&) = default;

private:
    // A default text, translated in the context "CaptureLabels".
    static QString text(const char* english);
};

} // namespace nuvaro::overlays
