/*
 * Draws the header of one recording and hands the user's actions to the model. Data runs in a
 * circle: a click, a keystroke, Return or Escape calls a model operation, the model signals what
 * changed, and refresh() reads the model again and sets the widgets. The wording and the enabled
 * states are worked out in RecordingsHeaderState::of(), which touches no widget. refresh() also
 * compares the new state with the one kept from the pass before, since the focus should move only
 * when the field appears or a new error arrives.
 */
#include "library/RecordingsHeader.h"

#include "library/LibraryHeaderRow.h"
#include "library/LibrarySpinner.h"
#include "library/LibraryStyle.h"
#include "library/RecordingsFormat.h"
#include "library/RecordingsModel.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace nuvaro::library {

namespace {

constexpr int kFieldMaxWidth = 420;
constexpr int kFieldSpacing = 8;

// RecordingsHeaderState is no QObject and has no tr() of its own, so this one serves it.
QString tr(const char* text) { return QCoreApplication::translate("RecordingsHeader", text); }

} // namespace

RecordingsHeaderState RecordingsHeaderState::of(const QString& itemID, const std::optional<QString>& renamingID,
                                                const std::optional<QString>& renameError, bool saving,
                                                bool resolvingLink, const QString& meta)
{
    RecordingsHeaderState state;
    // An empty optional equals no id, so this is false when nothing is being renamed as well as
    // when another recording is.
    state.renaming = renamingID == itemID;
    state.saving = saving;
    // The model holds a single rename error, so it counts here only when this recording is the one
    // being renamed.
    if (state.renaming && renameError) {
        state.detail = *renameError;
        state.detailIsError = true;
    } else {
        state.detail = state.renaming ? tr("Return to save \u00B7 Esc to cancel") : meta;
    }
    state.linksEnabled = !resolvingLink;
    state.copyHelp = resolvingLink ? tr("Getting the link\u2026") : tr("Copy the share link");
    state.openHelp = resolvingLink ? tr("Getting the link\u2026") : tr("Open the share page in your browser");
    // Escape closes the field without stopping a save under way, so saving has to disable the
    // button on its own account too.
    state.renameEnabled = !state.renaming && !saving;
    state.renameHelp = saving ? tr("Saving the new name\u2026") : tr("Rename this recording");
    return state;
}

RecordingsHeader::RecordingsHeader(RecordingsModel& model, RecordingsItem item, QWidget* parent)
    : QWidget(parent), m_model(model), m_item(std::move(item))
{
    m_titleSlot = new QWidget;
    auto* titleLine = new QHBoxLayout(m_titleSlot);
    titleLine->setContentsMargins(0, 0, 0, 0);
    titleLine->setSpacing(kFieldSpacing);
    m_title = new QLabel;
    m_title->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setMinimumWidth(40);
    // Ignored keeps the text's own width out of the layout: a long name cannot widen the row, and
    // a shortened text does not alter the width it was shortened to fit.
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_title->installEventFilter(this);
    m_field = new QLineEdit;
    m_field->setPlaceholderText(tr("Recording name"));
    m_field->setAccessibleName(tr("Recording name"));
    m_field->setMaximumWidth(kFieldMaxWidth);
    m_field->setMinimumWidth(200);
    m_field->installEventFilter(this);
    m_spinner = new LibrarySpinner(LibrarySpinner::Size::Small);
    m_spinner->setAccessibleName(tr("Saving the new name"));
    titleLine->addWidget(m_title, 1);
    titleLine->addWidget(m_field, 1);
    titleLine->addWidget(m_spinner, 0, Qt::AlignVCenter);
    titleLine->addStretch(0);

    m_detail = new QLabel;
    m_detail->setTextFormat(Qt::PlainText);

    using style::ButtonStyle;
    m_copy = LibraryHeaderRow::makeAction(tr("Copy Link"), QStringLiteral("link"), ButtonStyle::Prominent);
    m_open = LibraryHeaderRow::makeAction(tr("Open on the Web"), QStringLiteral("safari"), ButtonStyle::Bordered);
    m_rename = LibraryHeaderRow::makeAction(tr("Rename"), QStringLiteral("pencil"), ButtonStyle::Bordered);

    m_row = new LibraryHeaderRow(m_titleSlot, m_detail, {m_copy, m_open, m_rename}, this);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_row);

    // The text styles need the row's font as their base, so they are set
    // once the widgets have their parents.
    style::setTextStyle(m_title, style::TextStyle::Title3, true);
    style::setTextStyle(m_field, style::TextStyle::Title3);
    style::setTextStyle(m_detail, style::TextStyle::Callout);

    // The handlers read m_item when clicked, not when connected, so they follow setItem() to
    // another recording.
    connect(m_copy, &QPushButton::clicked, this, [this] { m_model.copyLink(m_item.id); });
    connect(m_open, &QPushButton::clicked, this, [this] { m_model.openOnWeb(m_item.id); });
    connect(m_rename, &QPushButton::clicked, this, [this] { m_model.beginRename(m_item.id); });
    // textEdited fires for the user's typing but not for setText(), so the text refresh() writes
    // is not sent back to the model.
    connect(m_field, &QLineEdit::textEdited, this, [this](const QString& text) { m_model.setRenameText(text); });
    connect(m_field, &QLineEdit::returnPressed, this, [this] { m_model.commitRename(); });

    // A renamed row comes back as a new item with the same id.
    connect(&m_model, &RecordingsModel::itemsChanged, this, [this] {
        // A recording that has left the list is not found here, and the header keeps showing its
        // last known fields.
        for (const RecordingsItem& listed : m_model.items()) {
            if (listed.id == m_item.id) {
                setItem(listed);
                return;
            }
        }
    });
    for (auto signal : {&RecordingsModel::renameChanged, &RecordingsModel::savingNameChanged,
                        &RecordingsModel::resolvingLinkChanged, &RecordingsModel::durationsChanged})
        connect(&m_model, signal, this, &RecordingsHeader::refresh);
    // No signal has fired yet, so the first state is drawn by hand.
    refresh();
}

