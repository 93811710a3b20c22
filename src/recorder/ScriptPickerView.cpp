/*
 * Shows the script picker over a ScriptPickerModel: a Back button and a search field on top, and
 * below them one of three pages, a spinner, a message or the list of notes. Input goes to the
 * model as a query, a selection or a pick, and the view changes when the model's signals come
 * back, so the query, the rows and the selection live in the model. The view's own state is about
 * motion: the row shown as selected, the row fading out and where a scroll is heading. It relies
 * on resultsChanged arriving before selectionChanged, as the model emits them, so that the rows
 * are refreshed before they are indexed.
 */
#include "recorder/ScriptPickerView.h"

#include "recorder/RecorderViewParts.h"

#include <QAbstractButton>
#include <QAbstractListModel>
#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStackedLayout>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace nuvaro::recorder {

using Scheme = platform::ColorScheme::Scheme;

namespace {

constexpr int kPadding = 14;
constexpr int kRowRadius = 10;
constexpr int kRowMinHeight = 40;
constexpr int kRowPaddingX = 10;
constexpr int kRowPaddingY = 7;
// Counted in a row's height but left out of its highlight, so a click in the gap still belongs to
// the row above it.
constexpr int kRowGap = 2;
constexpr int kFadeMs = 120;
constexpr int kScrollMs = 150;

// Both sizeHint() and paint() measure with these fonts; keep them shared, or the height reserved
// for a row stops matching the lines drawn in it.
QFont titleFont() { return recorderFont(13, QFont::DemiBold); }
QFont detailFont() { return recorderFont(11); }

// Scales the colour's own alpha instead of replacing it: 0.07 of an opaque colour gives 0.07, of a
// half-transparent one 0.035.
QColor withAlpha(QColor color, qreal alpha)
{
    color.setAlphaF(float(color.alphaF() * alpha));
    return color;
}

// The header's Back button: a chevron in the icon button style, a circle
// as its hit area.
class BackButton final : public RecorderStyledButton {
public:
    explicit BackButton(QWidget* parent)
        : RecorderStyledButton(RecorderButtonShape::Circle,
                               [](RecorderButtonState state, Scheme scheme) {
                                   return RecorderIconButtonStyle{}.look(state, scheme);
                               },
                               parent)
    {
        setPressAnimated(false);
        setFixedSize(32, 32);
        // This class has no Q_OBJECT of its own, so an unqualified tr() would look the string up
        // in a base class's translation context.
        setToolTip(ScriptPickerView::tr("Back"));
        setAccessibleName(ScriptPickerView::tr("Back"));
    }

protected:
    void paintLabel(QPainter& painter, const QRectF& bounds, const QColor& labelColor) override
    {
        // A 13-point semibold chevron stands about 15 points tall.
        paintRecorderSymbol(painter, QStringLiteral("chevron.left"), bounds, 15, labelColor);
    }
};

// The search field's clear button: a filled circle with a cross.
class ClearButton final : public QAbstractButton {
public:
    explicit ClearButton(QWidget* parent) : QAbstractButton(parent)
    {
        setFixedSize(16, 16);
        // A click leaves the keyboard focus in the search field, so the user can type the next
        // query at once.
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::ArrowCursor);
        setAccessibleName(ScriptPickerView::tr("Clear search"));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        paintRecorderSymbol(painter, QStringLiteral("xmark.circle.fill"), QRectF(rect()), 14,
                   recorderSecondaryColor(recorderSchemeFor(this)));
    }
};

// A symbol in a label colour of the current appearance.
class Glyph final : public QWidget {
public:
    // `ink` is kept as a function and called at each paint, so the glyph follows a change of
    // appearance without being told the new colour.
    Glyph(QString name, int size, QColor (*ink)(Scheme), QWidget* parent)
        : QWidget(parent), m_name(std::move(name)), m_size(size), m_ink(ink)
    {
        setFixedSize(size + 2, size + 2);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        paintRecorderSymbol(painter, m_name, QRectF(rect()), m_size, m_ink(recorderSchemeFor(this)));
    }

private:
    QString m_name;
    int m_size;
    QColor (*m_ink)(Scheme);
};

