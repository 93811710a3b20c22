/*
 * Builds a window of ordinary widgets off screen, lays it out at its size in points and paints it
 * into an image of the size in pixels.
 */
#include "screenshots/WindowPicture.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>

namespace nuvaro::test {

QImage windowScreenshot(QSize pixels, double pixelsPerPoint)
{
    QWidget window;
    auto* layout = new QGridLayout(&window);
    auto* list = new QListWidget;
    for (const char* name : {"Inbox", "Drafts", "Sent", "Archive", "Screenshots", "Recordings", "Shared with me"})
        list->addItem(QString::fromLatin1(name));
    // Row 4 is Screenshots, so one list entry is drawn selected.
    list->setCurrentRow(4);
    auto* text = new QPlainTextEdit;
    QString body;
    for (int i = 0; i < 80; ++i)
        body += QStringLiteral("Line %1: The quick brown fox jumps over the lazy dog; 0123456789 and a user@example.com "
                               "address, a password field and a card number 4111 1111 1111 1111.\n")
                    .arg(i + 1);
    text->setPlainText(body);
    layout->addWidget(new QLabel(QStringLiteral("Search:")), 0, 0);
    layout->addWidget(new QLineEdit(QStringLiteral("quarterly report")), 0, 1, 1, 2);
    layout->addWidget(list, 1, 0);
    layout->addWidget(text, 1, 1, 1, 2);
    layout->addWidget(new QCheckBox(QStringLiteral("Remember me")), 2, 0);
    layout->addWidget(new QPushButton(QStringLiteral("Cancel")), 2, 1);
    layout->addWidget(new QPushButton(QStringLiteral("Send")), 2, 2);
    layout->setColumnStretch(1, 1);
    // For example, 2880 x 1800 pixels at a scale of 2 make a window of 1440 x 900 points.
    const QSize points = (QSizeF(pixels) / pixelsPerPoint).toSize();
    window.resize(points);
    // The window is never shown, so the layout has to be applied by hand before it is painted.
    layout->activate();

    QImage picture(pixels, QImage::Format_ARGB32_Premultiplied);
    // With this ratio the painter works in points while the image keeps its full pixels.
    picture.setDevicePixelRatio(pixelsPerPoint);
    picture.fill(window.palette().color(QPalette::Window));
    window.render(&picture);
    // Set back to 1 so that callers get an image measured in plain pixels.
    picture.setDevicePixelRatio(1);
    return picture.convertToFormat(QImage::Format_RGB32);
}

} // namespace nuvaro::test
