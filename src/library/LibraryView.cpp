/*
 * Lays out the library window's content and keeps it matched to two models, one for screenshots
 * and one for recordings. The constructor builds the pages for the stage, header and recordings
 * area and connects the models' signals to refresh(). That method reads the current state, asks
 * LibraryViewRules what should be shown, and switches pages, texts, heights and counts. User
 * actions go to the models and come back as signals, so refresh() is the one place where the
 * models' state reaches these pages.
 */
#include "library/LibraryView.h"

#include "library/LibraryModel.h"
#include "library/LibraryNoticeBar.h"
#include "library/LibraryScreenshotHeader.h"
#include "library/LibrarySection.h"
#include "library/LibrarySpinner.h"
#include "library/LibraryStyle.h"
#include "library/LibraryViewRules.h"
#include "library/RecordingsCell.h"
#include "library/RecordingsHeader.h"
#include "library/RecordingsModel.h"
#include "library/RecordingsStage.h"
#include "library/RecordingsStrip.h"
#include "screenshots/ScreenshotEditorController.h"
#include "screenshots/ScreenshotEditorStrip.h"
#include "status/Brand.h"
#include "status/Motion.h"
#include "status/Symbols.h"

#include <QCoreApplication>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace nuvaro::library {

namespace {

constexpr int kInset = 16;
constexpr int kStageSpacing = 12;
constexpr int kHeaderInsetY = 12;
constexpr int kNoticeBottom = 10;
constexpr int kStageRadius = 12;
constexpr int kPlaceholderCount = 5;
constexpr int kMessageSpacing = 10;
constexpr int kIdleSymbolSize = 44;
constexpr int kIdleSpacing = 10;
constexpr int kIdleInset = 32;
constexpr int kIdleDetailWidth = 380;
constexpr int kNoticeFadeMs = 200;

QFrame* divider()
{
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setFixedHeight(1);
    // The frame draws its line in the text colour, which is why a text setter colours it.
    style::setTextColour(line, style::separator(line));
    return line;
}

// A container that holds a widget somebody else owns the state of (the
// editor's views), pinned to its edges.
QWidget* embed(QWidget* view)
{
    auto* container = new QWidget;
    auto* layout = new QVBoxLayout(container);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(view);
    // Moving a widget to a new parent can leave it hidden; showing it here makes it appear
    // whenever the container does.
    view->show();
    return container;
}

} // namespace

// ---- idle stage ----

LibraryIdleStage::LibraryIdleStage(QWidget* parent) : QWidget(parent)
{
    auto* spinner = new LibrarySpinner(LibrarySpinner::Size::Large);
    spinner->setAccessibleName(tr("Loading"));
    m_spinner = spinner;

    m_text = new QWidget;
    auto* text = new QVBoxLayout(m_text);
    text->setContentsMargins(kIdleInset, kIdleInset, kIdleInset, kIdleInset);
    text->setSpacing(kIdleSpacing);
    m_symbol = new QLabel;
    m_symbol->setAlignment(Qt::AlignCenter);
    m_title = new QLabel;
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setTextFormat(Qt::PlainText);
    m_detail = new QLabel;
    m_detail->setAlignment(Qt::AlignCenter);
    m_detail->setTextFormat(Qt::PlainText);
    m_detail->setWordWrap(true);
    // A wrapped label laid out centred shrinks to its narrowest; it gets the
    // whole width it may take, and its lines are centred in it.
    m_detail->setFixedWidth(kIdleDetailWidth);
    text->addWidget(m_symbol, 0, Qt::AlignHCenter);
    text->addWidget(m_title, 0, Qt::AlignHCenter);
    text->addWidget(m_detail, 0, Qt::AlignHCenter);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Equal stretches above and below hold the spinner or the text in the middle; whichever is
    // hidden takes no room.
    layout->addStretch(1);
    layout->addWidget(m_spinner, 0, Qt::AlignCenter);
    layout->addWidget(m_text, 0, Qt::AlignCenter);
    layout->addStretch(1);
    // The labels are in m_text by now, so the styles scale from its font.
    style::setTextStyle(m_title, style::TextStyle::Title2, true);
    style::setTextStyle(m_detail, style::TextStyle::Callout);
    style::setTextColour(m_detail, style::secondaryText(m_detail));
    m_symbol->setPixmap(status::symbolPixmap(QStringLiteral("photo.on.rectangle.angled"), kIdleSymbolSize,
                                             style::secondaryText(this), devicePixelRatioF()));
    // Starts as loading; the first refresh() of LibraryView replaces this.
    setState(true, false);
}