// The capsule behind the search row, its border stronger while the field
// has the keyboard focus.
class SearchCapsule final : public QWidget {
public:
    explicit SearchCapsule(QWidget* parent) : QWidget(parent) { setFixedHeight(32); }
    // The focus belongs to the field, a child widget, so its changes reach the capsule only
    // through this event filter. The field is held weakly: once it is gone, paintEvent() falls
    // back to the weaker border.
    void watch(QWidget* field)
    {
        m_field = field;
        field->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)
            update();
        // The event is only observed, not consumed; the field still needs it to handle its own
        // focus.
        return QWidget::eventFilter(watched, event);
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor primary = recorderPrimaryColor(recorderSchemeFor(this));
        const QRectF outer(rect());
        const qreal radius = outer.height() / 2;
        QPainterPath fill;
        fill.addRoundedRect(outer, radius, radius);
        painter.fillPath(fill, withAlpha(primary, 0.07));
        // The border sits inside the shape.
        const QRectF inner = outer.adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(QPen(withAlpha(primary, m_field && m_field->hasFocus() ? 0.18 : 0.06), 1));
        painter.setBrush(Qt::NoBrush);
        // A pen 1 wide is centred on its path, hence the half-point inset: in a capsule 32 high
        // the outline is 31 high with a radius of 15.5, and its outer edge meets the edge of the
        // fill.
        painter.drawRoundedRect(inner, inner.height() / 2, inner.height() / 2);
    }

private:
    QPointer<QWidget> m_field;
};

} // namespace

// A small turning spinner, shown while the first load runs.
class ScriptPickerSpinner final : public QWidget {
public:
    explicit ScriptPickerSpinner(QWidget* parent) : QWidget(parent)
    {
        setFixedSize(18, 18);
        setAccessibleName(ScriptPickerView::tr("Loading notes"));
        m_turn.setInterval(80);
        connect(&m_turn, &QTimer::timeout, this, [this] {
            // Wraps after the last spoke: eight steps of 80 ms make a full turn in 640 ms.
            m_step = (m_step + 1) % kSpokes;
            update();
        });
    }

protected:
    // The timer runs only between show and hide, so switching the stacked pages is enough to start
    // and stop the spinner.
    void showEvent(QShowEvent*) override { m_turn.start(); }
    void hideEvent(QHideEvent*) override { m_turn.stop(); }
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor ink = recorderSecondaryColor(recorderSchemeFor(this));
        painter.translate(QRectF(rect()).center());
        for (int i = 0; i < kSpokes; ++i) {
            // The newest spoke is the darkest; the others fade behind it.
            const int age = (m_step - i + kSpokes) % kSpokes;
            // The age is the number of steps since spoke i was the newest; adding kSpokes keeps
            // the remainder from going negative. At step 2, spoke 2 has age 0 and alpha 1.0, spoke
            // 1 has age 1 and alpha 0.9, and spoke 3 has age (2 - 3 + 8) % 8 = 7 and alpha 0.3.
            painter.setPen(QPen(withAlpha(ink, 1.0 - 0.8 * age / kSpokes), 1.8, Qt::SolidLine, Qt::RoundCap));
            const qreal angle = 2 * M_PI * i / kSpokes;
            // y grows downwards, so the negated cosine puts spoke 0 at the top and the spokes run
            // clockwise: spoke 2, a quarter turn on, points right. With its round cap a spoke
            // reaches 8.9 from the centre, just inside the 18-point box.
            painter.drawLine(QPointF(std::sin(angle) * 4, -std::cos(angle) * 4),
                             QPointF(std::sin(angle) * 8, -std::cos(angle) * 8));
        }
    }

private:
    static constexpr int kSpokes = 8;
    QTimer m_turn;
    int m_step = 0;
};

// The message shown when there is nothing to list, under a text symbol.
class ScriptPickerEmptyState final : public QWidget {
public:
    explicit ScriptPickerEmptyState(QWidget* parent) : QWidget(parent) {}

