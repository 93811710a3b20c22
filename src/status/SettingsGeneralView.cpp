/*
 * Builds the General pane and ties each control to the object that owns its value. Changes travel
 * two ways: a user's action calls the owner's setter, and the owner's change signal updates the
 * control. Updates towards a switch block its signals, so that they don't come back as user
 * actions. The constructor binds the controls first and then places them in the form, section by
 * section.
 */
#include "status/SettingsGeneralView.h"

#include "status/AssistantOrbSetting.h"
#include "status/CaptureSettings.h"
#include "status/SettingsForm.h"

#include <QComboBox>
#include <QVBoxLayout>

namespace nuvaro::status {

namespace {

// Binds `control` both ways to one Boolean property of the model.
void bindSwitch(CaptureSettings& settings, SettingsSwitch* control, bool (CaptureSettings::*getter)() const,
                void (CaptureSettings::*setter)(bool), void (CaptureSettings::*changed)(bool))
{
    settings.subscribe(getter, changed, control, [control](bool on) {
        // Without the blocker setChecked() would emit toggled and send the value straight back
        // through the setter.
        const QSignalBlocker quiet(control);
        control->setChecked(on);
        control->update();
    });
    // With settings as the context object, the connection ends when either the control or the
    // settings object is destroyed, so the captured reference isn't used after that.
    QObject::connect(control, &QAbstractButton::toggled, &settings,
                     [&settings, setter](bool on) { (settings.*setter)(on); });
}

// Builds a picker whose entries carry the raw value as item data. Both directions match on that
// value, so the order and the translated titles of the entries can change without affecting the
// setting.
QComboBox* followUpPicker(CaptureSettings& settings, CaptureFollowUp (CaptureSettings::*getter)() const,
                          void (CaptureSettings::*setter)(CaptureFollowUp),
                          void (CaptureSettings::*changed)(CaptureFollowUp))
{
    auto* picker = new QComboBox;
    for (const CaptureFollowUp followUp : allCaptureFollowUps())
        picker->addItem(followUpTitle(followUp), rawValue(followUp));
    settings.subscribe(getter, changed, picker, [picker](CaptureFollowUp followUp) {
        const QSignalBlocker quiet(picker);
        // findData() gives -1 for a value that isn't listed, which leaves the picker without a
        // selection.
        picker->setCurrentIndex(picker->findData(rawValue(followUp)));
    });
    // activated fires only when the user picks an entry, unlike currentIndexChanged, so the
    // setCurrentIndex() above never reaches the setter.
    QObject::connect(picker, &QComboBox::activated, &settings, [&settings, setter, picker](int index) {
        // Data that doesn't parse back to a follow-up leaves the setting untouched.
        if (const auto followUp = captureFollowUpFromRawValue(picker->itemData(index).toString()))
            (settings.*setter)(*followUp);
    });
    return picker;
}

// Binds `control` both ways to the assistant's orb setting.
void bindOrbSwitch(AssistantOrbSetting& orb, SettingsSwitch* control)
{
    const auto show = [control, &orb](bool on) {
        const QSignalBlocker quiet(control);
        // Availability is read again on each update, so the switch is enabled or disabled together
        // with its value.
        control->setEnabled(orb.available());
        control->setChecked(on);
        control->update();
    };
    // Sets the initial state by hand, since the connection below only reports later changes.
    show(orb.visible());
    QObject::connect(&orb, &AssistantOrbSetting::visibleChanged, control, show);
    QObject::connect(control, &QAbstractButton::toggled, &orb, [&orb, show](bool on) {
        orb.setVisible(on);
        // The assistant's own value wins (none without an assistant).
        if (orb.visible() != on)
            show(orb.visible());
    });
}

} // namespace

// The switches are created without a parent and get one when addRow() places them. Only the
// screenshot switch is named here: two rows are labelled "Play sounds", and addRow() would
// otherwise give both controls the same accessible name.
SettingsGeneralView::SettingsGeneralView(CaptureSettings& settings, AssistantOrbSetting* orb, QWidget* parent)
    : QWidget(parent),
      settings_(settings),
      launchAtLogin_(new SettingsSwitch),
      autoInstall_(new SettingsSwitch),
      orb_(new SettingsSwitch),
      playSounds_(new SettingsSwitch),
      voiceIsolation_(new SettingsSwitch),
      screenshotSounds_(new SettingsSwitch(tr("Play screenshot sounds")))
{
    auto* form = new SettingsForm(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(form);
    // Takes the spare height, so the form keeps to the top of a tall pane.
    layout->addStretch();

    bindSwitch(settings, launchAtLogin_, &CaptureSettings::launchAtLogin, &CaptureSettings::setLaunchAtLogin,
               &CaptureSettings::launchAtLoginChanged);
    bindSwitch(settings, autoInstall_, &CaptureSettings::autoInstallUpdates, &CaptureSettings::setAutoInstallUpdates,
               &CaptureSettings::autoInstallUpdatesChanged);
    bindSwitch(settings, playSounds_, &CaptureSettings::playSounds, &CaptureSettings::setPlaySounds,
               &CaptureSettings::playSoundsChanged);
    bindSwitch(settings, voiceIsolation_, &CaptureSettings::voiceIsolation, &CaptureSettings::setVoiceIsolation,
               &CaptureSettings::voiceIsolationChanged);
    bindSwitch(settings, screenshotSounds_, &CaptureSettings::playScreenshotSounds,
               &CaptureSettings::setPlayScreenshotSounds, &CaptureSettings::playScreenshotSoundsChanged);
    // The handlers keep a reference to the chosen orb setting, whether it was passed in or is the
    // shared one.
    bindOrbSwitch(orb ? *orb : AssistantOrbSetting::shared(), orb_);
    afterRecording_ = followUpPicker(settings, &CaptureSettings::afterRecording, &CaptureSettings::setAfterRecording,
                                     &CaptureSettings::afterRecordingChanged);
    afterScreenshot_ = followUpPicker(settings, &CaptureSettings::afterScreenshot,
                                      &CaptureSettings::setAfterScreenshot, &CaptureSettings::afterScreenshotChanged);

    // Each row joins the section opened last, so these calls must stay in display order.
    form->addSection(tr("App"));
    form->addRow(tr("Launch at login"), launchAtLogin_);
    form->addRow(tr("Automatically install updates"), autoInstall_);
    form->addSection(tr("AI assistant"));
    form->addRow(tr("Show the Kova orb on the desktop"), orb_);
    // Has to come before the next addSection(), or the caption would end up under the Videos box.
    form->addFooter(tr("A floating orb on top of every app: click it to talk to Kova, drag it anywhere. With Hand "
                       "Control, hold up two fingers to open Kova and start listening even when the orb is hidden."));
    form->addSection(tr("Videos"));
    form->addRow(tr("Play sounds"), playSounds_);
    form->addRow(tr("Reduce background noise (voice isolation)"), voiceIsolation_);
    form->addRow(tr("When a recording finishes"), afterRecording_);
    form->addSection(tr("Screenshots"));
    form->addRow(tr("Play sounds"), screenshotSounds_);
    form->addRow(tr("When a screenshot is taken"), afterScreenshot_);
}

} // namespace nuvaro::status