// Shows either the spinner or the text, never both. The text is updated even while busy, so it is
// already right when the spinner goes.
void LibraryIdleStage::setState(bool busy, bool empty)
{
    m_busy = busy;
    m_spinner->setVisible(busy);
    m_text->setVisible(!busy);
    const LibraryViewRules::IdleText text = LibraryViewRules::idleText(empty);
    m_title->setText(text.title);
    m_detail->setText(text.detail);
}

void LibraryIdleStage::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(style::roundedRect(rect(), kStageRadius), style::quaternaryFill(this));
}

// ---- the window's content ----

LibraryView::LibraryView(LibraryModel& model, platform::Defaults& defaults, QWidget* parent)
    : QWidget(parent), m_model(model), m_recordings(model.recordings())
{
    reduceMotion = [] { return status::reduceMotion(); };
    setMinimumSize(kMinimumWidth, kMinimumHeight);
    // paintEvent() fills the whole background itself, so Qt need not do it first.
    setAutoFillBackground(false);
    screenshots::ScreenshotEditorController& editor = m_model.editor();

    // Stage row: the tool column (only with a screenshot) and the stage.
    m_toolColumn = new QScrollArea;
    m_toolColumn->setFrameShape(QFrame::NoFrame);
    m_toolColumn->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_toolColumn->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The tools keep the exact size the editor reports, and the column is never taller than they
    // are. In a low window the column can shrink below that height without squeezing the tools.
    m_toolColumn->setWidgetResizable(false);
    m_toolColumn->viewport()->setAutoFillBackground(false);
    // The editor may have no tool bar; the column then stays empty.
    if (QWidget* tools = editor.toolBar()) {
        const QSize size = editor.toolBarSize();
        tools->setFixedSize(size);
        m_toolColumn->setWidget(tools);
        m_toolColumn->setFixedWidth(size.width());
        m_toolColumn->setMaximumHeight(size.height());
    }

    m_stageArea = new QWidget;
    m_stageStack = new QStackedLayout(m_stageArea);
    m_canvasFrame = embed(editor.canvasHost());
    // The rounded mask fits one size only, so eventFilter() watches this frame and cuts it again
    // after a resize.
    m_canvasFrame->installEventFilter(this);
    m_recordingStage = new RecordingsStage(m_recordings);
    // Asks through this view at the time of use, so replacing the view's reduceMotion later
    // reaches the stage too. An empty function counts as motion allowed.
    m_recordingStage->reduceMotion = [this] { return reduceMotion && reduceMotion(); };
    m_idle = new LibraryIdleStage;
    m_stageStack->addWidget(m_canvasFrame);
    m_stageStack->addWidget(m_recordingStage);
    m_stageStack->addWidget(m_idle);

    auto* stageRow = new QHBoxLayout;
    stageRow->setContentsMargins(kInset, kInset, kInset, 0);
    stageRow->setSpacing(kStageSpacing);
    stageRow->addWidget(m_toolColumn, 0, Qt::AlignTop);
    stageRow->addWidget(m_stageArea, 1);

    // Header of what the stage shows.
    m_headerStack = new QStackedWidget;
    // An empty page for when nothing is selected; refresh() gives the stack height 0 while it is
    // current.
    m_noHeader = new QWidget;
    m_screenshotHeader = new LibraryScreenshotHeader(m_model);
    m_headerStack->addWidget(m_noHeader);
    m_headerStack->addWidget(m_screenshotHeader);
    auto* headerSlot = new QVBoxLayout;
    headerSlot->setContentsMargins(kInset, kHeaderInsetY, kInset, kHeaderInsetY);
    headerSlot->addWidget(m_headerStack);

    // The message bar.
    m_noticeSlot = new QWidget;
    auto* noticeLayout = new QVBoxLayout(m_noticeSlot);
    noticeLayout->setContentsMargins(kInset, 0, kInset, kNoticeBottom);
    m_notice = new LibraryNoticeBar;
    noticeLayout->addWidget(m_notice);
    // The press only asks the model to drop its notice. The bar disappears when noticeChanged
    // brings refresh() round and finds none.
    connect(m_notice, &LibraryNoticeBar::dismissed, &m_recordings, &RecordingsModel::dismissNotice);

    // The two sections.
    m_recordingsSection = new LibrarySection(tr("Recordings"), defaults, LibraryModel::recordingsCollapsedKey,
                                             makeRecordingsContent());
    // The strip's view belongs to the editor's side, so it is wrapped, and the height is fixed on
    // the wrapper rather than on the view.
    QWidget* film = embed(editor.strip().view());
    film->setFixedHeight(kFilmStripHeight);
    m_screenshotsSection =
        new LibrarySection(tr("Screenshots"), defaults, LibraryModel::screenshotsCollapsedKey, film);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The stage row alone has a stretch, so it takes the spare height, including what a collapsed
    // section gives up.
    layout->addLayout(stageRow, 1);
    layout->addLayout(headerSlot);
    layout->addWidget(m_noticeSlot);
    layout->addWidget(divider());
    layout->addWidget(m_recordingsSection);
    layout->addWidget(divider());
    layout->addWidget(m_screenshotsSection);

    // The loop needs signals of one type, since the list holds member pointers. A signal with
    // other parameters needs its own connect().
    for (auto signal : {&LibraryModel::screenshotChanged, &LibraryModel::screenshotLoadingChanged,
                        &LibraryModel::screenshotCountChanged})
        connect(&m_model, signal, this, &LibraryView::refresh);
    for (auto signal : {&RecordingsModel::phaseChanged, &RecordingsModel::itemsChanged,
                        &RecordingsModel::selectedIDChanged, &RecordingsModel::noticeChanged})
        connect(&m_recordings, signal, this, &LibraryView::refresh);
    // Must stay last: refresh() uses the widgets built above without checking them, and it sets
    // the first pages before any signal arrives.
    refresh();
}

