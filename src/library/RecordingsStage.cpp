/*
 * Stacks a cover over the player view and fades it away once the model's stage is Ready. The cover
 * shows the selected recording's poster, with a spinner while loading or a message and a retry
 * button after a failure. Model signals drive three separate updates, for the stage, the player
 * and the poster, and each reads the model afresh, so they may arrive in any order. The cover's
 * visibility, the flag for its wanted state and the opacity effect have to agree, also when a fade
 * is interrupted halfway.
 */
#include "library/RecordingsStage.h"

#include "library/LibrarySpinner.h"
#include "library/LibraryStyle.h"
#include "library/RecordingsModel.h"
#include "library/RecordingsPlayerView.h"
#include "status/Brand.h"
#include "status/Motion.h"
#include "status/Symbols.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QVBoxLayout>

namespace nuvaro::library {

namespace {

constexpr int kDiscPadding = 16;
constexpr int kBoxRadius = 14;
constexpr int kBoxPadding = 20;
constexpr int kBoxSpacing = 10;

// A panel of the regular material, painted as a rounded rectangle (a circle
// when its radius is half its size).
class MaterialPanel : public QWidget {
public:
    MaterialPanel(qreal radius, QWidget* parent) : QWidget(parent), m_radius(radius) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(style::regularMaterial());
        // A negative radius means half the shorter side, worked out at each paint: a square panel
        // becomes a circle, and an oblong one a capsule.
        const qreal radius = m_radius < 0 ? std::min(width(), height()) / 2.0 : m_radius;
        painter.drawRoundedRect(QRectF(rect()), radius, radius);
    }

private:
    qreal m_radius;
};

} // namespace

RecordingsStageCover::RecordingsStageCover(QWidget* parent) : QWidget(parent)
{
    // Text on the cover reads light on black whatever the window's scheme.
    QPalette dark = palette();
    dark.setColor(QPalette::WindowText, Qt::white);
    setPalette(dark);

    auto* layout = new QVBoxLayout(this);
    layout->setAlignment(Qt::AlignCenter);

    m_disc = new MaterialPanel(-1, this);
    auto* discLayout = new QVBoxLayout(m_disc);
    discLayout->setContentsMargins(kDiscPadding, kDiscPadding, kDiscPadding, kDiscPadding);
    m_spinner = new LibrarySpinner(LibrarySpinner::Size::Large, m_disc);
    m_spinner->setColour(Qt::white);
    discLayout->addWidget(m_spinner);
    m_disc->setAccessibleName(tr("Loading the recording"));
    // The size is the spinner's hint plus the padding on both sides, so the panel is a circle as
    // long as that hint is square.
    m_disc->setFixedSize(m_spinner->sizeHint() + QSize(2 * kDiscPadding, 2 * kDiscPadding));
    layout->addWidget(m_disc, 0, Qt::AlignCenter);

    m_failure = new MaterialPanel(kBoxRadius, this);
    auto* box = new QVBoxLayout(m_failure);
    box->setContentsMargins(kBoxPadding, kBoxPadding, kBoxPadding, kBoxPadding);
    box->setSpacing(kBoxSpacing);
    auto* symbol = new QLabel(m_failure);
    const QFont title = style::font(style::TextStyle::Title, font());
    // pointSizeF() is not positive for a font set in pixels; the symbol then gets a fixed height
    // of 24.
    const int symbolSize = title.pointSizeF() > 0 ? int(QFontMetricsF(title).height()) : 24;
    symbol->setPixmap(status::symbolPixmap(QStringLiteral("exclamationmark.triangle.fill"), symbolSize,
                                           style::systemYellow(), devicePixelRatioF()));
    symbol->setAlignment(Qt::AlignCenter);
    box->addWidget(symbol, 0, Qt::AlignHCenter);
    m_message = new QLabel(m_failure);
    // The reason for a failure is shown literally, so characters that look like markup are not
    // interpreted.
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setMaximumWidth(kMessageWidth);
    box->addWidget(m_message, 0, Qt::AlignHCenter);
    m_retry = new QPushButton(tr("Try Again"), m_failure);
    m_retry->setAutoDefault(false);
    style::setButtonStyle(m_retry, style::ButtonStyle::Prominent, status::brandOrange());
    style::capsule(m_retry);
    box->addWidget(m_retry, 0, Qt::AlignHCenter);
    layout->addWidget(m_failure, 0, Qt::AlignCenter);
    style::setTextStyle(m_message, style::TextStyle::Callout);

    // Both panels start hidden; syncStage() shows the one that fits the stage, and neither for a
    // stage of None.
    m_disc->hide();
    m_failure->hide();
}

void RecordingsStageCover::setPoster(std::optional<QImage> poster)
{
    // A null image counts as no poster, so the paint code can take a stored poster to have a size.
    if (poster && poster->isNull())
        poster.reset();
    // Equal images cause no repaint. This matters because the stage hands over the poster again
    // whenever any thumbnail or the list changes.
    if (poster == m_poster)
        return;
    m_poster = std::move(poster);
    update();
}

void RecordingsStageCover::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QPainterPath frame = style::roundedRect(QRectF(rect()), RecordingsStage::kRadius);
    painter.fillPath(frame, Qt::black);
    if (!m_poster)
        return;
    // Scaled to fit, letter-boxed on black.
    const QSizeF fitted = QSizeF(m_poster->size()).scaled(QSizeF(this->size()), Qt::KeepAspectRatio);
    // Centres the fitted picture: a 1920 by 1080 poster on an 800 by 600 cover becomes 800 by 450,
    // with 75 of black above and below.
    const QRectF target(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
    painter.setClipPath(frame);
    painter.drawImage(target, *m_poster);
}

