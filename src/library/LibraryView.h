#pragma once

#include "screenshots/ScreenshotFilmStripView.h"

#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class QScrollArea;
class QStackedLayout;
class QStackedWidget;

namespace nuvaro::platform {
class Defaults;
} // namespace nuvaro::platform

namespace nuvaro::library {

class LibraryIdleStage;
class LibraryModel;
class LibraryNoticeBar;
class LibraryScreenshotHeader;
class LibrarySection;
class RecordingsHeader;
class RecordingsModel;
class RecordingsStage;
class RecordingsStrip;

// The whole content of the library window, one column from the top: the
// stage (the editor's tool column and canvas for an open screenshot, the
// selected recording's player, or an idle panel), the header row of what
// the stage shows, the message bar while there is a notice, and the
// collapsible "Recordings" and "Screenshots" sections with the recordings
// strip and the editor's film strip.
//
// The editor's tool column, canvas host and film strip are the editor's own
// widgets, moved into this layout once and never rebuilt. What is shown is
// recomputed from the models on every change (LibraryViewRules); the view
// keeps no state of its own beyond the two collapsed flags in `defaults`.
// Every button calls straight into a model. Main thread only.
class LibraryView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMinimumWidth = 780;
    static constexpr int kMinimumHeight = 640;
    // The editor's film strip takes the height it wants.
    static constexpr int kFilmStripHeight = screenshots::ScreenshotFilmStripView::kHeight;

    LibraryView(LibraryModel& model, platform::Defaults& defaults, QWidget* parent = nullptr);
    ~LibraryView() override;

    // Whether to animate; the desktop's reduce-motion setting by default.
    std::function<bool()> reduceMotion;

    // The parts, for tests.
    QScrollArea* toolColumn() const { return m_toolColumn; }
    QWidget* stageArea() const { return m_stageArea; }
    LibraryIdleStage* idleStage() const { return m_idle; }
    RecordingsStage* recordingStage() const { return m_recordingStage; }
    LibraryScreenshotHeader* screenshotHeader() const { return m_screenshotHeader; }
    RecordingsHeader* recordingHeader() const { return m_recordingHeader; }
    LibraryNoticeBar* noticeBar() const { return m_notice; }
    LibrarySection* recordingsSection() const { return m_recordingsSection; }
    LibrarySection* screenshotsSection() const { return m_screenshotsSection; }
    QLabel* stripMessage() const { return m_messageText; }
    QPushButton* tryAgainButton() const { return m_tryAgain; }
    QWidget* placeholderRow() const { return m_placeholders; }
    RecordingsStrip* recordingsStrip() const { return m_strip; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* makeRecordingsContent();
    void refresh();
    void clipStage();
    // Brings a widget in with a short fade (at once with reduce motion on).
    void fadeIn(QWidget* widget);

    LibraryModel& m_model;
    RecordingsModel& m_recordings;

    QScrollArea* m_toolColumn = nullptr;
    QWidget* m_stageArea = nullptr;
    QStackedLayout* m_stageStack = nullptr;
    QWidget* m_canvasFrame = nullptr;
    RecordingsStage* m_recordingStage = nullptr;
    LibraryIdleStage* m_idle = nullptr;

    QStackedWidget* m_headerStack = nullptr;
    QWidget* m_noHeader = nullptr;
    LibraryScreenshotHeader* m_screenshotHeader = nullptr;
    RecordingsHeader* m_recordingHeader = nullptr;

    QWidget* m_noticeSlot = nullptr;
    LibraryNoticeBar* m_notice = nullptr;

    QStackedWidget* m_recordingsContent = nullptr;
    QWidget* m_placeholders = nullptr;
    RecordingsStrip* m_strip = nullptr;
    QWidget* m_message = nullptr;
    QLabel* m_messageSymbol = nullptr;
    QLabel* m_messageText = nullptr;
    QPushButton* m_tryAgain = nullptr;
    LibrarySection* m_recordingsSection = nullptr;
    LibrarySection* m_screenshotsSection = nullptr;
};

// The stage with nothing chosen: a rounded panel with a large spinner while
// anything is on its way, else a picture, a title and a hint.
class LibraryIdleStage : public QWidget {
    Q_OBJECT
public:
    explicit LibraryIdleStage(QWidget* parent = nullptr);

    void setState(bool busy, bool empty);
    bool isBusy() const { return m_busy; }
    QLabel* titleLabel() const { return m_title; }
    QLabel* detailLabel() const { return m_detail; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_busy = true;
    QWidget* m_spinner;
    QWidget* m_text;
    QLabel* m_symbol;
    QLabel* m_title;
    QLabel* m_detail;
};

} // namespace nuvaro::library
