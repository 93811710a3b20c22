#pragma once

#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;

namespace nuvaro::library {

// The small window a recording dropped into another application shows while
// it downloads: what is being copied, how far it is, and Cancel. Closing
// the window cancels too. It only reports; the download is its owner's.
class RecordingsCopyWindow : public QWidget {
    Q_OBJECT
public:
    explicit RecordingsCopyWindow(const QString& fileName, QWidget* parent = nullptr);

    // Bytes done of `total`; a total of 0 or less (not known yet) shows a
    // busy bar.
    void setProgress(qint64 done, qint64 total);

    // Run once, on Cancel or when the window is closed by the user.
    std::function<void()> onCancel;

    QString message() const;
    QString progressText() const;
    QProgressBar* bar() const { return m_bar; }
    QPushButton* cancelButton() const { return m_cancel; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void cancel();

    QLabel* m_message = nullptr;
    QProgressBar* m_bar = nullptr;
    QLabel* m_progress = nullptr;
    QPushButton* m_cancel = nullptr;
    bool m_cancelled = false;
};

} // namespace nuvaro::library
