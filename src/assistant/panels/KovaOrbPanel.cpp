#include "assistant/panels/KovaOrbPanel.h"

#include "assistant/panels/KovaOrbView.h"

#include "overlays/HUDPanel.h"
#include "overlays/StringForms.h"
#include "platform/Defaults.h"
#include "platform/capture/ScreenRegistry.h"
#include "platform/desktop/ReduceMotion.h"
#include "platform/overlay/LevelStack.h"

#include <QEasingCurve>
#include <QMenu>
#include <QPointer>

#include <cmath>

namespace nuvaro::assistant {

const QString KovaOrbPanel::kOriginKey = QStringLiteral("kovaOrb.origin");

KovaOrbPanel::KovaOrbPanel(platform::Defaults* defaults, const platform::capture::ScreenRegistry* screens,
                           platform::ReduceMotion* reduceMotion, QObject* parent)
    : QObject(parent), m_defaults(defaults ? *defaults : platform::Defaults::standard()),
      m_reduceMotion(reduceMotion), m_screens(screens),
      m_level(static_cast<int>(platform::WindowLevel::AssistantFloat))
{
    if (!m_screens) {
        m_ownScreens = std::make_unique<platform::capture::ScreenRegistry>();
        m_screens = m_ownScreens.get();
    }
}

KovaOrbPanel::~KovaOrbPanel() = default;

QPointF KovaOrbPanel::initialOrigin(std::optional<QPointF> saved, const std::vector<QRectF>& visibleFrames,
                                    std::optional<QRectF> main)
{
    if (saved) {
        const QRectF square(*saved, QSizeF(kSide, kSide));
        for (const QRectF& visible : visibleFrames) {
            if (square.intersects(visible))
                return *saved;
        }
    }
    const QRectF area = main.value_or(QRectF(0, 0, 800, 600));
    return {area.right() - kSide - kCornerInset, area.top() + kCornerInset};
}

overlays::HUDPanel& KovaOrbPanel::make()
{
    if (m_panel)
        return *m_panel;
    std::optional<QPointF> saved;
    if (const auto text = m_defaults.string(kOriginKey))
        saved = overlays::pointFromString(*text);
    std::vector<QRectF> visible;
    for (const auto& screen : m_screens->screens())
        visible.push_back(screen.visibleFrame);
    std::optional<QRectF> main;
    if (const auto primary = m_screens->primary())
        main = primary->visibleFrame;
    m_frame = QRectF(initialOrigin(saved, visible, main), QSizeF(kSide, kSide));

    overlays::HUDPanel::Options options;
    // The orb moves itself (a press becomes a drag only past 3 points).
    options.movable = false;
    options.level = m_level;
    const QRectF topLeft = m_screens->geometry().toTopLeft(m_frame);
    m_panel = std::make_unique<overlays::HUDPanel>(topLeft.toAlignedRect(), options);
    m_panel->setAccessibleName(QStringLiteral("Kova assistant"));
    m_panel->setToolTip(QStringLiteral("Kova assistant"));
    m_view = new KovaOrbView(m_reduceMotion, m_panel.get());
    m_view->setGeometry(0, 0, int(kSide), int(kSide));
    m_view->setActive(m_active);
    QPointer<KovaOrbPanel> self(this);
    m_view->onClick = [self] {
        if (self && self->onClick)
            self->onClick();
    };
    m_view->onPress = [self] {
        if (self)
            self->m_pressOrigin = self->m_frame.topLeft();
    };
    // The view counts down the screen; our origins count up.
    m_view->onDrag = [self](const QPointF& delta) {
        if (!self)
            return;
        self->setOrigin(self->m_pressOrigin + QPointF(delta.x(), -delta.y()));
        if (self->onMoved)
            self->onMoved(self->m_frame);
    };
    // A drag while lent to Spatial Mode is not the desktop place.
    m_view->onDragEnd = [self] {
        if (self && !self->desktopOrigin)
            self->m_defaults.setValue(kOriginKey, overlays::pointString(self->m_frame.topLeft()));
    };
    m_view->menuProvider = [self]() -> QMenu* { return self ? self->contextMenu() : nullptr; };
    applyShape();
    return *m_panel;
}

void KovaOrbPanel::applyShape()
{
    if (!m_panel)
        return;
    const bool active = m_active;
    m_panel->setShape([active](const QSize& size) { return KovaOrbView::opaqueShape(size, active); });
}

void KovaOrbPanel::show(bool animated)
{
    overlays::HUDPanel& panel = make();
    if (panel.isOrderedFront())
        return;
    m_view->setBreathing(true);
    const platform::ReduceMotion& motion = m_reduceMotion ? *m_reduceMotion : platform::ReduceMotion::shared();
    if (!animated || motion.isOn()) {
        panel.setAlphaValue(1.0);
        panel.orderFront();
        m_view->setGlowShown(panel.isComposited());
        return;
    }
    panel.setAlphaValue(0.0);
    panel.orderFront();
    m_view->setGlowShown(panel.isComposited());
    m_view->popIn();
    QEasingCurve settle(QEasingCurve::BezierSpline);
    settle.addCubicBezierSegment(QPointF(0.33, 1), QPointF(0.68, 1), QPointF(1, 1));
    panel.fadeTo(1.0, std::chrono::milliseconds(250), settle);
}

void KovaOrbPanel::orderOut()
{
    if (m_panel)
        m_panel->orderOut();
    if (m_view)
        m_view->setBreathing(false);
}

bool KovaOrbPanel::isVisible() const
{
    return m_panel && m_panel->isOrderedFront();
}

void KovaOrbPanel::setActive(bool on)
{
    if (m_active == on)
        return;
    m_active = on;
    if (m_view)
        m_view->setActive(on);
    applyShape();
}

QMenu* KovaOrbPanel::contextMenu()
{
    auto* menu = new QMenu(m_view);
    QPointer<KovaOrbPanel> self(this);
    menu->addAction(QStringLiteral("Talk to Kova"), menu, [self] {
        if (self && self->onTalk)
            self->onTalk();
    });
    menu->addAction(QStringLiteral("Hide Orb"), menu, [self] {
        if (self && self->onHide)
            self->onHide();
    });
    return menu;
}

void KovaOrbPanel::setLevel(int level)
{
    m_level = level;
    if (m_panel)
        m_panel->setLevel(level);
}

QRectF KovaOrbPanel::frame() const
{
    return m_panel ? m_frame : QRectF();
}

void KovaOrbPanel::setOrigin(const QPointF& origin)
{
    overlays::HUDPanel& panel = make();
    m_frame.moveTopLeft(origin);
    const QRectF topLeft = m_screens->geometry().toTopLeft(m_frame);
    panel.move(int(std::lround(topLeft.x())), int(std::lround(topLeft.y())));
}

} // namespace nuvaro::assistant
