#pragma once

#include "library/RecordingsItem.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace nuvaro::library {

class LibraryHeaderRow;
class LibrarySpinner;
class RecordingsModel;

// What the header shows for one recording, from the model's rename and link
// state alone.
struct RecordingsHeaderState {
    bool renaming = false;      // the rename field stands in for the title
    bool saving = false;        // the new name is being saved
    QString detail;             // the detail line
    bool detailIsError = false; // the detail is the rename error, in red
    bool linksEnabled = true;   // "Copy Link" and "Open on the Web"
    QString copyHelp;
    QString openHelp;
    bool renameEnabled = true;
    QString renameHelp;

    // `meta` is the recording's meta line (RecordingsFormat::meta()).
    static RecordingsHeaderState of(const QString& itemID, const std::optional<QString>& renamingID,
                                    const std::optional<QString>& renameError, bool saving, bool resolvingLink,
                                    const QString& meta);
    friend bool operator==(const RecordingsHeaderState&, const RecordingsHeaderState&) = default;
};

// The header row of the selected recording: its name (or, while the user
// renames it, the rename field with a spinner while the name saves), the
// detail line, and "Copy Link", "Open on the Web" and "Rename". Everything
// it shows comes from the model; it only calls the model's operations.
//
// The rename field takes the keyboard focus when it appears and again on
// each new rename error (not when the error clears); Return commits, Escape
// cancels. Main thread only.
class RecordingsHeader : public QWidget {
    Q_OBJECT
public:
    RecordingsHeader(RecordingsModel& model, RecordingsItem item, QWidget* parent = nullptr);

    const RecordingsItem& item() const { return m_item; }
    // Describes another recording (or the same one with new fields). A
    // change of the listed row with the same id (a rename) is taken on its
    // own.
    void setItem(RecordingsItem item);

    const RecordingsHeaderState& state() const { return m_state; }
    LibraryHeaderRow* row() const { return m_row; }
    QLabel* titleLabel() const { return m_title; }
    QLineEdit* renameField() const { return m_field; }
    LibrarySpinner* savingSpinner() const { return m_spinner; }
    QLabel* detailLabel() const { return m_detail; }
    QPushButton* copyButton() const { return m_copy; }
    QPushButton* openButton() const { return m_open; }
    QPushButton* renameButton() const { return m_rename; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void setTitleText(const QString& text);

    RecordingsModel& m_model;
    RecordingsItem m_item;
    RecordingsHeaderState m_state;
    std::optional<QString> m_lastError;
    LibraryHeaderRow* m_row = nullptr;
    QWidget* m_titleSlot = nullptr;
    QLabel* m_title = nullptr;
    QLineEdit* m_field = nullptr;
    LibrarySpinner* m_spinner = nullptr;
    QLabel* m_detail = nullptr;
    QPushButton* m_copy = nullptr;
    QPushButton* m_open = nullptr;
    QPushButton* m_rename = nullptr;
};

} // namespace nuvaro::library
