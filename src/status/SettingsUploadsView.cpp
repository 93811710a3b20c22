/*
 * Binds a switch and a size picker to the settings model in both directions. User input goes to
 * the model's setters, the model's change signals lead to redraw(), and redraw() reloads both
 * controls from the model, so the controls hold no state of their own that could drift.
 */
#include "status/SettingsUploadsView.h"

#include "common/UploadSettings.h"
#include "status/ByteCount.h"
#include "status/CaptureSettings.h"
#include "status/SettingsForm.h"

#include <QComboBox>
#include <QVBoxLayout>

#include <algorithm>

namespace nuvaro::status {

QList<qint64> uploadThresholdChoices(qint64 current)
{
    QList<qint64> choices = common::UploadSettings::thresholds();
    // The check keeps a standard value from being listed twice. If the standard sizes were 10, 50
    // and 100, a current 30 would give 10, 30, 50, 100.
    if (!choices.contains(current)) {
        choices.append(current);
        std::sort(choices.begin(), choices.end());
    }
    return choices;
}

SettingsUploadsView::SettingsUploadsView(CaptureSettings& settings, QWidget* parent)
    : QWidget(parent),
      settings_(settings),
      freeUp_(new SettingsSwitch(tr("Free up space after upload"))),
      threshold_(new QComboBox)
{
    auto* form = new SettingsForm(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(form);
    layout->addStretch();

    form->addSection(tr("Nuvaro Drive in the file manager"));
    form->addRow(tr("Free up space after upload"), freeUp_);
    form->addRow(tr("Files larger than"), threshold_);
    form->addFooter(tr("Large files you add to Nuvaro Drive are removed from this computer once they have uploaded. "
                       "They stay in Nuvaro Drive, show a cloud icon in the file manager and download again when you "
                       "open them."));

    connect(freeUp_, &QAbstractButton::toggled, this, [this](bool on) {
        // redraw() also causes toggled when it changes the switch; drawing_ keeps that from being
        // written back as user input.
        if (!drawing_) settings_.setFreeUpSpaceAfterUpload(on);
    });
    // Qt emits activated only for a choice made by the user, so clearing and refilling the picker
    // in redraw() needs no guard here.
    connect(threshold_, &QComboBox::activated, this, [this](int index) {
        settings_.setFreeUpThresholdBytes(threshold_->itemData(index).toLongLong());
    });
    connect(&settings_, &CaptureSettings::freeUpSpaceAfterUploadChanged, this, &SettingsUploadsView::redraw);
    connect(&settings_, &CaptureSettings::freeUpThresholdBytesChanged, this, &SettingsUploadsView::redraw);
    redraw();
}

void SettingsUploadsView::redraw()
{
    drawing_ = true;
    freeUp_->setChecked(settings_.freeUpSpaceAfterUpload());
    const qint64 current = settings_.freeUpThresholdBytes();
    threshold_->clear();
    for (const qint64 bytes : uploadThresholdChoices(current)) threshold_->addItem(fileByteCount(bytes), bytes);
    // The lookup finds a row because uploadThresholdChoices() includes the current value in its
    // result.
    threshold_->setCurrentIndex(threshold_->findData(current));
    threshold_->setEnabled(settings_.freeUpSpaceAfterUpload());
    drawing_ = false;
}

} // namespace nuvaro::status