LibraryView::~LibraryView() = default;

// Builds the three pages the recordings area switches between: loading placeholders, the strip,
// and a message with an optional retry. It fills the members refresh() relies on, so it has to run
// once, before the first refresh.
QWidget* LibraryView::makeRecordingsContent()
{
    m_recordingsContent = new QStackedWidget;

    m_placeholders = new QWidget;
    auto* row = new QHBoxLayout(m_placeholders);
    row->setContentsMargins(kInset, 0, kInset, 0);
    row->setSpacing(RecordingsStrip::kSpacing);
    for (int n = 0; n < kPlaceholderCount; ++n) {
        auto* placeholder = new RecordingsPlaceholder;
        placeholder->setFixedSize(RecordingsCell::kPosterSize);
        placeholder->setAccessibleName(QString());
        row->addWidget(placeholder, 0, Qt::AlignVCenter);
    }
    // Keeps the placeholders together at the left, with spare width after them.
    row->addStretch(1);
    // The row is announced as a whole; the single placeholders carry no name.
    m_placeholders->setAccessibleName(tr("Loading your recordings"));
    m_placeholders->setFixedHeight(RecordingsStrip::kHeight);

    m_strip = new RecordingsStrip(m_recordings);

    m_message = new QWidget;
    auto* message = new QHBoxLayout(m_message);
    message->setContentsMargins(kInset, 0, kInset, 0);
    message->setSpacing(kMessageSpacing);
    m_messageSymbol = new QLabel;
    m_messageText = new QLabel;
    m_messageText->setTextFormat(Qt::PlainText);
    m_messageText->setWordWrap(true);
    m_tryAgain = new QPushButton(tr("Try Again"));
    // The style and tint come before capsule(), which reads them when it writes the style sheet.
    style::setButtonStyle(m_tryAgain, style::ButtonStyle::Prominent, status::brandOrange());
    style::capsule(m_tryAgain);
    m_tryAgain->setAutoDefault(false);
    message->addWidget(m_messageSymbol, 0, Qt::AlignVCenter);
    message->addWidget(m_messageText, 1, Qt::AlignVCenter);
    message->addSpacing(8);
    message->addWidget(m_tryAgain, 0, Qt::AlignVCenter);
    m_message->setMinimumHeight(kFilmStripHeight);
    style::setTextStyle(m_messageText, style::TextStyle::Callout);
    style::setTextColour(m_messageText, style::secondaryText(m_messageText));
    // Nothing on the page changes directly; the model's signals bring the new phase to refresh().
    connect(m_tryAgain, &QPushButton::clicked, &m_recordings, &RecordingsModel::reload);

    m_recordingsContent->addWidget(m_placeholders);
    m_recordingsContent->addWidget(m_strip);
    m_recordingsContent->addWidget(m_message);
    return m_recordingsContent;
}