    QString message() const { return m_message; }
    void setMessage(const QString& message)
    {
        // sync() passes the message on every change of the model; an unchanged one neither renames
        // the widget nor repaints it.
        if (message == m_message)
            return;
        m_message = message;
        // One element for assistive technologies.
        setAccessibleName(message);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const Scheme scheme = recorderSchemeFor(this);
        constexpr int kTop = 28;
        constexpr int kSymbol = 22;
        paintRecorderSymbol(painter, QStringLiteral("text.alignleft"), QRectF(0, kTop, width(), kSymbol), kSymbol,
                   recorderTertiaryColor(scheme));
        const QFont font = recorderFont(12);
        painter.setFont(font);
        painter.setPen(recorderSecondaryColor(scheme));
        const qreal top = kTop + kSymbol + 8;
        // The text starts at 28 + 22 + 8 = 58 and wraps within three lines' height; drawText()
        // clips whatever goes beyond its rectangle.
        painter.drawText(QRectF(0, top, width(), QFontMetricsF(font).height() * 3),
                         Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, m_message);
    }

private:
    QString m_message;
};

// The results as a list model for the list view; rebuilt whenever the
// results change.
class ScriptPickerRows final : public QAbstractListModel {
public:
    explicit ScriptPickerRows(ScriptPickerModel& model, QObject* parent)
        : QAbstractListModel(parent), m_model(model)
    {
    }

    // The rows live in ScriptPickerModel and have changed by the time this runs, so there is
    // nothing to do between begin and end. The reset makes the view drop its old indexes, and its
    // selection with them.
    void refresh()
    {
        beginResetModel();
        endResetModel();
    }

    int rowCount(const QModelIndex& parent) const override
    {
        // A flat list: only the invisible root has children.
        return parent.isValid() ? 0 : int(m_model.results().size());
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        // Rows are read live from the model, so an index made before the results shrank can point
        // past the end until refresh() has run.
        if (!index.isValid() || index.row() >= m_model.results().size())
            return {};
        const auto& item = m_model.results().at(index.row());
        switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return ScriptPickerView::accessibleRowText(item);
        default:
            return {};
        }
    }

    // The pointer leads into the model's current results and is good only until they are next
    // worked out; copy the item before calling anything that may change them. Null for a row out
    // of range.
    const ScriptPickerModel::Item* item(int row) const
    {
        return row >= 0 && row < m_model.results().size() ? &m_model.results().at(row) : nullptr;
    }

private:
    ScriptPickerModel& m_model;
};

namespace {

// Paints a row: the highlight, the title, then the first line and the word
// count, all as plain text.
class RowDelegate final : public QStyledItemDelegate {
public:
    RowDelegate(const ScriptPickerRows& rows, std::function<qreal(int)> highlight, QObject* parent)
        : QStyledItemDelegate(parent), m_rows(rows), m_highlight(std::move(highlight))
    {
    }

    // The height depends on the fonts alone, not on the index, which is what lets the list use
    // uniform item sizes. With line heights of 16 and 14, the text takes 16 + 2 + 14 = 32, the
    // padding makes it 46, above the minimum of 40, and the gap makes it 48.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        const int text = int(std::ceil(QFontMetricsF(titleFont()).height() + 2 + QFontMetricsF(detailFont()).height()));
        return {option.rect.width(), std::max(kRowMinHeight, text + 2 * kRowPaddingY) + kRowGap};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const ScriptPickerModel::Item* item = m_rows.item(index.row());
        if (!item)
            return;
        const Scheme scheme = recorderSchemeFor(option.widget);
        const QRectF row = QRectF(option.rect).adjusted(0, 0, 0, -kRowGap);
        // The view uses the same painter for the other rows, so the font, pen and render hint set
        // here must not leak out.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // The highlight comes from the view's fade, not from the option's selected state, so two
        // rows can be partly lit at once. The amount scales the fill's alpha.
        if (const qreal amount = m_highlight(index.row()); amount > 0) {
            QPainterPath shape;
            shape.addRoundedRect(row, kRowRadius, kRowRadius);
            painter->fillPath(shape, withAlpha(RecorderPalette::selectFill().resolved(scheme), amount));
        }

