#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

namespace nuvaro::library {

class LibraryHeaderRow;
class LibraryModel;
class LibrarySpinner;

// The header row of the screenshot open in the editor: its title (one
// line, cut in the middle, selectable), the status line, or the link
// progress beside a small spinner while a share link is being made, and
// "Copy Link", "Open on the Web", "Copy Image" and "Show in File Manager".
// The two link buttons are disabled while a link is being made. Everything
// comes from the library model; the buttons only call it. Main thread only.
class LibraryScreenshotHeader : public QWidget {
    Q_OBJECT
public:
    explicit LibraryScreenshotHeader(LibraryModel& model, QWidget* parent = nullptr);

    LibraryHeaderRow* row() const { return m_row; }
    QLabel* titleLabel() const { return m_title; }
    QLabel* detailLabel() const { return m_detail; }
    LibrarySpinner* spinner() const { return m_spinner; }
    QPushButton* copyLinkButton() const { return m_copyLink; }
    QPushButton* openButton() const { return m_open; }
    QPushButton* copyImageButton() const { return m_copyImage; }
    QPushButton* revealButton() const { return m_reveal; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();

    LibraryModel& m_model;
    LibraryHeaderRow* m_row;
    QLabel* m_title;
    QString m_fullTitle;
    QWidget* m_detailRow;
    LibrarySpinner* m_spinner;
    QLabel* m_detail;
    QPushButton* m_copyLink;
    QPushButton* m_open;
    QPushButton* m_copyImage;
    QPushButton* m_reveal;
};

} // namespace nuvaro::library
