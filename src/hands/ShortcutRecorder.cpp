/*
 * Shows a shortcut on a button and, while its owner has it recording, takes the application's key
 * presses and hands the outcome to the owner's callbacks. setRecording() and the show and hide
 * events decide when it listens: it needs both the recording flag and a visible button. Listening
 * means an event filter on the application plus, under X11, a keyboard grab that may come later or
 * not at all. A press runs from eventFilter() through factsOf() and decideShortcutKey() to
 * onRecord or onCancel. None of these steps ends the recording; that takes a call of
 * setRecording(false) by the owner.
 */
#include "hands/ShortcutRecorder.h"

#include "hands/ShortcutKeys.h"
#include "platform/AppLog.h"
#include "platform/input/KeyboardGrab.h"
#include "status/Brand.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWindow>

namespace nuvaro::hands {

namespace {

KeyPressFacts factsOf(const QKeyEvent& event)
{
    KeyPressFacts facts;
    // X keycodes end at 255, so nothing is lost in 16 bits there.
    facts.keycode = std::uint16_t(event.nativeScanCode());
    facts.keysym = event.nativeVirtualKey();
    // The event has only the keysym after Shift, so the unshifted one is looked up from the
    // keycode.
    facts.baseKeysym = platform::input::baseKeysym(event.nativeScanCode());
    facts.baseText = platform::input::keysymText(facts.baseKeysym);
    facts.text = event.text();
    facts.qtKey = Qt::Key(event.key());
    facts.modifiers = event.modifiers();
    return facts;
}

bool isClosingAppWindow(QObject* watched)
{
    // The filter sees the events of every kind of object, QWindow included; this check is what
    // makes the cast below valid.
    if (!watched->isWidgetType())
        return false;
    auto* widget = static_cast<QWidget*>(watched);
    // Popups (the action picker's list) close on every click elsewhere.
    const Qt::WindowType type = widget->windowType();
    return widget->isWindow() && type != Qt::Popup && type != Qt::ToolTip;
}

} // namespace

ShortcutRecorder::ShortcutRecorder(Actions actions, QWidget* parent)
    : QPushButton(parent), actions_(std::move(actions))
{
    setAccessibleDescription(tr("Press a key combination to bind it"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setMaximumWidth(kMaximumWidth);
    // Reads recording_ at the time of the click, so one connection serves both meanings. The click
    // itself changes no state, and an empty callback is skipped.
    connect(this, &QPushButton::clicked, this, [this] {
        const auto& action = recording_ ? actions_.onCancel : actions_.onStart;
        if (action)
            action();
    });
    refreshTitle();
}

// Defined here because the unique_ptr needs the complete KeyboardGrab, which the header only
// declares.
ShortcutRecorder::~ShortcutRecorder()
{
    stopListening();
}

void ShortcutRecorder::setShortcut(std::optional<HandShortcut> shortcut)
{
    shortcut_ = std::move(shortcut);
    refreshTitle();
}

void ShortcutRecorder::setRecording(bool recording)
{
    // Setting the same value again leaves a running grab alone instead of dropping and retaking
    // it.
    if (recording == recording_)
        return;
    recording_ = recording;
    refreshTitle();
    // On a hidden button only the flag is set; showEvent() begins to listen once the button
    // appears.
    if (recording_ && isVisible())
        startListening();
    else
        stopListening();
}

void ShortcutRecorder::refreshTitle()
{
    QString title = recording_ ? tr("Type shortcut…") : shortcut_ ? shortcut_->display() : tr("Set shortcut");
    // A stored key is whatever the preference file says: one line, cut to
    // the button's width, and a "&" in it is no mnemonic.
    for (QChar& c : title)
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    // Set before the title is cut, so the tooltip has the whole combination.
    setToolTip(title.size() > 24 ? title : QString());
    // Leaves 132 - 20 = 112 pixels for the text. The cut comes before the "&" is doubled, so it
    // measures what is shown and can't split a doubled pair.
    title = fontMetrics().elidedText(title, Qt::ElideMiddle, kMaximumWidth - 20);
    setText(title.replace(QLatin1Char('&'), QStringLiteral("&&")));
    QPalette colours = palette();
    // The normal colour is read from the application, because the button's own palette may still
    // hold the orange of the last recording.
    colours.setColor(QPalette::ButtonText, recording_ ? status::brandOrange()
                                                      : QApplication::palette().color(QPalette::ButtonText));
    setPalette(colours);
}

void ShortcutRecorder::showEvent(QShowEvent* event)
{
    QPushButton::showEvent(event);
    if (recording_)
        startListening();
}

void ShortcutRecorder::hideEvent(QHideEvent* event)
{
    // recording_ stays set, so a button hidden and shown again goes on listening.
    stopListening();
    QPushButton::hideEvent(event);
}

void ShortcutRecorder::startListening()
{
    // Lets go of an earlier grab, since grabKeyboard() returns at once while one is held.
    stopListening();
    qApp->installEventFilter(this);
    listening_ = true;
    grabKeyboard();
}

void ShortcutRecorder::grabKeyboard()
{
    // Without the grab the recorder still hears every key our windows get;
    // only the desktop's own combinations escape it.
    QWindow* handle = window()->windowHandle();
    // The top-level window may have no native handle yet, and the grab exists for X11 only.
    // Calling this again while a grab is held does nothing.
    if (grab_ || !handle || QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    auto grab = platform::input::KeyboardGrab::take(*handle);
    if (grab.ok()) {
        grab_ = std::move(grab.value());
        return;
    }
    // A window just shown is mapped a moment later: its exposure tries again.
    if (grab.error() != platform::input::KeyboardGrab::Failure::NotViewable)
        appLog(QStringLiteral("hand control: recording a shortcut without a keyboard grab: %1")
                   .arg(platform::input::KeyboardGrab::describe(grab.error())));
}

void ShortcutRecorder::stopListening()
{
    // May be called at any time and repeatedly: starting, hiding, closing and destruction all come
    // through here.
    grab_.reset();
    if (listening_)
        qApp->removeEventFilter(this);
    listening_ = false;
}

bool ShortcutRecorder::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::ShortcutOverride:
        // Accepted, so Qt treats the press as ours and runs no shortcut.
        event->accept();
        return true;
    // Returning true ends the delivery here, so the press isn't seen again when Qt would pass it
    // from the window to the focused widget.
    case QEvent::KeyPress: {
        const auto* key = static_cast<QKeyEvent*>(event);
        handleKey(factsOf(*key));
        return true;
    }
    case QEvent::KeyRelease:
        return true;
    // Only the exposure of the window this button is in matters, and it is passed on so that the
    // window still paints.
    case QEvent::Expose:
        if (!grab_ && watched == window()->windowHandle())
            grabKeyboard();
        return false;
    case QEvent::Close:
        if (isClosingAppWindow(watched)) {
            const bool wasRecording = recording_;
            // The keyboard is free before the owner's callback runs. The event goes on afterwards,
            // so the window still closes.
            stopListening();
            if (wasRecording && actions_.onCancel)
                actions_.onCancel();
        }
        return false;
    default:
        return false;
    }
}

// Listening goes on after each of these outcomes; until the owner ends the recording, another key
// press is decided anew.
void ShortcutRecorder::handleKey(const KeyPressFacts& press)
{
    const ShortcutKeyDecision decision = decideShortcutKey(press);
    switch (decision.kind) {
    case ShortcutKeyDecision::Kind::Ignore:
        return;
    case ShortcutKeyDecision::Kind::Cancel:
        if (actions_.onCancel)
            actions_.onCancel();
        return;
    case ShortcutKeyDecision::Kind::Record:
        if (actions_.onRecord)
            actions_.onRecord(decision.shortcut);
        return;
    }
}

} // namespace nuvaro::hands
