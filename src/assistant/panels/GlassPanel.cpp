#include "assistant/panels/GlassPanel.h"

#include "overlays/HUDChrome.h"
#include "platform/desktop/ColorScheme.h"

#include <cmath>

namespace nuvaro::assistant {
namespace {

overlays::HUDPanel::Options panelOptions()
{
    overlays::HUDPanel::Options options;
    options.movable = false;
    options.level = static_cast<int>(platform::WindowLevel::AssistantFloat);
    return options;
}

QRect placed(const QRectF& topLeft)
{
    return {int(std::lround(topLeft.x())), int(std::lround(topLeft.y())), int(std::lround(topLeft.width())),
            int(std::lround(topLeft.height()))};
}

} // namespace

GlassPanel::GlassPanel(qreal width, qreal radius)
    : overlays::HUDPanel(QRect(0, 0, int(std::lround(width)), 60), panelOptions()), m_radius(radius),
      m_frame(0, 0, width, 60)
{
    m_content = new QWidget;
    m_content->setAttribute(Qt::WA_NoSystemBackground);
    m_stack = new QVBoxLayout(m_content);
    m_stack->setSpacing(8);
    m_stack->setContentsMargins(16, 14, 16, 14);
    // Pinned to the top: the panel's height comes from the stack's, never
    // the other way round.
    m_stack->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    m_glass = overlays::HUDGlass::make(radius, m_content, overlays::HUDGlass::Look{}, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_glass);
    setRoundedShape(radius);
    applyLook();
    connect(&platform::ColorScheme::shared(), &platform::ColorScheme::changed, this, [this] { applyLook(); });
    setFrame(m_frame);
}

GlassPanel::~GlassPanel() = default;

void GlassPanel::setMaterial(Material material)
{
    m_material = material;
    applyLook();
}

QColor GlassPanel::fill(Material material)
{
    const bool dark = platform::ColorScheme::shared().isDark();
    const bool popover = material == Material::Popover;
    // Translucent enough to show the desktop, opaque enough that labels stay
    // legible over anything, since nothing blurs what lies behind.
    QColor color = dark ? (popover ? QColor::fromRgbF(0.17f, 0.17f, 0.18f) : QColor::fromRgbF(0.10f, 0.10f, 0.11f))
                        : (popover ? QColor::fromRgbF(0.97f, 0.97f, 0.97f) : QColor::fromRgbF(0.90f, 0.90f, 0.91f));
    color.setAlphaF(popover ? 0.88f : 0.90f);
    return color;
}

void GlassPanel::applyLook()
{
    overlays::HUDGlass::Look look;
    look.fill = fill(m_material);
    look.border = QColor::fromRgbF(1, 1, 1, 0.18f);
    look.borderWidth = 0.5;
    overlays::HUDGlass::setLook(m_glass, look);
}

void GlassPanel::setFrame(const QRectF& frame)
{
    m_frame = frame;
    const QRect at = placed(m_screens.geometry().toTopLeft(frame));
    setFixedSize(at.size());
    setGeometry(at);
}

qreal GlassPanel::fittingHeight() const
{
    // Qt brings nested layouts up to date on a later turn of the event
    // loop; the height is wanted now, so the rows' cached sizes go first,
    // the deepest first.
    const QList<QWidget*> views = m_content->findChildren<QWidget*>();
    for (auto it = views.rbegin(); it != views.rend(); ++it) {
        if (QLayout* layout = (*it)->layout()) {
            layout->invalidate();
            (*it)->updateGeometry();
        }
    }
    m_stack->activate();
    const int width = int(std::lround(m_frame.width()));
    const int height = m_stack->hasHeightForWidth() ? m_stack->totalHeightForWidth(width)
                                                    : m_stack->totalSizeHint().height();
    return std::ceil(qreal(height));
}

} // namespace nuvaro::assistant
