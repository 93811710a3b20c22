/*
 * Shows the model's current screenshot as a title and a detail line, with four actions beside
 * them. State flows one way: a button calls the model or its editor, the model signals a change,
 * and refresh() reads everything anew and writes the widgets. A resize also runs refresh(),
 * because the title is shortened to the width it has at that moment.
 */
#include "library/LibraryScreenshotHeader.h"

#include "library/LibraryHeaderRow.h"
#include "library/LibraryModel.h"
#include "library/LibrarySpinner.h"
#include "library/LibraryStyle.h"
#include "library/LibraryViewRules.h"
#include "library/RecordingsFormat.h"
#include "screenshots/ScreenshotEditorController.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace nuvaro::library {

namespace {

constexpr int kDetailSpacing = 6;

} // namespace

LibraryScreenshotHeader::LibraryScreenshotHeader(LibraryModel& model, QWidget* parent)
    : QWidget(parent), m_model(model)
{
    m_title = new QLabel;
    m_title->setTextFormat(Qt::PlainText);
    m_title->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_title->setMinimumWidth(40);
    // Ignored takes the text's length out of the layout, so a long title cannot widen the window
    // and the room measured in refresh() does not depend on the text shown. The minimum of 40
    // above still holds.
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    m_detailRow = new QWidget;
    auto* detailLine = new QHBoxLayout(m_detailRow);
    detailLine->setContentsMargins(0, 0, 0, 0);
    detailLine->setSpacing(kDetailSpacing);
    m_spinner = new LibrarySpinner(LibrarySpinner::Size::Small);
    m_detail = new QLabel;
    m_detail->setTextFormat(Qt::PlainText);
    m_detail->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    detailLine->addWidget(m_spinner, 0, Qt::AlignVCenter);
    detailLine->addWidget(m_detail, 1, Qt::AlignVCenter);

    using style::ButtonStyle;
    // The link buttons get their tooltips in refresh(), because the help text depends on whether a
    // link is being made; the other two have fixed ones.
    m_copyLink = LibraryHeaderRow::makeAction(tr("Copy Link"), QStringLiteral("link"), ButtonStyle::Prominent);
    m_open = LibraryHeaderRow::makeAction(tr("Open on the Web"), QStringLiteral("safari"), ButtonStyle::Bordered);
    m_copyImage = LibraryHeaderRow::makeAction(tr("Copy Image"), QStringLiteral("doc.on.doc"), ButtonStyle::Bordered);
    m_copyImage->setToolTip(tr("Copy the picture, with its mark-up"));
    m_reveal = LibraryHeaderRow::makeAction(tr("Show in File Manager"), QStringLiteral("folder"), ButtonStyle::Bordered);
    m_reveal->setToolTip(tr("Show the saved file in the file manager"));

    m_row = new LibraryHeaderRow(m_title, m_detailRow, {m_copyLink, m_open, m_copyImage, m_reveal}, this);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_row);
    // setTextStyle() scales the font of the widget's parent, so these calls come after the labels
    // have been placed.
    style::setTextStyle(m_title, style::TextStyle::Title3, true);
    style::setTextStyle(m_detail, style::TextStyle::Callout);
    style::setTextColour(m_detail, style::secondaryText(m_detail));

    connect(m_copyLink, &QPushButton::clicked, &m_model, &LibraryModel::copyScreenshotLink);
    connect(m_open, &QPushButton::clicked, &m_model, &LibraryModel::openScreenshotOnWeb);
    connect(m_copyImage, &QPushButton::clicked, &m_model, &LibraryModel::copyScreenshotImage);
    connect(m_reveal, &QPushButton::clicked, this, [this] { m_model.editor().showInFinder(); });
    // Both signals lead to the same full refresh, so it does not matter which arrives first when a
    // link starts or ends.
    connect(&m_model, &LibraryModel::screenshotChanged, this, &LibraryScreenshotHeader::refresh);
    connect(&m_model, &LibraryModel::linkProgressChanged, this, &LibraryScreenshotHeader::refresh);
    refresh();
}

void LibraryScreenshotHeader::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    refresh();
}

void LibraryScreenshotHeader::refresh()
{
    const std::optional<LibraryModel::Screenshot>& shown = m_model.screenshot();
    const std::optional<QString>& progress = m_model.linkProgress();
    const QString title = shown ? RecordingsFormat::oneLine(shown->title) : QString();
    // Assistive technology gets the whole title, even when the label shows a shortened one.
    m_title->setAccessibleName(title);
    const int room = m_title->width();
    // Without any width yet there is nothing to measure against, so the title stays whole until a
    // later refresh.
    const QString elided = room > 0 ? QFontMetrics(m_title->font()).elidedText(title, Qt::ElideMiddle, room) : title;
    // The tooltip appears only when something was cut, as it would otherwise repeat the visible
    // title.
    m_title->setToolTip(elided != title ? title : QString());
    // An unchanged title is left alone, so a refresh caused by link progress does not disturb text
    // the user has selected in it.
    if (m_title->text() != elided)
        m_title->setText(elided);

    // Progress takes the place of the status while it is set; with neither a link under way nor a
    // screenshot the line is empty.
    const QString detail = progress ? *progress : (shown ? shown->status : QString());
    m_detail->setText(RecordingsFormat::oneLine(detail));
    m_detailRow->setAccessibleName(detail);
    // The presence of a progress value decides, not its text, so an empty progress string still
    // shows the spinner. Showing and hiding also start and stop its animation.
    m_spinner->setVisible(progress.has_value());

    const bool working = progress.has_value();
    m_copyLink->setEnabled(!working);
    m_open->setEnabled(!working);
    m_copyLink->setToolTip(LibraryViewRules::copyLinkHelp(working));
    m_open->setToolTip(LibraryViewRules::openOnWebHelp(working));
}

} // namespace nuvaro::library
