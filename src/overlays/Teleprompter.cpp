/*
 * Scrolls a rendered Markdown script through a floating panel on a repeating timer and, in the
 * preview, swaps the rendering for an editor of its source. m_markdown is the text both forms are
 * built from: renderScript and showSource fill the view from it, while textEdited and endEditing
 * copy the editor's text back. m_offset keeps the exact scroll position and the scroll bar a
 * rounded one, so code that replaces the document has to bring the two in line again. play starts
 * the task that calls step, and pause cancels it. Resizes and moves of the panel come in through
 * the event filter, which lays the parts out and saves the frame.
 */
#include "overlays/Teleprompter.h"

#include "overlays/HUDChrome.h"
#include "overlays/HUDPanel.h"
#include "overlays/TeleprompterMarkdown.h"
#include "overlays/TeleprompterPrefs.h"
#include "overlays/TeleprompterViews.h"

#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace std::chrono_literals;

namespace nuvaro::overlays {

namespace {

// The places of the panel's parts: the text below the row, the row in the
// top-right corner, the grip in the bottom-right one.
constexpr int kTextTop = 34;
constexpr int kTextBottomGap = 6;
constexpr int kRowTop = 6;
constexpr int kRowTrailing = 10;
constexpr int kGripSize = 18;
constexpr int kGripInset = 3;
constexpr int kTitleLeading = 16;
constexpr int kTitleGap = 8;
constexpr int kButtonSize = 24;
constexpr double kSpeedStep = 10;
constexpr double kFontStep = 2;
constexpr auto kFade = 200ms;
// Where the script sits inside the scrolled area: below the controls
// (40) and far enough up at the end that the last line can be read in
// the middle (90); the source editor's plainer insets.
const QMarginsF kReadingInsets(28, 40, 28, 90);
const QMarginsF kEditingInsets(20, 14, 20, 14);

// Turns an opacity of 0 … 1 into the alpha of 0 … 255 that the style sheet gets: 0.72 × 255 =
// 183.6 becomes 184.
QString whiteAt(double opacity) { return QStringLiteral("color: rgba(255, 255, 255, %1)").arg(int(std::lround(opacity * 255))); }

} // namespace

// The order of the steps matters: the row reads the labels and the speed, layoutSurface needs the
// text view, the row and the grip in place, and the event filter goes in last so that building the
// panel does not count as a move. The registry and the store are held by reference and must
// outlive the teleprompter.
Teleprompter::Teleprompter(const platform::capture::ScreenRegistry& registry,
                           const platform::capture::ScreenInfo& screen, QString text, double speed, Options options,
                           QObject* parent)
    : QObject(parent),
      m_registry(registry),
      m_screen(screen),
      m_labels(std::move(options.labels)),
      m_preview(options.preview),
      m_store(options.store ? *options.store : platform::Defaults::standard()),
      m_markdown(std::move(text)),
      m_speed(TeleprompterPrefs::speedRange.clamp(speed)),
      m_fontSize(TeleprompterPrefs(m_store).fontSize())
{
    m_lastTick = platform::Scheduler::current().now();

    // The saved frame is in bottom-left space and widgets are placed in top-left space, hence the
    // conversion. This local hides the method of the same name, which is why the code below writes
    // this->frame().
    const QRectF frame = TeleprompterPrefs(m_store).frame(screen);
    m_panel = std::make_unique<HUDPanel>(m_registry.geometry().toTopLeft(frame).toRect(),
                                         HUDPanel::Options{.movable = true});
    m_panel->setRoundedShape(16);

    m_surface = new HUDSurface(16, 0.95, m_panel.get());
    m_surface->setFillColor(QColor::fromRgbF(0.17f, 0.17f, 0.17f, 0.95f));

    m_textView = new TeleprompterTextView(m_surface);
    // The reading insets have to be set before renderScript, which applies them to the document it
    // has just filled.
    configureTextView(false);
    // The weak pointer turns an Escape that comes after the teleprompter is gone into nothing;
    // outside edit mode endEditing returns at once.
    m_textView->onEscape = [self = QPointer<Teleprompter>(this)] {
        if (self)
            self->endEditing();
    };
    connect(m_textView, &QTextEdit::textChanged, this, &Teleprompter::textEdited);
    renderScript();

    buildRow();

    m_grip = new ResizeGrip(TeleprompterPrefs::minSize, m_surface);
    // Looks the screen up anew on each call, by the centre of the panel, so the limits follow the
    // panel to another screen. With its centre on no screen there are no bounds to give.
    m_grip->bounds = [this]() -> std::optional<QRectF> {
        const auto on = m_registry.screenAt(this->frame().center());
        if (!on)
            return std::nullopt;
        return m_registry.geometry().toTopLeft(on->visibleFrame);
    };

    if (m_preview) {
        m_titleLabel = new QLabel(m_surface);
        m_titleLabel->setTextFormat(Qt::PlainText);
        m_titleLabel->setFont(hudFont(12, QFont::DemiBold));
        m_titleLabel->setStyleSheet(whiteAt(0.5));
        // The visible text is set by layoutSurface, which may cut it; the accessible name keeps
        // the full title.
        m_titleLabel->setAccessibleName(m_labels.teleprompterPreview);
        m_titleLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    layoutSurface();
    // Remembers the frame as it was really placed, after rounding to whole pixels, so that
    // frameChanged does not take it for a move.
    m_savedFrame = this->frame();
    m_panel->installEventFilter(this);
}

// First cuts the ways back into this object (timer, event filter, text signals), then destroys the
// panel while the other members still exist. The widget pointers lead into the panel's tree, so
// none of them may be used after the reset.
Teleprompter::~Teleprompter()
{
    m_timer.cancel();
    m_panel->removeEventFilter(this);
    disconnect(m_textView, nullptr, this, nullptr);
    m_panel.reset();
}

// Fills the row from left to right. Either the Edit pill or the close button is made, so button()
// returns null for the other one, and setPillTitle may run only in the preview.
void Teleprompter::buildRow()
{
    m_row = new QWidget(m_surface);
    auto* row = new QHBoxLayout(m_row);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    m_playButton = hudButton(QStringLiteral("play.fill"), m_labels.play, Qt::white, this,
                             [this] { m_playing ? pause() : play(); }, kButtonSize, m_row);
    m_slowerButton = hudButton(QStringLiteral("tortoise.fill"), m_labels.slower, Qt::white, this,
                               [this] { changeSpeed(-kSpeedStep); }, kButtonSize, m_row);
    m_speedLabel = new QLabel(m_row);
    m_speedLabel->setFont(hudFont(12, QFont::DemiBold));
    m_speedLabel->setStyleSheet(whiteAt(0.72));
    m_speedLabel->setAlignment(Qt::AlignCenter);
    // A fixed width keeps the buttons beside it in place when the read-out changes from "1×" to
    // "1.25×".
    m_speedLabel->setFixedWidth(42);
    m_fasterButton = hudButton(QStringLiteral("hare.fill"), m_labels.faster, Qt::white, this,
                               [this] { changeSpeed(kSpeedStep); }, kButtonSize, m_row);
    m_smallerButton = hudButton(QStringLiteral("textformat.size.smaller"), m_labels.smallerText, Qt::white, this,
                                [this] { changeFont(-kFontStep); }, kButtonSize, m_row);
    m_largerButton = hudButton(QStringLiteral("textformat.size.larger"), m_labels.largerText, Qt::white, this,
                               [this] { changeFont(kFontStep); }, kButtonSize, m_row);
    for (QWidget* part : std::initializer_list<QWidget*>{m_playButton, m_slowerButton, m_speedLabel, m_fasterButton,
                                                         m_smallerButton, m_largerButton})
        row->addWidget(part, 0, Qt::AlignVCenter);
    // 10 between the text-size buttons and the last control.
    row->addSpacing(10 - row->spacing());
    if (m_preview) {
        m_editButton = new QPushButton(m_row);
        m_editButton->setFlat(true);
        // A click on the pill leaves the focus where it is; endEditing takes it from the editor
        // itself.
        m_editButton->setFocusPolicy(Qt::NoFocus);
        m_editButton->setFont(hudFont(12, QFont::DemiBold));
        m_editButton->setFixedHeight(22);
        m_editButton->setMinimumWidth(54);
        m_editButton->setStyleSheet(QStringLiteral(
            "QPushButton { background: rgba(255, 255, 255, 36); color: white; border: none; border-radius: 11px;"
            " padding: 0 10px; }"
            "QPushButton:pressed { background: rgba(255, 255, 255, 64); }"));
        connect(m_editButton, &QPushButton::clicked, this, [this] { m_editing ? endEditing() : beginEditing(); });
        setPillTitle(m_labels.edit);
        row->addWidget(m_editButton, 0, Qt::AlignVCenter);
    } else {
        m_closeButton = hudButton(QStringLiteral("xmark"), m_labels.close, Qt::white, this, [this] { hide(); },
                                  kButtonSize, m_row);
        row->addWidget(m_closeButton, 0, Qt::AlignVCenter);
    }
    updateSpeedLabel();
}

std::uint32_t Teleprompter::windowNumber() const { return m_panel->windowNumber(); }

QRectF Teleprompter::frame() const { return m_registry.geometry().toBottomLeft(QRectF(m_panel->geometry())); }

QPushButton* Teleprompter::button(Control control) const
{
    switch (control) {
    case Control::Play: return m_playButton;
    case Control::Slower: return m_slowerButton;
    case Control::Faster: return m_fasterButton;
    case Control::Smaller: return m_smallerButton;
    case Control::Larger: return m_largerButton;
    case Control::Close: return m_closeButton;
    case Control::Edit: return m_editButton;
    }
    return nullptr;
}

// Writes two decimals, then strips zeros from the end and a point left bare: with the base of 40,
// a speed of 50 gives "1.25", 60 gives "1.50" and then "1.5", 40 gives "1.00", "1." and then "1".
// The stripping stops at the point, so zeros before it survive.
QString Teleprompter::speedReadout(double speed)
{
    QString multiple = QString::asprintf("%.2f", speed / TeleprompterPrefs::baseSpeed);
    while (multiple.endsWith(u'0'))
        multiple.chop(1);
    if (multiple.endsWith(u'.'))
        multiple.chop(1);
    return multiple + QStringLiteral("×");
}

QString Teleprompter::speedTooltip(double speed)
{
    return QString::number(std::llround(speed)) + QStringLiteral(" pt/s");
}

void Teleprompter::updateSpeedLabel()
{
    const QString readout = speedReadout(m_speed);
    m_speedLabel->setText(readout);
    m_speedLabel->setToolTip(speedTooltip(m_speed));
    // The label goes before the number because a bare "1.25×" would not tell a screen reader's
    // user what it measures.
    m_speedLabel->setAccessibleName(m_labels.speed + u' ' + readout);
}

void Teleprompter::setPillTitle(const QString& title)
{
    m_editButton->setText(title);
    m_editButton->setToolTip(title);
    m_editButton->setAccessibleName(title);
}

// Places the parts by hand from the panel's present size, at construction and after every resize.
// The row comes before the title, whose width is what the row leaves: in a panel 480 wide with a
// row of 250, the row starts at 480 − 10 − 250 = 220 and the title gets 220 − 8 − 16 = 196.
void Teleprompter::layoutSurface()
{
    const QSize size = m_panel->size();
    m_surface->setGeometry(QRect(QPoint(0, 0), size));
    m_textView->setGeometry(0, kTextTop, size.width(), std::max(0, size.height() - kTextTop - kTextBottomGap));
    const QSize row = m_row->sizeHint();
    m_row->setGeometry(size.width() - kRowTrailing - row.width(), kRowTop, row.width(), row.height());
    m_grip->setGeometry(size.width() - kGripInset - kGripSize, size.height() - kGripInset - kGripSize, kGripSize,
                        kGripSize);
    if (m_titleLabel) {
        // Cut at its end before it could squeeze the controls.
        const int width = std::max(0, m_row->x() - kTitleGap - kTitleLeading);
        const QFontMetrics metrics(m_titleLabel->font());
        // Cuts the full label each time, not the text shown, so a title that was shortened grows
        // back when the panel is widened.
        m_titleLabel->setText(metrics.elidedText(m_labels.teleprompterPreview, Qt::ElideRight, width));
        const int height = metrics.height();
        // The centre of a QRect is rounded down when its height is even, which the + 1 makes up
        // for: a row from 6 with height 24 has its centre at 17, and a text 15 high starts at 17 −
        // 7 + 1 = 11.
        m_titleLabel->setGeometry(kTitleLeading, m_row->geometry().center().y() - height / 2 + 1, width, height);
    }
    layoutFade();
}

// The fade is worked out from the text view's height, so it has to be set again whenever that
// height may have changed.
void Teleprompter::layoutFade() { m_textView->setFadeEdge(TeleprompterTextView::fadeEdge(m_textView->height())); }

void Teleprompter::renderScript()
{
    // Qt reports programmatic changes as text changes too: none of them is
    // an edit of the user's.
    const QSignalBlocker quiet(m_textView);
    TeleprompterMarkdown::render(*m_textView->document(), m_markdown, m_fontSize);
    // The insets are part of the document's format and render() clears the document, so they are
    // applied again after it.
    m_textView->applyInsets();
    // The view's own cursor went along with the insertions to the end,
    // where the view would keep scrolling to show it.
    m_textView->moveCursor(QTextCursor::Start);
}

// The counterpart of renderScript for edit mode: the raw Markdown in a single monospaced format,
// whatever the script's text size. Signals are blocked, so filling the editor does not reach
// textEdited.
void Teleprompter::showSource()
{
    const QSignalBlocker quiet(m_textView);
    QTextDocument* document = m_textView->document();
    document->clear();
    m_textView->applyInsets();
    QTextCharFormat typing;
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(15);
    font.setWeight(QFont::Normal);
    typing.setFont(font);
    typing.setForeground(QColor::fromRgbF(0.94f, 0.94f, 0.94f, 1.0f));
    QTextBlockFormat paragraph;
    paragraph.setLineHeight(3, QTextBlockFormat::LineDistanceHeight);
    QTextCursor cursor(document);
    // The formats are set on the paragraph as well as on the inserted text, because an empty
    // script inserts nothing that could carry them.
    cursor.setBlockFormat(paragraph);
    cursor.setBlockCharFormat(typing);
    cursor.setCharFormat(typing);
    QString source = m_markdown;
    // The editor hands its text back with plain \n, so a script that came with \r\n leaves edit
    // mode with \n even when nothing was typed.
    source.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    cursor.insertText(source, typing);
    // Without this, Undo in the editor could take out the script itself.
    document->clearUndoRedoStacks();
    m_textView->moveCursor(QTextCursor::Start);
    // What the user types takes the cursor's current format, so it is set last, after the cursor
    // has moved.
    m_textView->setCurrentCharFormat(typing);
}

// The bar holds whole pixels and clamps to its own range. m_offset keeps the fraction, so the two
// may differ by up to half a pixel within that range.
void Teleprompter::scrollTo(double offset) { m_textView->verticalScrollBar()->setValue(int(std::lround(offset))); }

void Teleprompter::show()
{
    // Set before the callback runs, so an owner that asks isVisible() from there gets the new
    // state; hide() does the same.
    m_visible = true;
    m_panel->setIgnoresMouseEvents(false);
    m_panel->orderFront();
    layoutFade();
    m_panel->fadeTo(1, kFade);
    if (onVisibilityChanged)
        onVisibilityChanged(true);
}

// Leaves edit mode as it is, unlike close(). The panel stays ordered in, so frameChanged goes on
// saving its frame while it is faded out.
void Teleprompter::hide()
{
    m_visible = false;
    pause();
    m_panel->setIgnoresMouseEvents(true);
    m_panel->fadeTo(0, kFade);
    if (onVisibilityChanged)
        onVisibilityChanged(false);
}

void Teleprompter::toggleVisible()
{
    if (m_visible)
        hide();
    else
        show();
}

void Teleprompter::close()
{
    pause();
    // Ending the edit hands the final text to the owner while the panel is still on screen.
    if (m_editing)
        endEditing();
    m_panel->orderOut();
}

// A second call while playing returns at once, so there is one timer at most.
void Teleprompter::play()
{
    if (m_playing)
        return;
    if (m_editing)
        endEditing();
    m_playing = true;
    setHudButtonFace(m_playButton, QStringLiteral("pause.fill"), Qt::white, m_labels.pause);
    platform::Scheduler& scheduler = platform::Scheduler::current();
    // Starts the clock afresh: otherwise the first step would count the whole pause as scrolling
    // time and jump ahead.
    m_lastTick = scheduler.now();
    m_offset = m_textView->verticalScrollBar()->value();
    // From the top again once the end was reached.
    const double height = m_textView->documentHeight();
    const double clip = m_textView->clipHeight();
    // The 1 allows for the bar's rounding: with a document of 1000 and a view of 300 the end is at
    // 700, and any offset from 699 on starts over. A script that fits the view has nothing to
    // rewind, and its first step pauses again.
    if (m_offset >= std::max(height - clip, 0.0) - 1 && clip < height) {
        m_offset = 0;
        scrollTo(0);
    }
    // The task holds the teleprompter weakly (its target).
    m_timer = scheduler.every(kStep, this, [this] { step(); });
}

// Moves by the time that really passed, so a late tick catches up: at 40 points a second, 16 ms
// add 0.64 and 50 ms add 2.
void Teleprompter::step()
{
    const auto now = platform::Scheduler::current().now();
    const double dt = std::chrono::duration<double>(now - m_lastTick).count();
    m_lastTick = now;
    // The user scrolled (wheel, keys): go on from there.
    const double position = m_textView->verticalScrollBar()->value();
    // Rounding explains a difference of half a pixel, so more than 2 means that something else
    // moved the bar. Reading the bar back on every tick would lose the fraction: at 10 points a
    // second a step of 0.16 rounds to nothing and the text would stand still.
    if (std::abs(position - m_offset) > 2)
        m_offset = position;
    // Worked out on every tick, because a resize or a new text size moves the end while the script
    // is scrolling.
    const double maxOffset = std::max(m_textView->documentHeight() - m_textView->clipHeight(), 0.0);
    m_offset = std::min(maxOffset, m_offset + dt * m_speed);
    scrollTo(m_offset);
    if (m_offset >= maxOffset)
        pause();
}

// Keeps the offset and the bar where they are, so play() goes on from the same place. Callers need
// not check whether anything is playing.
void Teleprompter::pause()
{
    m_playing = false;
    m_timer.cancel();
    m_timer = {};
    setHudButtonFace(m_playButton, QStringLiteral("play.fill"), Qt::white, m_labels.play);
}

void Teleprompter::setSpeed(double speed)
{
    // A running scroll takes up the new speed at its next step, which reads m_speed.
    m_speed = TeleprompterPrefs::speedRange.clamp(speed);
    updateSpeedLabel();
}

void Teleprompter::changeSpeed(double step)
{
    // Runs through at the limits too: the owner hears the speed it has.
    m_speed = TeleprompterPrefs::speedRange.clamp(m_speed + step);
    updateSpeedLabel();
    TeleprompterPrefs(m_store).setSpeed(m_speed);
    if (onSpeedChanged)
        onSpeedChanged(m_speed);
}

void Teleprompter::changeFont(double step)
{
    m_fontSize = TeleprompterPrefs::fontRange.clamp(m_fontSize + step);
    TeleprompterPrefs(m_store).setFontSize(m_fontSize);
    // The source editor has a fixed text size. The new size is stored already, and endEditing
    // renders with it.
    if (m_editing)
        return;
    // The same share of the script stays above the view.
    const double clip = m_textView->clipHeight();
    const double before = m_textView->documentHeight();
    // The share is taken of the distance that can be scrolled: at 350 in a document of 1000 with a
    // view of 300 it is 350 / 700 = 0.5, and a new height of 1300 puts the offset at 0.5 × 1000 =
    // 500. A script that fits the view gives 0, which also avoids dividing by zero.
    const double fraction =
        clip < before ? m_textView->verticalScrollBar()->value() / std::max(before - clip, 0.0) : 0.0;
    renderScript();
    m_offset = fraction * std::max(m_textView->documentHeight() - clip, 0.0);
    // Offset and bar move together, so a scroll in progress does not take the change for one of
    // the user's.
    scrollTo(m_offset);
}

void Teleprompter::setText(const QString& text)
{
    pause();
    m_markdown = text;
    if (m_editing)
        showSource();
    else
        renderScript();
    m_offset = 0;
    scrollTo(0);
}

// Sets everything that differs between reading and editing, but not the text: callers follow it
// with renderScript or showSource, which apply the insets chosen here.
void Teleprompter::configureTextView(bool editing)
{
    // New insets change the document's format, which Qt reports as a text
    // change: no edit of the user's.
    const QSignalBlocker quiet(m_textView);
    m_textView->setReadOnly(!editing);
    // Has to come after setReadOnly, which picks interaction flags of its own. While reading, the
    // text cannot be selected either.
    m_textView->setTextInteractionFlags(editing ? Qt::TextEditorInteraction : Qt::NoTextInteraction);
    m_textView->setFocusPolicy(editing ? Qt::StrongFocus : Qt::NoFocus);
    m_textView->viewport()->setCursor(editing ? Qt::IBeamCursor : Qt::ArrowCursor);
    m_textView->setInsets(editing ? kEditingInsets : kReadingInsets);
    m_textView->setVerticalScrollBarPolicy(editing ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    m_textView->setFadeEnabled(!editing);
}

void Teleprompter::beginEditing()
{
    if (!m_preview || m_editing)
        return;
    // A running step would go on scrolling the source under the user's cursor.
    pause();
    m_editing = true;
    configureTextView(true);
    // The user edits the Markdown source, not the rendering.
    showSource();
    m_offset = 0;
    scrollTo(0);
    setPillTitle(m_labels.done);
    // The panel may take the keyboard only during editing: it is allowed to before it is made key,
    // and endEditing withdraws that.
    m_panel->setAllowsKey(true);
    m_panel->orderFront();
    m_panel->makeKey();
    m_textView->setFocus(Qt::OtherFocusReason);
    QTextCursor start = m_textView->textCursor();
    start.setPosition(0);
    m_textView->setTextCursor(start);
    if (onEditingChanged)
        onEditingChanged(true);
}

void Teleprompter::endEditing()
{
    if (!m_editing)
        return;
    // Cleared first, so a further call, from one of the callbacks for example, returns at once.
    m_editing = false;
    // The text must be read here, before renderScript replaces the source with the rendering.
    m_markdown = m_textView->toPlainText();
    configureTextView(false);
    layoutFade();
    renderScript();
    m_offset = 0;
    scrollTo(0);
    setPillTitle(m_labels.edit);
    m_textView->clearFocus();
    m_panel->setAllowsKey(false);
    const QPointer<Teleprompter> self(this);
    // Runs at the end of every edit, even when nothing was typed since the last report.
    if (onTextEdited)
        onTextEdited(m_markdown);
    // The owner may have let go of the teleprompter in the first callback.
    if (self && onEditingChanged)
        onEditingChanged(false);
}

// Keeps m_markdown up to date with each change, so the owner has the text before editing ends.
void Teleprompter::textEdited()
{
    if (!m_editing)
        return;
    m_markdown = m_textView->toPlainText();
    if (onTextEdited)
        onTextEdited(m_markdown);
}

// Only observes: the event goes on to the panel. On a resize the parts are laid out before the
// frame is saved.
bool Teleprompter::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_panel.get()) {
        if (event->type() == QEvent::Resize)
            layoutSurface();
        if (event->type() == QEvent::Resize || event->type() == QEvent::Move)
            frameChanged();
    }
    return QObject::eventFilter(watched, event);
}

void Teleprompter::frameChanged()
{
    // Only a panel on screen (a faded-out one counts) is placed by the user.
    if (!m_panel->isOrderedFront())
        return;
    const QRectF now = frame();
    // One change of both place and size can arrive as two events; the second finds the frame
    // already saved.
    if (now == m_savedFrame)
        return;
    m_savedFrame = now;
    const auto on = m_registry.screenAt(now.center());
    // With the panel's centre on no screen, the frame is saved for the screen given at
    // construction.
    TeleprompterPrefs(m_store).save(now, on ? *on : m_screen);
}

} // namespace nuvaro::overlays
