/*
 * Builds the frame the assistant's tiles share: a glass panel whose first entry is a header row
 * with symbol, title and close button. Derived tiles stack their bodies beneath it through add()
 * and label(). Symbol colours are fetched at each paint, and a click on the close button leaves
 * through onDismiss.
 */
#include "assistant/panels/KovaTile.h"

#include "assistant/panels/KovaStyle.h"
#include "platform/desktop/Symbols.h"

#include <QHBoxLayout>
#include <QPainter>

namespace nuvaro::assistant {
namespace {

// A symbol of the bundled set, painted in a colour read at each paint (so
// it follows the appearance).
class SymbolView final : public QWidget {
public:
    SymbolView(const QString& name, int size, std::function<QColor()> color, QWidget* parent = nullptr)
        : QWidget(parent), m_name(name), m_size(size), m_color(std::move(color))
    {
        setFixedSize(size, size);
        // Clicks on the symbol go to the widget beneath it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // The screen's pixel ratio is passed along, while the drawing below stays in a square of
        // m_size logical points.
        const QImage image = platform::symbolImage(m_name, m_size, m_color(), devicePixelRatioF());
        if (image.isNull())
            return;
        QPainter painter(this);
        painter.drawImage(QRectF(0, 0, m_size, m_size), image);
    }

private:
    QString m_name;
    int m_size;
    std::function<QColor()> m_color;
};

// The header's borderless close button: "xmark" in the tertiary colour.
class CloseButton final : public QAbstractButton {
public:
    explicit CloseButton(QWidget* parent = nullptr) : QAbstractButton(parent)
    {
        setFixedSize(16, 16);
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::PointingHandCursor);
        // The class has no Q_OBJECT, so KovaTile's translation context is named outright.
        setAccessibleName(KovaTile::tr("Dismiss"));
        setToolTip(accessibleName());
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QColor tint = labelColor(LabelRole::Tertiary);
        // While pressed, the cross goes from an alpha of 0.26 to 0.55.
        if (isDown())
            tint = labelColor(LabelRole::Secondary);
        const QImage image = platform::symbolImage(QStringLiteral("xmark"), 10, tint, devicePixelRatioF());
        if (image.isNull())
            return;
        QPainter painter(this);
        // Centres the 10-point cross in the 16-point button, 3 points in on each side.
        painter.drawImage(QRectF((width() - 10) / 2.0, (height() - 10) / 2.0, 10, 10), image);
    }
};

} // namespace

KovaTile::KovaTile(const QString& symbol, const QString& title) : m_panel(std::make_unique<GlassPanel>(kWidth))
{
    // Made without a parent: the row's layout gives its widgets to the header, and add() places
    // the header in the panel.
    auto* header = new QWidget;
    header->setFixedWidth(kContentWidth);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(new SymbolView(symbol, 12, [] { return accent(); }), 0, Qt::AlignVCenter);
    KovaLabel::Style titleStyle;
    titleStyle.font = kovaFont(12, QFont::DemiBold);
    titleStyle.role = LabelRole::Secondary;
    titleStyle.wraps = false;
    m_title = new KovaLabel(title, titleStyle);
    // The stretch gives the title what the others leave: 348 less 12, 16 and two gaps of 6 is 308
    // points. Longer titles are cut there, as `wraps` is off.
    row->addWidget(m_title, 1, Qt::AlignVCenter);
    m_close = new CloseButton;
    row->addWidget(m_close, 0, Qt::AlignVCenter);
    QPointer<KovaTile> self(this);
    connect(m_close, &QAbstractButton::clicked, this, [self] {
        // onDismiss is looked up at the click, so it may be set after construction or left empty.
        if (self && self->onDismiss)
            self->onDismiss();
    });
    add(header);
}

KovaTile::~KovaTile() = default;

QString KovaTile::title() const { return m_title->fullText(); }

// The alignment keeps a view at its own width instead of stretching it across the stack.
void KovaTile::add(QWidget* view) { m_panel->stack()->addWidget(view, 0, Qt::AlignLeft); }

KovaLabel* KovaTile::label(const QString& text, qreal size, QFont::Weight weight, bool secondary, int maxLines,
                           bool selectable)
{
    KovaLabel::Style style;
    style.font = kovaFont(size, weight);
    style.role = secondary ? LabelRole::Secondary : LabelRole::Primary;
    style.maxLines = maxLines;
    style.selectable = selectable;
    // `wraps` keeps its default of true, so this becomes the label's fixed width and the one its
    // lines are cut to. A maxLines of 0 leaves the text whole.
    style.width = kContentWidth;
    auto* view = new KovaLabel(text, style);
    add(view);
    return view;
}

} // namespace nuvaro::assistant
