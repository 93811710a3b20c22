/*
 * Supplies Qt's accessibility layer with interfaces for the Spatial widgets. Once installed, the
 * factory is asked with a class name and an object, and answers with a childless element for
 * buttons, links and the loading placeholder, or a group for a card. A press from assistive
 * technology runs through doAction into the widget's own accessibilityPress. State changes are
 * announced separately by the updating function.
 */
#include "spatial/items/SpatialAccessibility.h"

#include "spatial/items/SpatialLinkViews.h"
#include "spatial/items/SpatialPillButton.h"
#include "spatial/items/SpatialProgressViews.h"

#include <QAccessible>
#include <QAccessibleWidget>

#include <functional>

namespace nuvaro::spatial {

namespace {

// One element without children: what the view shows inside is its name.
class LeafInterface final : public QAccessibleWidget {
public:
    LeafInterface(QWidget* widget, QAccessible::Role role, std::function<bool()> press)
        : QAccessibleWidget(widget, role), m_press(std::move(press))
    {
    }

    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return widget()->accessibleName();
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override
    {
        // The base state reflects the widget; for a pill the disabled flag is replaced by its own
        // press state.
        QAccessible::State state = QAccessibleWidget::state();
        if (auto* pill = qobject_cast<SpatialPillButton*>(widget()))
            state.disabled = !pill->isPressEnabled();
        return state;
    }

    QStringList actionNames() const override
    {
        // Without a press handler, as for the placeholder, no action is offered and doAction does
        // nothing.
        return m_press ? QStringList{pressAction()} : QStringList{};
    }
    void doAction(const QString& name) override
    {
        if (m_press && name == pressAction())
            m_press();
    }

private:
    std::function<bool()> m_press;
};

// Names are compared in full, namespace included, as the meta-object reports them. Renaming a
// class or the namespace without changing these strings makes its branch stop matching. A null
// result lets Qt go on to other factories or its default interface.
QAccessibleInterface* spatialFactory(const QString& className, QObject* object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    if (className == QLatin1String("nuvaro::spatial::SpatialPillButton")) {
        auto* pill = static_cast<SpatialPillButton*>(object);
        return new LeafInterface(pill, QAccessible::Button, [pill] { return pill->accessibilityPress(); });
    }
    if (className == QLatin1String("nuvaro::spatial::SpatialLinkView")) {
        auto* link = static_cast<SpatialLinkView*>(object);
        return new LeafInterface(link, QAccessible::Link, [link] { return link->accessibilityPress(); });
    }
    if (className == QLatin1String("nuvaro::spatial::SpatialTitleLinkView")) {
        auto* link = static_cast<SpatialTitleLinkView*>(object);
        return new LeafInterface(link, QAccessible::Link, [link] { return link->accessibilityPress(); });
    }
    // A card is one group, named "Kind: title", around its controls.
    if (className == QLatin1String("nuvaro::spatial::SpatialCardView"))
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Grouping);
    if (className == QLatin1String("nuvaro::spatial::SpatialSkeletonView"))
        return new LeafInterface(static_cast<QWidget*>(object), QAccessible::ProgressBar, {});
    return nullptr;
}

} // namespace

void installSpatialAccessibility()
{
    // A local static is initialised once, so repeated calls do not install the factory again.
    static const bool installed = [] {
        QAccessible::installFactory(spatialFactory);
        return true;
    }();
    (void)installed;
}

void updateSpatialAccessibleState(QWidget* widget)
{
    // The flag here says which state changed, not its new value; the current value comes from the
    // interface's state().
    QAccessible::State changed;
    changed.disabled = true;
    QAccessibleStateChangeEvent event(widget, changed);
    QAccessible::updateAccessibility(&event);
}

} // namespace nuvaro::spatial