// Recomputes the whole view from both models, whichever signal called it. It keeps no record of
// what changed, so extra calls do no more than repeat the work, and signals may come in any order.
// The one step that depends on the earlier view is the notice's fade.
void LibraryView::refresh()
{
    const std::optional<RecordingsItem> selected = m_recordings.selected();
    const bool shot = m_model.screenshot().has_value();
    const int items = int(m_recordings.items().size());
    const RecordingsModel::Phase& phase = m_recordings.phase();

    // The choice between a screenshot and a recording is left to the rules, which get both facts,
    // so stage and header are decided from the same input.
    switch (LibraryViewRules::stage(shot, selected.has_value())) {
    case LibraryViewRules::Stage::Screenshot:
        m_stageStack->setCurrentWidget(m_canvasFrame);
        break;
    case LibraryViewRules::Stage::Recording:
        m_stageStack->setCurrentWidget(m_recordingStage);
        break;
    case LibraryViewRules::Stage::Idle:
        m_stageStack->setCurrentWidget(m_idle);
        break;
    }
    m_toolColumn->setVisible(shot);
    // Set even when another page is in front, so the idle page is current the moment the stage
    // falls back to it.
    m_idle->setState(LibraryViewRules::idleBusy(m_model.screenshotLoading(), m_model.screenshotCount(), phase, items),
                     LibraryViewRules::idleEmpty(items, m_model.screenshotCount()));

    switch (LibraryViewRules::header(shot, selected.has_value())) {
    case LibraryViewRules::Header::Screenshot:
        m_headerStack->setCurrentWidget(m_screenshotHeader);
        break;
    case LibraryViewRules::Header::Recording:
        // Made on first use, because its constructor needs an item to show. After that the same
        // header gets each new item. Reading *selected relies on the rules answering Recording
        // only when there is a selection.
        if (!m_recordingHeader) {
            m_recordingHeader = new RecordingsHeader(m_recordings, *selected);
            m_headerStack->addWidget(m_recordingHeader);
        } else {
            m_recordingHeader->setItem(*selected);
        }
        m_headerStack->setCurrentWidget(m_recordingHeader);
        break;
    case LibraryViewRules::Header::None:
        m_headerStack->setCurrentWidget(m_noHeader);
        break;
    }
    // The stack is as tall as its current page, not its tallest.
    m_headerStack->setFixedHeight(m_headerStack->currentWidget() == m_noHeader
                                      ? 0
                                      : m_headerStack->currentWidget()->sizeHint().height());

    if (const std::optional<RecordingsModel::Notice>& notice = m_recordings.notice()) {
        // Filled before the slot is shown, so the previous message does not appear for a moment.
        m_notice->setNotice(*notice);
        // Only a slot that was hidden fades in; a new message in a bar already up just replaces
        // the text. isHidden() looks at the slot's own flag. isVisible() is also false while the
        // window is off screen, and would start the fade again on each refresh.
        if (m_noticeSlot->isHidden()) {
            m_noticeSlot->show();
            fadeIn(m_noticeSlot);
        }
    } else {
        // Hiding the slot instead of the bar also removes the 10 pixel margin below it.
        m_noticeSlot->hide();
    }

    const LibraryViewRules::Strip strip = LibraryViewRules::strip(phase, items);
    switch (strip.kind) {
    case LibraryViewRules::Strip::Kind::Placeholders:
        m_recordingsContent->setCurrentWidget(m_placeholders);
        break;
    case LibraryViewRules::Strip::Kind::Recordings:
        m_recordingsContent->setCurrentWidget(m_strip);
        break;
    case LibraryViewRules::Strip::Kind::Message:
        // Symbol, text and retry button are set before the page comes to the front, and the symbol
        // takes the palette's present colour.
        m_messageSymbol->setPixmap(
            status::symbolPixmap(strip.symbol, 20, style::secondaryText(this), devicePixelRatioF()));
        m_messageText->setText(strip.text);
        m_tryAgain->setVisible(strip.retry);
        m_recordingsContent->setCurrentWidget(m_message);
        break;
    }
    // A stack would otherwise be as tall as its tallest page. The message page may grow when its
    // text wraps but not fall below kFilmStripHeight; the other two pages use the strip's height.
    m_recordingsContent->setFixedHeight(m_recordingsContent->currentWidget() == m_message
                                            ? std::max(kFilmStripHeight, m_message->sizeHint().height())
                                            : RecordingsStrip::kHeight);
    // The counts are passed on as optionals: an unset one shows no capsule. LibrarySection ignores
    // an unchanged count, so repeating this is cheap.
    m_recordingsSection->setCount(LibraryViewRules::recordingsCount(phase, items));
    m_screenshotsSection->setCount(m_model.screenshotCount());
}

