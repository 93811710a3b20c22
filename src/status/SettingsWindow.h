#pragma once

#include <QIcon>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QActionGroup;
class QStackedWidget;
class QToolBar;
class QVariantAnimation;

namespace nuvaro::platform {
class Updater;
}

namespace nuvaro::status {

class CaptureSettings;

// One pane of the settings window: its label (also the window's title while
// it is selected), its toolbar icon, its content and the content height the
// window takes while it is selected.
struct SettingsPane {
    QString label;
    QIcon icon;
    QWidget* view = nullptr;
    double height = 0;
};

// The settings window: a toolbar of checkable tabs over a stack of panes,
// 480 points wide, not resizable. Its title follows the selected pane and
// closing only hides it. Selecting a pane changes the window's height to
// the pane's, keeping the top edge in place, over 0.25 s with an ease-out
// curve (at once while motion is reduced). Coming to the front re-reads the
// state that lives outside the settings model.
class SettingsWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 480;
    static constexpr int kInitialContentHeight = 520;
    static constexpr int kResizeMs = 250;

    // The first pane starts selected at a content height of 520.
    // `reduceMotion` is asked at each switch.
    SettingsWindow(CaptureSettings& settings, QList<SettingsPane> panes, std::function<bool()> reduceMotion,
                   QWidget* parent = nullptr);

    // Selects the first pane whose label equals `label` exactly; false (and
    // no change) when none does.
    bool selectPane(const QString& label);
    void selectIndex(int index);
    int currentIndex() const;
    QString currentLabel() const;
    QStringList labels() const;

    // The window's height without its toolbar.
    double contentHeight() const;

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void resizeForPane(int index);
    void setContentHeight(int height);

    CaptureSettings& settings_;
    QList<SettingsPane> panes_;
    std::function<bool()> reduceMotion_;
    QToolBar* toolbar_;
    QActionGroup* tabs_;
    QStackedWidget* stack_;
    QVariantAnimation* resize_;
    double contentHeight_ = 0;
};

// Opens the one settings window of the process.
class SettingsWindowController {
public:
    // Makes the Hand Control pane; set once at start-up by its owner. Without
    // one the window has no Hand Control tab.
    static void setHandControlPaneFactory(std::function<QWidget*()> factory);

    // Attaches `updater` to the settings model, creates the window on first
    // use (its About pane keeps that first updater), selects the pane labelled
    // `tab` when one is, centres a hidden window on its screen and brings the
    // window to the front.
    static SettingsWindow* show(platform::Updater* updater, const QString& tab = {});

    // The window, once show() has made it.
    static SettingsWindow* current();
};

} // namespace nuvaro::status