RecordingsStage::RecordingsStage(RecordingsModel& model, QWidget* parent) : QWidget(parent), m_model(model)
{
    // Kept as a replaceable function and called at each stage change, so a changed setting applies
    // from the next fade on.
    reduceMotion = [] { return status::reduceMotion(); };
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_playerView = new RecordingsPlayerView(this);
    m_playerView->hide();
    m_cover = new RecordingsStageCover(this);
    m_fade = new QGraphicsOpacityEffect(m_cover);
    m_fade->setOpacity(1);
    // The effect is off whenever no fade is running, and the cover is then drawn directly at full
    // strength.
    m_fade->setEnabled(false);
    m_cover->setGraphicsEffect(m_fade);
    m_fadeAnimation = new QPropertyAnimation(m_fade, "opacity", this);
    m_fadeAnimation->setDuration(kFadeMs);
    m_fadeAnimation->setEasingCurve(QEasingCurve::OutCubic);
    // Reached when a fade runs to its end. stop() in the middle of a fade does not emit finished,
    // so a fade-out that is reversed does not hide the cover.
    connect(m_fadeAnimation, &QPropertyAnimation::finished, this, [this] {
        // A faded-out cover leaves the layout; a faded-in one drops the
        // effect, which would only cost drawing.
        if (!m_coverShown)
            m_cover->hide();
        m_fade->setEnabled(false);
    });
    connect(m_cover->retryButton(), &QPushButton::clicked, this, [this] { m_model.retryPlayback(); });

    connect(&m_model, &RecordingsModel::stageChanged, this, [this] { syncStage(!reduceMotion()); });
    connect(&m_model, &RecordingsModel::playerChanged, this, &RecordingsStage::syncPlayer);
    connect(&m_model, &RecordingsModel::selectedIDChanged, this, &RecordingsStage::syncPoster);
    connect(&m_model, &RecordingsModel::thumbnailsChanged, this, &RecordingsStage::syncPoster);
    connect(&m_model, &RecordingsModel::itemsChanged, this, &RecordingsStage::syncPoster);
    // The model may already have a selection and a player, so its present state is taken over
    // once, without a fade.
    syncPlayer();
    syncPoster();
    syncStage(false);
}

// Shows the cover for every stage but Ready. Its contents are updated before the early return, so
// going from Loading to Failed swaps the spinner for the message without a new fade.
void RecordingsStage::syncStage(bool animated)
{
    using Kind = RecordingsModel::Stage::Kind;
    const RecordingsModel::Stage& stage = m_model.stage();
    const bool show = stage.kind != Kind::Ready;
    if (show) {
        // While fading out the cover keeps what it showed.
        m_cover->spinnerDisc()->setVisible(stage.kind == Kind::Loading);
        m_cover->failureBox()->setVisible(stage.kind == Kind::Failed);
        m_cover->failureMessage()->setText(stage.kind == Kind::Failed ? stage.text : QString());
    }
    // Nothing to do when the cover is already in, or fading towards, the shown state, or is fully
    // hidden as wanted. isVisibleTo() and isHidden() are used because they give the right answer
    // even while the window itself is not on screen.
    if (show == m_coverShown && (show ? m_cover->isVisibleTo(this) : m_cover->isHidden()))
        return;
    m_coverShown = show;
    m_fadeAnimation->stop();
    // Stopping the animation skipped its finished handler, so the final state is set here: effect
    // off, opacity back to 1 and visibility applied at once.
    if (!animated) {
        m_fade->setEnabled(false);
        m_fade->setOpacity(1);
        m_cover->setVisible(show);
        return;
    }
    m_fade->setEnabled(true);
    // A hidden cover starts from transparent. One that is still fading out keeps its opacity, so
    // the fade turns round where it is, for example from 0.4 up to 1, without a jump.
    if (show && m_cover->isHidden()) {
        m_fade->setOpacity(0);
        m_cover->show();
        m_cover->raise();
    }
    m_fadeAnimation->setStartValue(m_fade->opacity());
    m_fadeAnimation->setEndValue(show ? 1.0 : 0.0);
    m_fadeAnimation->start();
}

// The view is shown as soon as a player exists, which can be before the stage is Ready. Raising
// the cover afterwards keeps it on top until syncStage() fades it out.
void RecordingsStage::syncPlayer()
{
    platform::media::MoviePlayer* player = m_model.player();
    m_playerView->setPlayer(player);
    m_playerView->setVisible(player != nullptr);
    m_cover->raise();
}

// The poster depends on the selection, on the item's cache key and on the loaded thumbnails, which
// is why three signals lead here. With nothing selected, or no poster yet, the cover stays black.
void RecordingsStage::syncPoster()
{
    const std::optional<RecordingsItem> selected = m_model.selected();
    m_cover->setPoster(selected ? m_model.thumbnail(selected->cacheKey()) : std::nullopt);
}

void RecordingsStage::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(style::roundedRect(QRectF(rect()), kRadius), Qt::black);
}

// No layout manages the two children: they overlap, each filling the whole stage, so both must be
// resized by hand here.
void RecordingsStage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_cover->setGeometry(rect());
    m_playerView->setGeometry(rect());
    // The video surface may be a window of its own, which no painter can
    // clip: the frame's corners are cut with a mask instead.
    m_playerView->setMask(style::roundedMask(QRectF(rect()), kRadius));
}

} // namespace nuvaro::library
