/*
 * Shows a running download in a small dialog and turns the Cancel button and a window-system close
 * into one onCancel call. The owner feeds byte counts to setProgress(), which switches the bar
 * between busy and measured. The button itself neither stops the transfer nor hides the window;
 * both are left to the owner.
 */
#include "library/RecordingsCopyWindow.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace nuvaro::library {

RecordingsCopyWindow::RecordingsCopyWindow(const QString& fileName, QWidget* parent) : QWidget(parent, Qt::Dialog)
{
    setWindowTitle(tr("Copying Recording"));
    // RecordingsFilePromise::run() holds the window in a unique_ptr, so a close must hide it and
    // not delete it, or it would be freed twice.
    setAttribute(Qt::WA_DeleteOnClose, false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 14, 16, 14);
    layout->setSpacing(8);
    m_message = new QLabel(tr("Downloading “%1” from Nuvaro Drive…").arg(fileName), this);
    // The name comes from the service.
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    layout->addWidget(m_message);
    m_bar = new QProgressBar(this);
    m_bar->setTextVisible(false);
    m_bar->setRange(0, 0);
    layout->addWidget(m_bar);
    auto* row = new QHBoxLayout;
    m_progress = new QLabel(this);
    m_progress->setTextFormat(Qt::PlainText);
    row->addWidget(m_progress, 1);
    m_cancel = new QPushButton(tr("Cancel"), this);
    row->addWidget(m_cancel);
    layout->addLayout(row);
    connect(m_cancel, &QPushButton::clicked, this, &RecordingsCopyWindow::cancel);
    setMinimumWidth(360);
}

void RecordingsCopyWindow::setProgress(qint64 done, qint64 total)
{
    const QLocale locale;
    if (total <= 0) {
        m_bar->setRange(0, 0);
        m_progress->setText(locale.formattedDataSize(done));
        return;
    }
    // Permille: a QProgressBar counts in int, and recordings pass 2 GB.
    m_bar->setRange(0, 1000);
    // Multiplying before the integer division keeps the fraction: 750 of 3000 bytes gives 750000 /
    // 3000 = 250. The clamp holds the bar at 1000 if more bytes arrive than announced.
    m_bar->setValue(int(std::clamp<qint64>(done * 1000 / total, 0, 1000)));
    m_progress->setText(tr("%1 of %2").arg(locale.formattedDataSize(done), locale.formattedDataSize(total)));
}

QString RecordingsCopyWindow::message() const { return m_message->text(); }

QString RecordingsCopyWindow::progressText() const { return m_progress->text(); }

void RecordingsCopyWindow::cancel()
{
    if (m_cancelled)
        return;
    // Set before the callback runs, so a close after a click, or a second close, does not run
    // onCancel again.
    m_cancelled = true;
    m_cancel->setEnabled(false);
    if (onCancel)
        onCancel();
}

void RecordingsCopyWindow::closeEvent(QCloseEvent* event)
{
    // A close by the user is a Cancel; the owner hides it when done.
    if (event->spontaneous())
        cancel();
    QWidget::closeEvent(event);
}

} // namespace nuvaro::library
