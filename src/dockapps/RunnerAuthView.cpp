#include "dockapps/RunnerAuthView.h"

#include <QApplication>
#include <QIcon>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace nuvaro::dockapps {

RunnerAuthView::RunnerAuthView(QString label, QWidget* parent) : QWidget(parent), label_(std::move(label))
{
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);

    auto* icon = new QLabel(this);
    icon->setPixmap(QApplication::windowIcon().pixmap(96, 96));
    icon->setFixedSize(96, 96);
    icon->setAlignment(Qt::AlignCenter);

    title_ = new QLabel(this);
    QFont font = title_->font();
    font.setPointSize(20);
    font.setWeight(QFont::DemiBold);
    title_->setFont(font);
    title_->setAlignment(Qt::AlignCenter);
    title_->setTextFormat(Qt::PlainText);

    detail_ = new QLabel(this);
    detail_->setWordWrap(true);
    detail_->setAlignment(Qt::AlignCenter);
    detail_->setTextFormat(Qt::PlainText);
    // A fixed width, so that the layout asks its height for that width.
    detail_->setFixedWidth(360);
    detail_->setForegroundRole(QPalette::PlaceholderText);

    // Qt has no spinner: a busy bar, small.
    spinner_ = new QProgressBar(this);
    spinner_->setRange(0, 0);
    spinner_->setTextVisible(false);
    spinner_->setFixedSize(96, 8);

    primary_ = new QPushButton(this);
    primary_->setDefault(true);
    primary_->setAutoDefault(true);
    email_ = new QPushButton(tr("Use Email Instead"), this);
    connect(primary_, &QPushButton::clicked, this, &RunnerAuthView::primaryClicked);
    connect(email_, &QPushButton::clicked, this, [this] {
        if (onUseEmail)
            onUseEmail();
    });

    auto* stack = new QVBoxLayout;
    stack->setSpacing(12);
    stack->addWidget(icon, 0, Qt::AlignHCenter);
    stack->addSpacing(8); // 20 after the icon
    stack->addWidget(title_, 0, Qt::AlignHCenter);
    // Without an alignment of its own, so that the layout gives the wrapped
    // text the height it needs at its width.
    auto* detailRow = new QHBoxLayout;
    detailRow->addStretch();
    detailRow->addWidget(detail_);
    detailRow->addStretch();
    stack->addLayout(detailRow);
    for (QWidget* widget : std::initializer_list<QWidget*>{spinner_, primary_, email_})
        stack->addWidget(widget, 0, Qt::AlignHCenter);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 24, 24, 24);
    outer->addStretch();
    outer->addLayout(stack);
    outer->addStretch();
    showState(Waiting{});
}

void RunnerAuthView::showState(const State& state)
{
    state_ = state;
    bool primaryShown = true;
    bool spinning = false;
    QString primaryText = tr("Try Again");
    if (std::holds_alternative<Waiting>(state)) {
        title_->setText(tr("Signing in with Nuvaro Desktop\u2026"));
        detail_->setText(tr("%1 uses your Nuvaro Desktop account. If Nuvaro Desktop asks you to sign in, do that "
                            "and come back.")
                             .arg(label_));
        spinning = true;
    } else if (std::holds_alternative<SigningIn>(state)) {
        title_->setText(tr("Signing in\u2026"));
        detail_->clear();
        primaryShown = false;
        spinning = true;
    } else if (std::holds_alternative<HostMissing>(state)) {
        title_->setText(tr("Nuvaro Desktop is not installed"));
        detail_->setText(
            tr("%1 signs in through Nuvaro Desktop. Install it, or sign in with your email.").arg(label_));
        primaryText = tr("Download Nuvaro Desktop");
    } else {
        title_->setText(tr("Couldn't sign in"));
        detail_->setText(std::get<Failed>(state).message);
    }
    primary_->setText(primaryText);
    primary_->setVisible(primaryShown);
    spinner_->setVisible(spinning);
}

void RunnerAuthView::primaryClicked()
{
    const std::function<void()>& action = std::holds_alternative<HostMissing>(state_) ? onDownload : onRetry;
    if (action)
        action();
}

} // namespace nuvaro::dockapps