        const QRectF content = row.adjusted(kRowPaddingX, kRowPaddingY, -kRowPaddingX, -kRowPaddingY);
        const QFontMetricsF titleMetrics(titleFont());
        const QFontMetricsF detailMetrics(detailFont());
        const qreal textHeight = titleMetrics.height() + 2 + detailMetrics.height();
        // Centres the two lines as one block; in a row too short for them the block starts at the
        // content's top instead of rising above it.
        const qreal top = content.top() + std::max(0.0, (content.height() - textHeight) / 2);

        const QString title = item->note.title.isEmpty() ? ScriptPickerView::tr("Untitled note") : item->note.title;
        // One line: a title holding line breaks shows them as spaces.
        const QString oneLineTitle = QString(title).replace(QLatin1Char('\n'), QLatin1Char(' '));
        painter->setFont(titleFont());
        painter->setPen(recorderPrimaryColor(scheme));
        painter->drawText(QRectF(content.left(), top, content.width(), titleMetrics.height()),
                          Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          titleMetrics.elidedText(oneLineTitle, Qt::ElideRight, content.width()));

        // The count keeps its full width at the right; the first line takes
        // what is left, at least 4 points short of the count and 6 from it.
        const QString count = ScriptPickerView::wordCount(item->words);
        // Rounded up so that a fraction of a point cannot clip the right-aligned count.
        const qreal countWidth = std::ceil(detailMetrics.horizontalAdvance(count));
        const qreal lineTop = top + titleMetrics.height() + 2;
        const QRectF countBox(content.right() - countWidth, lineTop, countWidth, detailMetrics.height());
        // In a content width of 300 with a count 50 wide, the preview may take 240. A row narrower
        // than the count leaves it 0, not a negative width.
        const qreal previewWidth = std::max(0.0, content.width() - countWidth - 6 - 4);
        painter->setFont(detailFont());
        painter->setPen(recorderSecondaryColor(scheme));
        painter->drawText(QRectF(content.left(), lineTop, previewWidth, detailMetrics.height()),
                          Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          detailMetrics.elidedText(item->preview, Qt::ElideRight, previewWidth));
        painter->setPen(recorderTertiaryColor(scheme));
        painter->drawText(countBox, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, count);
        painter->restore();
    }

private:
    const ScriptPickerRows& m_rows;
    std::function<qreal(int)> m_highlight;
};

} // namespace

