#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;
class QVariantAnimation;

namespace nuvaro::platform {
class Updater;
}

namespace nuvaro::status {

// "Version <the running application's version>", or "Version 1.0" when it
// has none.
QString aboutVersionLine();

// The About pane: the application's icon, name and version, and a button
// that starts the user's update check. The icon grows in from 85 % and fades
// in the first time the pane is shown, and shows at once after that.
class SettingsAboutView : public QWidget {
    Q_OBJECT
public:
    explicit SettingsAboutView(platform::Updater* updater, QWidget* parent = nullptr);

    QLabel* versionLabel() const { return version_; }
    QPushButton* checkButton() const { return check_; }
    // 0 before the first appearance, 1 once the entrance has played.
    double entrance() const { return entrance_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QPointer<platform::Updater> updater_;
    QWidget* icon_;
    QLabel* version_;
    QPushButton* check_;
    QVariantAnimation* appear_;
    bool appeared_ = false;
    double entrance_ = 0;
};

} // namespace nuvaro::status
