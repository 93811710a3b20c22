/*
 * Builds the About pane and plays its icon's entrance once. The view owns entrance_, the animation
 * writes it and the icon reads it through a reference at each repaint, so the two need no other
 * link. showEvent() starts the animation on the first show; until then the icon is fully
 * transparent.
 */
#include "status/SettingsAboutView.h"

#include "platform/update/Updater.h"
#include "status/Brand.h"
#include "status/SettingsForm.h"

#include <QCoreApplication>
#include <QEasingCurve>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>

namespace nuvaro::status {

// The view calls this once, while building its label, so the application version has to be set
// before the view is created.
QString aboutVersionLine()
{
    const QString version = QCoreApplication::applicationVersion();
    return QStringLiteral("Version ") + (version.isEmpty() ? QStringLiteral("1.0") : version);
}

namespace {

// The application icon at 96 × 96, scaled about its centre and faded by the
// entrance's progress.
class AboutIcon : public QWidget {
public:
    // Keeps a reference, not a copy: the double must outlive the icon's painting, and whoever
    // changes it must call update().
    AboutIcon(const double& progress, QWidget* parent) : QWidget(parent), progress_(progress)
    {
        setFixedSize(96, 96);
        setAccessibleName({});
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // The easing overshoots 1, which is no valid opacity, hence the clamp. The scale is left
        // unclamped to show the overshoot: progress 0 gives 0.85, 1 gives 1.0 and 1.1 gives 1.015.
        painter.setOpacity(std::clamp(progress_, 0.0, 1.0));
        const double scale = 0.85 + 0.15 * progress_;
        // Moves the origin to the centre and back around the scaling, so (48, 48) stays fixed. At
        // scale 0.85 the left edge lands at 48 - 48 × 0.85 = 7.2.
        painter.translate(width() / 2.0, height() / 2.0);
        painter.scale(scale, scale);
        painter.translate(-width() / 2.0, -height() / 2.0);
        // Rendered for the screen's pixel ratio: at ratio 2 the pixmap has 192 × 192 pixels for
        // the same 96 × 96 rectangle.
        painter.drawPixmap(rect(), QIcon(QStringLiteral(":/status/app-icon.svg")).pixmap(size(), devicePixelRatioF()));
    }

private:
    const double& progress_;
};

} // namespace

SettingsAboutView::SettingsAboutView(platform::Updater* updater, QWidget* parent)
    : QWidget(parent), updater_(updater), appear_(new QVariantAnimation(this))
{
    applyBrandTint(this);
    icon_ = new AboutIcon(entrance_, this);
    auto* name = new QLabel(tr("Nuvaro Desktop"), this);
    QFont title = name->font();
    title.setPointSizeF(title.pointSizeF() * 1.5);
    title.setWeight(QFont::DemiBold);
    name->setFont(title);
    version_ = new QLabel(aboutVersionLine(), this);
    version_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    version_->setForegroundRole(QPalette::PlaceholderText);
    check_ = new QPushButton(tr("Check for Updates…"), this);
    check_->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none;"
                                         " border-radius: 16px; padding: 8px 20px; }")
                              .arg(brandOrange().name()));
    // The style's 16 px radius is half of this height, which makes the ends full half circles.
    check_->setMinimumHeight(32);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(10);
    layout->addStretch();
    layout->addWidget(icon_, 0, Qt::AlignHCenter);
    layout->addWidget(name, 0, Qt::AlignHCenter);
    layout->addWidget(version_, 0, Qt::AlignHCenter);
    layout->addSpacing(8);
    layout->addWidget(check_, 0, Qt::AlignHCenter);
    layout->addStretch();

    connect(check_, &QPushButton::clicked, this, [this] {
        // updater_ is a QPointer, so a click does nothing when no updater was given or it has
        // since been destroyed.
        if (updater_) updater_->checkForUpdates();
    });

    // A spring of 0.45 s with light overshoot.
    appear_->setDuration(450);
    appear_->setEasingCurve(QEasingCurve::OutBack);
    appear_->setStartValue(0.0);
    appear_->setEndValue(1.0);
    connect(appear_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        entrance_ = value.toDouble();
        icon_->update();
    });
}

void SettingsAboutView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Starting again would run entrance_ from 0 and make the icon vanish and grow on each return
    // to the pane.
    if (appeared_) return;
    appeared_ = true;
    appear_->start();
}

} // namespace nuvaro::status