ScriptPickerView::ScriptPickerView(ScriptPickerModel& model, QWidget* parent) : QWidget(parent), m_model(model)
{
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    root->setSpacing(10);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    m_back = new BackButton(this);
    header->addWidget(m_back, 0, Qt::AlignVCenter);

    auto* capsule = new SearchCapsule(this);
    m_capsule = capsule;
    auto* searchRow = new QHBoxLayout(capsule);
    searchRow->setContentsMargins(12, 0, 12, 0);
    searchRow->setSpacing(6);
    searchRow->addWidget(new Glyph(QStringLiteral("magnifyingglass"), 13, recorderSecondaryColor, capsule));
    m_search = new QLineEdit(capsule);
    m_search->setFrame(false);
    m_search->setPlaceholderText(tr("Search notes"));
    m_search->setAccessibleName(tr("Search notes"));
    m_search->setFont(recorderFont(13));
    // Focus is shown by the capsule's border, so the platform's own focus ring is turned off.
    m_search->setAttribute(Qt::WA_MacShowFocusRect, false);
    searchRow->addWidget(m_search, 1);
    m_clear = new ClearButton(capsule);
    searchRow->addWidget(m_clear);
    capsule->watch(m_search);
    header->addWidget(capsule, 1);
    root->addLayout(header);

    auto* content = new QWidget(this);
    // sync() picks pages by index, so the order in which they are added matters: 0 is the spinner,
    // 1 the message, 2 the list.
    m_pages = new QStackedLayout(content);

    auto* spinnerPage = new QWidget(content);
    auto* spinnerLayout = new QVBoxLayout(spinnerPage);
    spinnerLayout->setContentsMargins(0, 24, 0, 0);
    m_spinner = new ScriptPickerSpinner(spinnerPage);
    spinnerLayout->addWidget(m_spinner, 0, Qt::AlignHCenter | Qt::AlignTop);
    spinnerLayout->addStretch(1);
    m_pages->addWidget(spinnerPage);

    m_empty = new ScriptPickerEmptyState(content);
    m_pages->addWidget(m_empty);

    m_listPage = new QWidget(content);
    auto* listLayout = new QVBoxLayout(m_listPage);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->setSpacing(4);
    m_heading = new QLabel(m_listPage);
    m_heading->setTextFormat(Qt::PlainText);
    m_heading->setFont(recorderFont(10, QFont::DemiBold));
    m_heading->setContentsMargins(6, 0, 6, 0);
    // Qt's label reads as static text; a section heading says it is one,
    // as screen readers jump between headings.
    setRecorderHeading(m_heading);
    listLayout->addWidget(m_heading);

    m_list = new QListView(m_listPage);
    m_rows = new ScriptPickerRows(m_model, this);
    m_list->setModel(m_rows);
    m_list->setItemDelegate(new RowDelegate(
        *m_rows,
        [this](int row) -> qreal {
            // Gives each row its share of the highlight. While the fade runs, the newly selected
            // row gets t and the one it replaced 1 - t: halfway through the 120 ms the easing
            // gives t = 0.875, so the old row is down to 0.125. With no fade running t counts as
            // 1, which lights the selected row fully and leaves the old one dark without clearing
            // m_fadingRow.
            const qreal t = m_fade.state() == QAbstractAnimation::Running ? m_fade.currentValue().toReal() : 1.0;
            if (row == m_shownSelection)
                return t;
            return row == m_fadingRow ? 1.0 - t : 0.0;
        },
        m_list));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->viewport()->setAutoFillBackground(false);
    m_list->setAttribute(Qt::WA_TranslucentBackground);
    m_list->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // scrollIntoView() does its sums in pixels against the scroll bar's value, which holds only in
    // this mode.
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setUniformItemSizes(true);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    // The selection is the model's; the list's own only mirrors it for
    // assistive technologies and never scrolls by itself.
    m_list->setAutoScroll(false);
    // Clicking a row must not take the keyboard from the search field, where Return picks the
    // selected row.
    m_list->setFocusPolicy(Qt::NoFocus);
    // Without tracking, move events would come only while a button is held, and eventFilter()
    // could not follow a hovering pointer.
    m_list->setMouseTracking(true);
    m_list->setTextElideMode(Qt::ElideRight);
    listLayout->addWidget(m_list, 1);
    m_pages->addWidget(m_listPage);
    root->addWidget(content, 1);

    m_fade.setStartValue(0.0);
    m_fade.setEndValue(1.0);
    m_fade.setDuration(kFadeMs);
    m_fade.setEasingCurve(QEasingCurve::OutCubic);
    // Repaints the whole viewport at each step, since the fade changes two rows that may lie far
    // apart.
    connect(&m_fade, &QVariantAnimation::valueChanged, m_list->viewport(), qOverload<>(&QWidget::update));
    m_scroll.setDuration(kScrollMs);
    m_scroll.setEasingCurve(QEasingCurve::OutCubic);
    connect(&m_scroll, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { m_list->verticalScrollBar()->setValue(value.toInt()); });

    connect(m_back, &QAbstractButton::clicked, this, [this] {
        if (m_model.onClose)
            m_model.onClose();
    });
    // textEdited reports only the user's edits, so the setText() in syncQuery() does not come back
    // here as a new query.
    connect(m_search, &QLineEdit::textEdited, this, [this](const QString& text) { m_model.setQuery(text); });
    connect(m_search, &QLineEdit::returnPressed, this, [this] { m_model.pickSelected(); });
    // Clears the model, not the field; queryChanged then empties the field through syncQuery().
    connect(m_clear, &QAbstractButton::clicked, this, [this] { m_model.setQuery(QString()); });
    // Only the pointer's own moves select: QAbstractItemView's entered()
    // also fires when the list scrolls under a resting pointer, which would
    // take the selection back from the arrow keys.
    m_list->viewport()->installEventFilter(this);
    connect(m_list, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) {
        // Copied: picking may change the results under the reference.
        if (const ScriptPickerModel::Item* item = m_rows->item(index.row())) {
            const ScriptPickerModel::Item picked = *item;
            m_model.pick(picked);
        }
    });

    // A new result set shows its selection at once. Row numbers now stand for other notes, so a
    // fade carried over would light unrelated rows. Taking over the selection here also makes the
    // selectionChanged that follows find nothing to fade, and forgetting the pointer's row lets
    // its next move select again, even over the same row number.
    connect(&m_model, &ScriptPickerModel::resultsChanged, this, [this] {
        m_fade.stop();
        m_fadingRow = -1;
        m_pointerRow = -1;
        m_shownSelection = m_model.selection();
        m_rows->refresh();
    });
    connect(&m_model, &ScriptPickerModel::selectionChanged, this, &ScriptPickerView::selectionMoved);
    connect(&m_model, &ScriptPickerModel::queryChanged, this, &ScriptPickerView::syncQuery);
    connect(&m_model, &ScriptPickerModel::changed, this, &ScriptPickerView::sync);
    connect(&platform::ColorScheme::shared(), &platform::ColorScheme::changed, this, &ScriptPickerView::applyScheme);

    // The model may already hold a query and results when the view is made, so its state is read
    // once here instead of waiting for a signal.
    m_shownSelection = m_model.selection();
    syncQuery();
    sync();
    applyScheme();
}

