/*
 * Builds the dark frame that puts a drag grip in front of a cluster's content, and the cluster
 * that starts a recording. The constructor lays out the widgets once and connects the model's
 * change signals to sync(), which rewrites the badge, the texts, the Start row and the visibility
 * of the optional rows. Clicks travel the other way, to the model's start() or its hooks, and
 * their outcome comes back through those signals. A timer turns the spinner while the model is
 * starting. Sizes flow outwards, from the content to the frame to the view.
 */
#include "recorder/RecorderStartCluster.h"

#include "hands/HandGestureEngine.h"
#include "recorder/RecorderGlassControls.h"
#include "recorder/RecorderGlassPanel.h"
#include "recorder/RecorderHandWidgets.h"
#include "recorder/RecorderViewParts.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace nuvaro::recorder {
namespace {

using Source = overlays::RecorderChoice::Source;
using Scheme = platform::ColorScheme::Scheme;

constexpr int kColumnWidth = 330;
// Of the column's 330 points this leaves at least 180 for the badge, the buttons and the gaps,
// however long a window name is.
constexpr int kTitleBlockWidth = 150;

// The source's symbol in brand colours on a 30-point circle; decorative.
class SourceBadge final : public QWidget {
public:
    explicit SourceBadge(QWidget* parent) : QWidget(parent) { setFixedSize(30, 30); }
    // A plain field: setting it does not repaint, so sync() calls update() after changing it.
    QString symbol;

protected:
    void paintEvent(QPaintEvent*) override
    {
        const Scheme scheme = recorderSchemeFor(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(RecorderPalette::brandFill().resolved(scheme));
        painter.drawEllipse(QRectF(rect()));
        paintRecorderSymbol(painter, symbol, rect(), 16, RecorderPalette::brandText().resolved(scheme));
    }
};

RecorderElidedLabel* elidedLabel(Qt::TextElideMode mode, const QFont& font, const QColor& color, QWidget* parent)
{
    auto* label = new RecorderElidedLabel(mode, parent);
    setRecorderLabelStyle(label, font, color);
    return label;
}

} // namespace

// --- Frame.

RecorderCluster::RecorderCluster(const QString& label, QWidget* content,
                                 const platform::capture::ScreenRegistry& screens, QWidget* parent)
    : QWidget(parent), m_content(content), m_grip(new RecorderGrip(screens, this))
{
    setRecorderScheme(this, Scheme::Dark);
    setRecorderGroup(this, label);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(6, 10, 12, 10);
    row->setSpacing(8);
    // Ties the frame to its content's size hint, so it shrinks or grows when a row is hidden or
    // shown.
    row->setSizeConstraint(QLayout::SetFixedSize);
    m_grip->setFixedSize(14, 34);
    row->addWidget(m_grip, 0, Qt::AlignVCenter);
    // The frame becomes the content's owner and deletes it with itself.
    content->setParent(this);
    row->addWidget(content, 0, Qt::AlignVCenter);
}

// The owner must not have a layout yet, since this one is installed on it. The returned frame
// belongs to the owner.
RecorderCluster* RecorderCluster::host(QWidget* owner, const QString& label, QWidget* content,
                                      const platform::capture::ScreenRegistry& screens)
{
    // The clusters are dark whatever the desktop: their views read their
    // colours from the owner.
    setRecorderScheme(owner, Scheme::Dark);
    auto* cluster = new RecorderCluster(label, content, screens, owner);
    auto* outer = new QVBoxLayout(owner);
    outer->setContentsMargins(0, 0, 0, 0);
    // The same constraint once more, so that the frame's size is passed on to the owner.
    outer->setSizeConstraint(QLayout::SetFixedSize);
    outer->addWidget(cluster);
    return cluster;
}

// --- Start cluster.

RecorderStartCluster::RecorderStartCluster(RecorderPanelModel& model, const platform::capture::ScreenRegistry& screens,
                                           QWidget* parent)
    : QWidget(parent), m_model(&model)
{
    // The labels get fixed colours as they are made, before host() sets the scheme at the end, so
    // the dark one is named here.
    const Scheme dark = Scheme::Dark;
    // Has no parent until host() hands it to the frame at the end of the constructor.
    auto* column = new QWidget;
    column->setFixedWidth(kColumnWidth);
    auto* stack = new QVBoxLayout(column);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(10);

    // The source row.
    auto* sourceRow = new QHBoxLayout;
    sourceRow->setSpacing(10);
    m_badge = new SourceBadge(column);
    sourceRow->addWidget(m_badge);
    m_titleBlock = new QWidget(column);
    m_titleBlock->setMaximumWidth(kTitleBlockWidth);
    auto* titleLines = new QVBoxLayout(m_titleBlock);
    titleLines->setContentsMargins(0, 0, 0, 0);
    titleLines->setSpacing(1);
    m_title = elidedLabel(Qt::ElideRight, recorderFont(14, QFont::DemiBold), recorderPrimaryColor(dark), m_titleBlock);
    // Window names are long: cut in the middle, so both ends stay.
    m_detail = elidedLabel(Qt::ElideMiddle, recorderFont(11), recorderSecondaryColor(dark), m_titleBlock);
    titleLines->addWidget(m_title);
    titleLines->addWidget(m_detail);
    sourceRow->addWidget(m_titleBlock);
    sourceRow->addSpacing(6);
    sourceRow->addStretch(1);
    m_change = makeRecorderPill(column);
    m_change->setItems({RecorderRowItem::text(tr("Change"), recorderFont(12, QFont::DemiBold))});
    m_change->setPadding(12, 12);
    m_change->setMinHeight(28);
    m_change->setAccessibleName(tr("Change what to record"));
    // The model is held weakly: a click after its destruction does nothing.
    connect(m_change, &QAbstractButton::clicked, this, [this] {
        if (m_model && m_model->onChangeSource)
            m_model->onChangeSource();
    });
    sourceRow->addWidget(m_change);
    const RecorderMoreAndClose icons = addRecorderMoreAndClose(model, sourceRow, column);
    m_more = icons.more;
    m_close = icons.close;
    stack->addLayout(sourceRow);

    // Start.
    m_start = new RecorderRowButton(
        RecorderButtonShape::Capsule,
        [](RecorderButtonState state, Scheme) { return RecorderPrimaryButtonStyle{}.look(state); }, column);
    m_start->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_start->setMinHeight(50);
    m_start->setAccessibleName(tr("Start recording"));
    connect(m_start, &QAbstractButton::clicked, this, [this] {
        if (m_model)
            m_model->start();
    });
    stack->addWidget(m_start);
    // Each tick adds an eighth of a turn, so a full turn takes 8 × 80 = 640 ms. After 0.875 the
    // phase wraps to 0.
    m_spin.setInterval(80);
    connect(&m_spin, &QTimer::timeout, this, [this] {
        m_spinPhase = std::fmod(m_spinPhase + 0.125, 1.0);
        m_start->setSpinnerPhase(m_spinPhase);
    });

    // Adjust area.
    m_adjust = makeRecorderPill(column);
    m_adjust->setItems({RecorderRowItem::symbol(QStringLiteral("crop"), 13),
                        RecorderRowItem::text(tr("Adjust area"), recorderFont(12, QFont::DemiBold))});
    m_adjust->setPadding(12, 12);
    m_adjust->setSpacing(6);
    m_adjust->setMinHeight(28);
    m_adjust->setAccessibleName(tr("Adjust the area to record"));
    connect(m_adjust, &QAbstractButton::clicked, this, [this] {
        if (m_model && m_model->onAdjustArea)
            m_model->onAdjustArea();
    });
    stack->addWidget(m_adjust, 0, Qt::AlignHCenter);

    // The hand signs.
    auto* hints = new QWidget;
    auto* hintRow = new QHBoxLayout(hints);
    hintRow->setContentsMargins(0, 0, 0, 0);
    hintRow->setSpacing(10);
    hintRow->addWidget(new RecorderHandHint(QStringLiteral("\U0001F44D"), tr("to start"),
                                            hands::HandGestureEngine::thumbsUp, model.hand(),
                                            tr("Hold a thumbs up to start recording"), hints));
    hintRow->addWidget(
        new RecorderHandHint(QStringLiteral("\u270A"), tr("to cancel"), 0, model.hand(), tr("Hold a fist to cancel"), hints));
    m_handRow = new RecorderSettleGate(model.hand(), hints, column);
    stack->addWidget(m_handRow, 0, Qt::AlignHCenter);

    auto* footnote =
        makeRecorderLabel(tr("Saved to Drive \u00B7 link copied"), recorderFont(11), recorderSecondaryColor(dark), column);
    stack->addWidget(footnote, 0, Qt::AlignHCenter);

    // Must come before the first sync(), which resizes m_cluster.
    m_cluster = RecorderCluster::host(this, tr("Start recording"), column, screens);

    // These signals share one signature, which lets a single loop connect them. If sync() comes to
    // read another property, its signal belongs in this list.
    for (auto signal : {&RecorderPanelModel::sourceChanged, &RecorderPanelModel::areaChanged,
                        &RecorderPanelModel::windowChanged, &RecorderPanelModel::screensChanged,
                        &RecorderPanelModel::displayIdChanged, &RecorderPanelModel::startingChanged,
                        &RecorderPanelModel::handModeChanged})
        connect(&model, signal, this, &RecorderStartCluster::sync);
    // Fills in the texts and hides the optional rows; until a signal came, the view would
    // otherwise be blank.
    sync();
}

// An absent detail adds nothing, while a present but empty one still adds the comma.
QString RecorderStartCluster::recordingLabel(const QString& title, const std::optional<QString>& detail)
{
    QString label = tr("Recording %1").arg(title);
    if (detail)
        label += QStringLiteral(", ") + *detail;
    return label;
}

// The cast holds because the constructor is where m_badge is set, and it makes a SourceBadge.
QString RecorderStartCluster::badgeSymbol() const { return static_cast<SourceBadge*>(m_badge)->symbol; }

// Reads the button's first item, where sync() puts the symbol or the spinner, so it reports what
// is shown rather than what the model says.
bool RecorderStartCluster::showsSpinner() const
{
    return !m_start->items().empty() && m_start->items().front().kind == RecorderRowItem::Kind::Spinner;
}

// Rewrites everything from the model, whichever signal came, so it may run at any time and any
// number of times.
void RecorderStartCluster::sync()
{
    if (!m_model)
        return;
    const Source source = m_model->source();
    static_cast<SourceBadge*>(m_badge)->symbol = RecorderPanelModel::symbol(source);
    m_badge->update();
    const QString title = RecorderPanelModel::title(source);
    const std::optional<QString> detail = m_model->sourceDetail();
    m_title->setText(title);
    m_detail->setText(detail.value_or(QString()));
    // Hidden as well as emptied, so the title does not share the block with a blank line.
    m_detail->setHidden(!detail);
    m_titleBlock->setAccessibleName(recordingLabel(title, detail));

    const bool starting = m_model->starting();
    RecorderRowItem lead = RecorderRowItem::symbol(QStringLiteral("record.circle"), 19);
    // The same leading item is turned into the spinner, so the text and the Return sign stay in
    // the row while starting.
    if (starting) {
        lead.kind = RecorderRowItem::Kind::Spinner;
        lead.symbolSize = 16;
        lead.color = Qt::white;
    }
    RecorderRowItem enter = RecorderRowItem::text(QStringLiteral("\u23CE"), recorderFont(12, QFont::DemiBold));
    enter.opacity = 0.7;
    m_start->setItems({lead, RecorderRowItem::text(tr("Start recording"), recorderFont(15, QFont::DemiBold)), enter});
    m_start->setEnabled(!starting);
    // Other signals can bring sync() here during a start. Starting an active QTimer again would
    // restart its interval and make the spinner stutter.
    if (starting && !m_spin.isActive())
        m_spin.start();
    else if (!starting)
        m_spin.stop();

    m_adjust->setHidden(!(source == Source::area && m_model->area()));
    m_handRow->setHidden(!m_model->handMode());
    // The inner frame first: the view's own size is derived from it.
    m_cluster->adjustSize();
    adjustSize();
}

} // namespace nuvaro::recorder
