/*
 * Builds the single sync-status dialog and keeps it current while it is on screen. show() creates
 * the controller, with its model and view, on first use and reuses them afterwards. The model's
 * changed() signal makes the view read its values again, and the pause and open buttons call back
 * into the model. A repeating timer refreshes the model: show() starts it, and hiding the dialog
 * from within the application stops it, so closing destroys nothing. The shared g_current pointer
 * links the static entry points to the live controller.
 */
#include "status/SyncStatusWindow.h"

#include "status/Brand.h"
#include "status/Symbols.h"

#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

namespace nuvaro::status {
namespace {

constexpr int kWidth = 440;

QColor stateColor(SyncStatusModel::State state, const QPalette& palette)
{
    switch (state) {
    case SyncStatusModel::State::Paused:
        return QColor(255, 149, 0);
    case SyncStatusModel::State::Syncing:
        return QColor(52, 199, 89);
    // Both leave the switch for the palette's placeholder colour, so the dot follows the theme
    // here, while the other two colours are fixed.
    case SyncStatusModel::State::SignedOut:
    case SyncStatusModel::State::OffInFinder:
        break;
    }
    return palette.color(QPalette::PlaceholderText);
}

// A filled circle.
class Dot : public QWidget {
public:
    explicit Dot(QWidget* parent) : QWidget(parent) { setFixedSize(8, 8); }
    void setColor(const QColor& color)
    {
        color_ = color;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color_);
        painter.drawEllipse(rect());
    }

private:
    QColor color_;
};

// The rows' rounded card: the control background, outlined inside by a
// hairline in the separator colour, with dividers indented on the leading
// side.
class RowsCard : public QWidget {
public:
    explicit RowsCard(QWidget* parent) : QWidget(parent) {}
    // Rows that get a line beneath them. The pointers are not owned and are dereferenced at every
    // paint, so the rows must stay alive as long as the card paints.
    QList<QWidget*> dividersAfter;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Insets by half the 0.5 pen width, so the whole stroke falls inside the widget instead of
        // being cut at its edge.
        const QRectF box = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
        QPainterPath path;
        path.addRoundedRect(box, 10, 10);
        painter.fillPath(path, palette().color(QPalette::Base));
        painter.setPen(QPen(palette().color(QPalette::Mid), 0.5));
        painter.drawPath(path);
        for (QWidget* row : dividersAfter) {
            // QRect::bottom() is the last pixel line inside the row: a row 38 pixels tall at y 0
            // has bottom 37, so the divider is centred on that line at 37.5.
            const qreal y = row->geometry().bottom() + 0.5;
            painter.drawLine(QPointF(36, y), QPointF(width(), y));
        }
    }
};