// Brings a widget that has just been shown from clear to opaque in 200 ms. With reduced motion it
// returns early and the widget simply stands there.
void LibraryView::fadeIn(QWidget* widget)
{
    if (reduceMotion && reduceMotion())
        return;
    auto* effect = new QGraphicsOpacityEffect(widget);
    // Starting at 0 before the effect is attached keeps the widget from being painted once at full
    // strength.
    effect->setOpacity(0);
    // The widget takes ownership of the effect and deletes the one it had. A fade begun while
    // another is running therefore replaces it.
    widget->setGraphicsEffect(effect);
    // The animation is a child of the effect and goes with it, so an earlier fade cannot finish
    // later and strip the new effect.
    auto* fade = new QPropertyAnimation(effect, "opacity", effect);
    fade->setDuration(kNoticeFadeMs);
    fade->setEasingCurve(QEasingCurve::OutCubic);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    // The effect goes once the bar is fully in: it would only cost drawing.
    connect(fade, &QPropertyAnimation::finished, widget, [widget] { widget->setGraphicsEffect(nullptr); });
    fade->start();
}

void LibraryView::clipStage()
{
    // The canvas draws edge to edge; the stage's rounded corners cut it.
    const QRect bounds = m_canvasFrame->rect();
    // Before the first layout the frame may have no size, and there is no outline to cut; the next
    // resize comes back here.
    if (bounds.isEmpty())
        return;
    // The mask is in the frame's own coordinates. Its radius of 12 is the one the idle stage
    // paints with, so the corners match when the pages change.
    m_canvasFrame->setMask(style::roundedMask(bounds, kStageRadius));
}

bool LibraryView::eventFilter(QObject* watched, QEvent* event)
{
    // The event is only observed: the base class's result is returned, so the frame still handles
    // its own resize.
    if (watched == m_canvasFrame && event->type() == QEvent::Resize)
        clipStage();
    return QWidget::eventFilter(watched, event);
}

void LibraryView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
}

} // namespace nuvaro::library