ScriptPickerView::~ScriptPickerView() = default;

// Only exactly one takes the singular: 0 gives "0 words", 1 "1 word", 1234 "1234 words".
QString ScriptPickerView::wordCount(int words)
{
    // Plain digits: no grouping separator, whatever the locale.
    const QString number = QString::number(words);
    return words == 1 ? tr("%1 word").arg(number) : tr("%1 words").arg(number);
}

QString ScriptPickerView::accessibleRowText(const ScriptPickerModel::Item& item)
{
    return item.note.title + QStringLiteral(", ") + QString::number(item.words) + tr(" words");
}

// The order of the tests matters. An empty list during a load means "not known yet", so loading is
// tested before NoNotes; and since the model keeps its old items until an answer arrives, a reload
// leaves the list up instead of going back to the spinner.
ScriptPickerView::Content ScriptPickerView::content() const
{
    if (m_model.loading() && m_model.items().isEmpty())
        return Content::Spinner;
    if (m_model.items().isEmpty())
        return Content::NoNotes;
    if (m_model.results().isEmpty())
        return Content::NoMatches;
    return Content::List;
}

// Empty for the spinner and the list, which show no message.
QString ScriptPickerView::emptyMessage() const
{
    switch (content()) {
    case Content::NoNotes:
        return tr("No notes with text yet");
    case Content::NoMatches:
        return tr("No matching notes");
    default:
        return {};
    }
}

QString ScriptPickerView::heading() const
{
    return m_model.query().isEmpty() ? tr("Recent notes") : tr("Results");
}

// Works everything out afresh from the model, so it may run any number of times. One load calls it
// more than once, as the end of loading and the new results each emit changed().
void ScriptPickerView::sync()
{
    switch (content()) {
    case Content::Spinner:
        m_pages->setCurrentIndex(0);
        break;
    case Content::NoNotes:
    case Content::NoMatches:
        m_empty->setMessage(emptyMessage());
        m_pages->setCurrentIndex(1);
        break;
    case Content::List:
        m_pages->setCurrentIndex(2);
        break;
    }
    m_heading->setText(heading());
    m_heading->setAccessibleName(heading());
    m_clear->setVisible(!m_model.query().isEmpty());
}

void ScriptPickerView::syncQuery()
{
    // While the user types, the field already holds the model's text; setting it again would move
    // the cursor to the end in the middle of an edit.
    if (m_search->text() != m_model.query())
        m_search->setText(m_model.query());
    m_clear->setVisible(!m_model.query().isEmpty());
}