// The window itself: a dialog so that Return presses Done and Escape
// closes; it tells its controller when it is hidden.
class SyncStatusView : public QDialog {
public:
    SyncStatusView(SyncStatusModel& model, std::function<void()> hidden) : model_(model), hidden_(std::move(hidden))
    {
        setWindowTitle(tr("Sync Status"));
        setWindowFlag(Qt::WindowStaysOnTopHint);
        setWindowFlag(Qt::WindowContextHelpButtonHint, false);
        setModal(false);
        setFixedWidth(kWidth);

        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(22, 22, 22, 22);
        column->setSpacing(18);

        // Header.
        auto* header = new QHBoxLayout;
        header->setSpacing(12);
        auto* icon = new QLabel(this);
        icon->setPixmap(QIcon(QStringLiteral(":/status/app-icon.svg")).pixmap(QSize(44, 44), devicePixelRatioF()));
        icon->setFixedSize(44, 44);
        header->addWidget(icon);
        auto* titles = new QVBoxLayout;
        titles->setSpacing(4);
        auto* name = new QLabel(tr("Nuvaro Drive"), this);
        QFont nameFont = name->font();
        nameFont.setPointSizeF(nameFont.pointSizeF() * 1.35);
        nameFont.setWeight(QFont::DemiBold);
        name->setFont(nameFont);
        titles->addWidget(name);
        auto* stateLine = new QHBoxLayout;
        stateLine->setSpacing(6);
        dot_ = new Dot(this);
        stateLine->addWidget(dot_);
        stateTitle_ = new QLabel(this);
        stateTitle_->setObjectName(QStringLiteral("stateTitle"));
        QFont callout = stateTitle_->font();
        callout.setPointSizeF(callout.pointSizeF() * 0.95);
        QFont calloutMedium = callout;
        calloutMedium.setWeight(QFont::Medium);
        stateTitle_->setFont(calloutMedium);
        stateTitle_->setForegroundRole(QPalette::PlaceholderText);
        stateLine->addWidget(stateTitle_);
        stateLine->addStretch();
        titles->addLayout(stateLine);
        header->addLayout(titles);
        header->addStretch();
        column->addLayout(header);

        // Rows.
        auto* card = new RowsCard(this);
        auto* rows = new QVBoxLayout(card);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(0);
        uploads_ = addRow(card, rows, QStringLiteral("arrow.up.circle"), tr("Uploads"), QStringLiteral("uploadsValue"));
        storage_ = addRow(card, rows, QStringLiteral("internaldrive"), tr("Storage"), QStringLiteral("storageValue"));
        freeUp_ = addRow(card, rows, QStringLiteral("icloud.and.arrow.up"), tr("Free up space after upload"),
                         QStringLiteral("freeUpValue"));
        // addRow() returns the value label, whose parent is the row widget. The last row is left
        // out, so no divider meets the card's bottom edge.
        card->dividersAfter = {uploads_->parentWidget(), storage_->parentWidget()};
        column->addWidget(card);

        // Explanation.
        explanation_ = new QLabel(this);
        explanation_->setObjectName(QStringLiteral("explanation"));
        explanation_->setTextFormat(Qt::PlainText);
        explanation_->setWordWrap(true);
        explanation_->setFont(callout);
        explanation_->setForegroundRole(QPalette::PlaceholderText);
        column->addWidget(explanation_);

        // Buttons.
        auto* buttons = new QHBoxLayout;
        buttons->setSpacing(10);
        pause_ = new QPushButton(this);
        pause_->setObjectName(QStringLiteral("pauseButton"));
        // Push buttons in a dialog are auto-default unless told otherwise, and a focused one would
        // take Return from Done.
        pause_->setAutoDefault(false);
        connect(pause_, &QPushButton::clicked, this, [this] { model_.togglePause(); });
        buttons->addWidget(pause_);
        buttons->addStretch();
        auto* open = new QPushButton(tr("Open in File Manager"), this);
        open->setObjectName(QStringLiteral("openButton"));
        open->setAutoDefault(false);
        connect(open, &QPushButton::clicked, this, [this] { model_.openInFinder(); });
        buttons->addWidget(open);
        auto* done = new QPushButton(tr("Done"), this);
        done->setObjectName(QStringLiteral("doneButton"));
        done->setDefault(true);
        connect(done, &QPushButton::clicked, this, &QDialog::close);
        buttons->addWidget(done);
        column->addLayout(buttons);
        const QString pill = QStringLiteral("QPushButton { border-radius: 13px; padding: 5px 16px; min-height: 16px; border: 1px solid %1; background: %2; }")
                                 .arg(palette().color(QPalette::Mid).name(), palette().color(QPalette::Button).name());
        pause_->setStyleSheet(pill);
        open->setStyleSheet(pill);
        // Content height plus padding gives at least 16 + 5 + 5 = 26 pixels, so at that height the
        // 13-pixel radius rounds the ends into half circles.
        done->setStyleSheet(QStringLiteral("QPushButton { border-radius: 13px; padding: 5px 16px; min-height: 16px; border: none; "
                                           "background: %1; color: white; font-weight: 600; }")
                                .arg(brandOrange().name()));

        // Connected once the widgets that refreshView() writes to exist; the direct call fills the
        // window before the model first reports a change.
        connect(&model_, &SyncStatusModel::changed, this, &SyncStatusView::refreshView);
        refreshView();
    }

