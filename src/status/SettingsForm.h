#pragma once

#include <QAbstractButton>
#include <QWidget>

class QFormLayout;
class QLabel;
class QVBoxLayout;

namespace nuvaro::status {

// An on/off switch, painted as a rounded track with a knob; its track takes
// the palette's highlight colour while on.
class SettingsSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit SettingsSwitch(const QString& accessibleName = {}, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The grouped form the settings panes are laid out in: sections one under
// the other, each with a header, rows of label and control, and an optional
// caption under it. The form tints its controls with brandOrange.
class SettingsForm : public QWidget {
    Q_OBJECT
public:
    explicit SettingsForm(QWidget* parent = nullptr);

    // Starts a section under `header`; later rows go into it.
    QFormLayout* addSection(const QString& header);
    // A row of the current section; the label names the control for
    // accessibility unless the control already has a name.
    void addRow(const QString& label, QWidget* control);
    // The caption under the current section (secondary text, wrapped).
    QLabel* addFooter(const QString& text);

private:
    QVBoxLayout* layout_;
    QFormLayout* section_ = nullptr;
};

// Gives `widget` the palette the panes tint with: brandOrange as highlight.
void applyBrandTint(QWidget* widget);

} // namespace nuvaro::status