// Runs for a real move and also after each recompute, when the selection may be the same row as
// before. The fade is for real moves only, but the list's mirrored selection has to be set either
// way, because the model reset cleared it.
void ScriptPickerView::selectionMoved()
{
    const int selection = m_model.selection();
    if (selection != m_shownSelection) {
        // Going from row 0 to 3, row 0 fades out while 3 fades in. If row 4 is chosen before that
        // ends, 3 starts fading from full strength and 0 goes dark at once, as only one outgoing
        // row is remembered.
        m_fadingRow = m_shownSelection;
        m_shownSelection = selection;
        // start() does nothing on a running animation, so it is stopped first to begin again from
        // 0.
        m_fade.stop();
        m_fade.start();
    }
    if (QItemSelectionModel* selected = m_list->selectionModel()) {
        const QModelIndex index = m_rows->index(selection, 0);
        // With no results the model's selection is 0 but there is no row 0, so the index is
        // invalid and the mirror is cleared.
        if (index.isValid())
            selected->select(index, QItemSelectionModel::ClearAndSelect);
        else
            selected->clearSelection();
    }
    m_list->viewport()->update();
    scrollIntoView(selection);
}

// Scrolls by the least amount that shows the whole row, and not at all when it is fully visible.
// It also runs when the pointer selects a row, so hovering over one cut off at the edge brings it
// fully in.
void ScriptPickerView::scrollIntoView(int row)
{
    const QModelIndex index = m_rows->index(row, 0);
    if (!index.isValid())
        return;
    QScrollBar* bar = m_list->verticalScrollBar();
    // Where the list is heading when a scroll runs already, so quick key
    // presses each move from the last target.
    const int base = m_scroll.state() == QAbstractAnimation::Running ? m_scroll.endValue().toInt() : bar->value();
    // visualRect() is measured at the bar's present position; the shift restates it as if the bar
    // already stood at `base`. With rows 42 high in a viewport of 200 and the bar at 0, row 5
    // spans 210 to 251, so the target is 251 + 1 - 200 = 52. If row 6 is chosen during that
    // scroll, it ends at 241 relative to 52, and the target becomes 94.
    const QRect rect = m_list->visualRect(index).translated(0, bar->value() - base);
    const int viewHeight = m_list->viewport()->height();
    int target = base;
    if (rect.top() < 0)
        target = base + rect.top();
    else if (rect.bottom() >= viewHeight)
        target = base + rect.bottom() + 1 - viewHeight;
    target = std::clamp(target, bar->minimum(), bar->maximum());
    // Either the row is in view already or a running scroll is on its way to the right place;
    // restarting it would only delay it.
    if (target == base)
        return;
    m_scroll.stop();
    m_scroll.setStartValue(bar->value());
    m_scroll.setEndValue(target);
    m_scroll.start();
}

// Only the field and the heading keep colours in a palette and need them set again; the widgets
// painted here ask for the scheme each time they draw.
void ScriptPickerView::applyScheme()
{
    const Scheme scheme = recorderSchemeFor(this);
    QPalette palette = m_search->palette();
    // Lets the capsule's fill show through the field.
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text, recorderPrimaryColor(scheme));
    palette.setColor(QPalette::PlaceholderText, recorderSecondaryColor(scheme));
    m_search->setPalette(palette);
    QPalette headingPalette = m_heading->palette();
    headingPalette.setColor(QPalette::WindowText, recorderSecondaryColor(scheme));
    m_heading->setPalette(headingPalette);
    update();
}

bool ScriptPickerView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_list->viewport()) {
        if (event->type() == QEvent::MouseMove) {
            const int row = m_list->indexAt(static_cast<QMouseEvent*>(event)->position().toPoint()).row();
            // Only a move to another row selects. With the pointer resting on row 2 and the
            // selection taken to row 3 by other means, a small move within row 2 leaves row 3
            // selected.
            if (row != m_pointerRow) {
                m_pointerRow = row;
                // Over empty space indexAt() gives row -1: the pointer's row is forgotten and the
                // selection stays where it was.
                if (row >= 0)
                    m_model.setSelection(row);
            }
        } else if (event->type() == QEvent::Leave) {
            // Coming back to the same row then counts as entering it, and selects it again.
            m_pointerRow = -1;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ScriptPickerView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The window this view was placed in may force its own appearance.
    applyScheme();
    // Put off to the next turn of the event loop, when the show has been dealt with. With `this`
    // as context, the call is dropped if the view is destroyed first.
    QTimer::singleShot(0, this, [this] { m_search->setFocus(Qt::OtherFocusReason); });
}

} // namespace nuvaro::recorder