void RecordingsHeader::setItem(RecordingsItem item)
{
    // itemsChanged also arrives when some other recording changed; an equal item needs no redraw.
    if (item == m_item)
        return;
    // The ids must be compared before m_item is overwritten.
    const bool other = item.id != m_item.id;
    m_item = std::move(item);
    if (other) {
        // The other recording's field, if open, appears anew.
        m_lastError.reset();
        // refresh() takes this flag as the previous state, so an open rename field counts as newly
        // shown and gets the focus.
        m_state.renaming = false;
    }
    refresh();
}

void RecordingsHeader::refresh()
{
    const std::optional<double> length = m_model.duration(m_item.cacheKey());
    // Read before m_state is replaced; afterwards there would be no telling whether the field has
    // just appeared.
    const bool wasRenaming = m_state.renaming;
    m_state = RecordingsHeaderState::of(m_item.id, m_model.renamingID(), m_model.renameError(),
                                        m_model.savingName().contains(m_item.id),
                                        m_model.resolvingLink().contains(m_item.id),
                                        RecordingsFormat::meta(length, m_item.created, m_item.size));

    setTitleText(m_item.stem());
    m_title->setVisible(!m_state.renaming);
    m_field->setVisible(m_state.renaming);
    m_spinner->setVisible(m_state.renaming && m_state.saving);
    m_field->setEnabled(!m_state.saving);
    // While the user types, the model already holds the field's text, so nothing is written and
    // the cursor and undo history stay. Only a text set elsewhere, such as by beginRename(), gets
    // through.
    if (m_state.renaming && m_field->text() != m_model.renameText()) {
        const int cursor = m_field->cursorPosition();
        m_field->setText(m_model.renameText());
        // setText() moves the cursor to the end, so the old place is restored, held within the new
        // text: a cursor at 9 in a text now 5 long goes to 5.
        m_field->setCursorPosition(std::min(cursor, int(m_field->text().size())));
    }

    m_detail->setText(m_state.detail);
    // An error wraps and grows rather than being cut.
    m_detail->setWordWrap(m_state.detailIsError);
    style::setTextColour(m_detail, m_state.detailIsError ? style::systemRed() : style::secondaryText(this));

    m_copy->setEnabled(m_state.linksEnabled);
    m_copy->setToolTip(m_state.copyHelp);
    m_open->setEnabled(m_state.linksEnabled);
    m_open->setToolTip(m_state.openHelp);
    m_rename->setEnabled(m_state.renameEnabled);
    m_rename->setToolTip(m_state.renameHelp);

    // The field takes the focus when it appears, and again on each new
    // error so the name can be corrected at once; a cleared error leaves
    // the focus where the user put it.
    const std::optional<QString> error = m_state.renaming ? m_model.renameError() : std::nullopt;
    const bool newError = error && error != m_lastError;
    m_lastError = error;
    // A disabled field cannot take the focus. After a failed save the model first reports the
    // saving as over, which enables the field, and then sets the error that leads here.
    if (m_state.renaming && (!wasRenaming || newError) && m_field->isEnabled())
        m_field->setFocus(Qt::OtherFocusReason);
}

void RecordingsHeader::setTitleText(const QString& name)
{
    // The text is made one line before it is measured, so the width check fits what the label
    // shows.
    const QString text = RecordingsFormat::oneLine(name);
    m_title->setAccessibleName(text);
    m_title->setToolTip(QString());
    const QFontMetrics metrics(m_title->font());
    // Without a width there is nothing to fit, so the full name is set; the resize event brings
    // the call back through eventFilter().
    const int room = m_title->width();
    const QString shown = room > 0 ? metrics.elidedText(text, Qt::ElideMiddle, room) : text;
    // The tooltip appears only for a shortened name. Converting it to rich text escapes markup
    // characters, so a name holding "<b>" is shown as typed.
    if (shown != text)
        m_title->setToolTip(Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal));
    if (m_title->text() != shown)
        m_title->setText(shown);
}

bool RecordingsHeader::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_field && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        m_model.cancelRename();
        // Swallows the key, so that Escape ends the rename and does nothing further in the field
        // or its parents.
        return true;
    }
    // The shortened title depends on the label's width, so it is worked out again at each resize;
    // the event still goes on to the label.
    if (watched == m_title && event->type() == QEvent::Resize)
        setTitleText(m_item.stem());
    return QWidget::eventFilter(watched, event);
}

} // namespace nuvaro::library