    void refreshView()
    {
        const SyncStatusModel::State state = model_.state();
        dot_->setColor(stateColor(state, palette()));
        stateTitle_->setText(SyncStatusModel::title(state));
        uploads_->setText(model_.uploadsText());
        storage_->setText(StorageStatus::usageText(model_.quota()));
        freeUp_->setText(model_.freeUpSpaceText());
        explanation_->setText(model_.explanation());
        pause_->setVisible(state != SyncStatusModel::State::SignedOut);
        // Uses paused(), not the state, which waits for the domain list: after a click the label
        // can switch while the dot and title still show the old state.
        pause_->setText(model_.paused() ? tr("Resume Sync") : tr("Pause Sync"));
        // The wrapped explanation changes height with its text; the width stays fixed at kWidth.
        adjustSize();
    }

protected:
    void hideEvent(QHideEvent* event) override
    {
        QDialog::hideEvent(event);
        // Spontaneous hides come from the window system, for example when the window is minimised,
        // and leave the timer running. Done and Escape hide the dialog from within the
        // application, so they do report.
        if (!event->spontaneous() && hidden_)
            hidden_();
    }

private:
    // One row: the symbol in the accent colour, the title, and the value
    // (returned) on the trailing side.
    QLabel* addRow(QWidget* card, QVBoxLayout* rows, const QString& symbol, const QString& title, const QString& valueName)
    {
        auto* row = new QWidget(card);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(12, 10, 12, 10);
        line->setSpacing(10);
        auto* image = new QLabel(row);
        image->setPixmap(symbolPixmap(symbol, 18, brandOrange(), devicePixelRatioF()));
        image->setFixedWidth(18);
        line->addWidget(image);
        line->addWidget(new QLabel(title, row));
        line->addSpacing(12);
        auto* value = new QLabel(row);
        // The value takes the rest of the row and wraps only when that is
        // not enough.
        value->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        value->setObjectName(valueName);
        value->setTextFormat(Qt::PlainText);
        value->setForegroundRole(QPalette::PlaceholderText);
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        value->setWordWrap(true);
        line->addWidget(value);
        rows->addWidget(row);
        return value;
    }

    // Not owned: the controller holds the model and must keep it alive longer than the view.
    SyncStatusModel& model_;
    std::function<void()> hidden_;
    Dot* dot_ = nullptr;
    QLabel* stateTitle_ = nullptr;
    QLabel* uploads_ = nullptr;
    QLabel* storage_ = nullptr;
    QLabel* freeUp_ = nullptr;
    QLabel* explanation_ = nullptr;
    QPushButton* pause_ = nullptr;
};

// Set by the first show() that gets a model and cleared by the destructor; closing the window
// leaves it set.
SyncStatusWindowController* g_current = nullptr;

} // namespace

// The qApp parent ties the controller's life to the application, which must exist by now. The
// window gets no parent, so the destructor has to delete it.
SyncStatusWindowController::SyncStatusWindowController(std::unique_ptr<SyncStatusModel> model)
    : QObject(qApp), model_(std::move(model))
{
    window_ = new SyncStatusView(*model_, [this] { closed(); });
    timer_.setInterval(kRefreshInterval);
    connect(&timer_, &QTimer::timeout, this, [this] { model_->refresh(); });
}

SyncStatusWindowController::~SyncStatusWindowController()
{
    // Without this, current() and refreshIfOpen() would reach a deleted controller.
    if (g_current == this)
        g_current = nullptr;
    // Deleted in the body, before the members are destroyed, because the view refers to the model.
    delete window_.data();
}

SyncStatusWindowController* SyncStatusWindowController::current() { return g_current; }

void SyncStatusWindowController::show(const std::function<std::unique_ptr<SyncStatusModel>()>& makeModel)
{
    if (!g_current) {
        // makeModel runs only when no controller exists. If it is empty or returns null, nothing
        // is shown and the next show() tries again.
        std::unique_ptr<SyncStatusModel> model = makeModel ? makeModel() : nullptr;
        if (!model)
            return;
        g_current = new SyncStatusWindowController(std::move(model));
    }
    SyncStatusWindowController* controller = g_current;
    controller->model_->opened();
    // Starting an active timer would restart its interval, so repeated show() calls would put off
    // the next refresh.
    if (!controller->timer_.isActive())
        controller->timer_.start();
    QDialog* window = controller->window_;
    // Centres only a hidden window, so one the user has moved stays put while visible. The size is
    // settled first because the offset depends on it: in a 1920 by 1040 area at the origin, a 440
    // by 300 window goes to (959 - 220, 519 - 150) = (739, 369).
    if (!window->isVisible()) {
        window->adjustSize();
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            window->move(area.center() - QPoint(window->width() / 2, window->height() / 2));
        }
    }
    window->show();
    window->raise();
    window->activateWindow();
}

void SyncStatusWindowController::refreshIfOpen()
{
    // Works whenever a controller exists, also after the window was closed, because closing keeps
    // g_current.
    if (g_current)
        g_current->model_->refresh();
}

// Ends the periodic refresh only; the model and window stay for the next show(), which starts the
// timer again.
void SyncStatusWindowController::closed() { timer_.stop(); }

} // namespace nuvaro::status
