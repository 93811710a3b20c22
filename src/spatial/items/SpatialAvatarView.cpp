/*
 * Draws a round avatar in layers: a tinted disc, the initials, then the picture and border on top.
 * The constructor shows a cached picture at once or starts a download, which fills the shared
 * cache and calls show() if the avatar still exists. Until then, or when loading fails, the
 * initials stay visible. The hero variant wraps an avatar in a larger widget that adds a shadow
 * below and a ring above.
 */
#include "spatial/items/SpatialAvatarView.h"

#include "platform/Animator.h"
#include "platform/net/StorageClient.h"
#include "spatial/items/SpatialUI.h"

#include <QCache>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <cmath>

namespace nuvaro::spatial {

namespace {

using namespace std::chrono_literals;

constexpr auto kPictureIdle = 15s;

// Decoded pictures by URL, for every avatar of the process; costs in pixels.
QCache<QUrl, QImage>& pictures()
{
    // The limit is 67,108,864, and fetchPicture charges 4 per pixel, so a 512 × 512 picture costs
    // 1,048,576 and 64 of them fill the cache.
    static QCache<QUrl, QImage> cache(64 * 1024 * 1024);
    return cache;
}

bool loadable(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == u"https" || scheme == u"http";
}

// Both parameters are taken by value so that they live in the coroutine across the wait. The
// avatar may be deleted meanwhile; the QPointer then turns null, and the picture is still cached
// for the next one.
QCoro::Task<> fetchPicture(QPointer<SpatialAvatarView> view, QUrl url)
{
    platform::StorageOptions options;
    options.idleTimeout = kPictureIdle;
    const platform::HttpResult result = co_await platform::StorageClient::get(url, options);
    if (!result.ok() || !result.value().isSuccess())
        co_return;
    QImage image;
    if (!image.loadFromData(result.value().body) || image.isNull())
        co_return;
    const qsizetype cost = std::max<qsizetype>(1, qsizetype(image.width()) * image.height() * 4);
    // The cache owns the copy and may delete it at once if its cost exceeds the limit, so the view
    // below is given the local image instead.
    pictures().insert(url, new QImage(image), cost);
    if (view)
        view->show(image);
}


} // namespace

// Takes the first character of the first two words, split at spaces: "north sea office" gives
// "NS". A name that is empty or all spaces gives "?".
QString spatialInitials(const QString& name)
{
    QString initials;
    const QStringList words = name.split(u' ', Qt::SkipEmptyParts);
    for (const QString& word : words.mid(0, 2)) {
        // A whole character, surrogate pairs included.
        const int length = word.at(0).isHighSurrogate() && word.size() > 1 ? 2 : 1;
        initials += word.left(length);
    }
    initials = initials.toUpper();
    return initials.isEmpty() ? QStringLiteral("?") : initials;
}

// The picture (aspect-filled, faded in) and the border, above the initials.
class SpatialAvatarView::Photo final : public QWidget {
public:
    explicit Photo(SpatialAvatarView* avatar) : QWidget(avatar), m_avatar(avatar)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // Opacity starts at 0 so that nothing shows before show() starts the fade; the change
        // callback repaints the widget, as paintEvent reads the animated value.
        platform::Animator::shared().setModelValue(this, "opacity", 0.0);
        platform::Animator::shared().setOnChange(this, [this] { update(); });
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        QPainterPath circle;
        circle.addEllipse(QRectF(rect()));
        const QImage& image = m_avatar->m_photo;
        if (!image.isNull()) {
            // Saving and restoring confines the clip and the opacity to the picture, so the border
            // below is drawn unclipped and at its own strength even during the fade.
            painter.save();
            painter.setClipPath(circle);
            painter.setOpacity(platform::Animator::shared().presentationValue(this, "opacity").toDouble());
            // Aspect fill: the picture covers the circle, centred, cut at the sides.
            const QSizeF scaled = QSizeF(image.size()).scaled(QSizeF(size()), Qt::KeepAspectRatioByExpanding);
            // A 200 × 100 picture in a 50 × 50 avatar is scaled to 100 × 50 and drawn from x =
            // -25, losing 25 on each side.
            painter.drawImage(QRectF(QPointF((width() - scaled.width()) / 2, (height() - scaled.height()) / 2), scaled),
                              image);
            painter.restore();
        }
        painter.setPen(QPen(SpatialUI::white(0.22), 1));
        painter.setBrush(Qt::NoBrush);
        // The pen is centred on its path, so an inset of half its width keeps the whole line
        // inside the widget.
        painter.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }

private:
    SpatialAvatarView* m_avatar;
};

SpatialAvatarView::SpatialAvatarView(const QRect& frame, const QString& name, const QColor& accent,
                                     const std::optional<QUrl>& url, QWidget* parent)
    : QWidget(parent), m_accent(accent)
{
    setGeometry(frame);
    const qreal w = frame.width();
    const qreal h = frame.height();
    // The font follows the avatar's width: 40 gives 15, and 140 gives 52.5, rounded to 53.
    const QFont font = SpatialUI::font(std::round(w * 0.375), QFont::DemiBold, true);
    m_initials = SpatialUI::label(SpatialUI::attributed(spatialInitials(name), font, Qt::white, 1, 0, Qt::AlignHCenter),
                                  this);
    const qreal lineHeight = SpatialUI::height(m_initials, w);
    m_initials->setGeometry(QRectF(0, std::round((h - lineHeight) / 2), w, lineHeight).toRect());
    // Created after the initials, so Qt stacks it above them and the picture covers the letters.
    m_photoView = new Photo(this);
    m_photoView->setGeometry(rect());

    // This has to come after m_photoView is made, because show() animates and repaints that
    // widget. Addresses with a scheme other than http or https are ignored and leave the initials.
    if (url && loadable(*url)) {
        if (const QImage* cached = pictures().object(*url))
            show(*cached);
        else
            fetchPicture(QPointer<SpatialAvatarView>(this), *url);
    }
}

QString SpatialAvatarView::initials() const { return m_initials->text().plainText(); }

bool SpatialAvatarView::isCached(const QUrl& url) { return pictures().contains(url); }

void SpatialAvatarView::clearCache() { pictures().clear(); }

void SpatialAvatarView::show(const QImage& image)
{
    if (image.isNull())
        return;
    // Keeping an image of its own makes the avatar independent of the cache, which may drop its
    // entry at any time.
    m_photo = image;
    auto& animator = platform::Animator::shared();
    // The lasting value is set to 1 before the fade is added, so the picture stays visible once
    // the animation has ended.
    animator.setModelValue(m_photoView, "opacity", 1.0);
    animator.add(m_photoView, "fade", SpatialUI::ease("opacity", 0.0, 1.0, 0.25));
    m_photoView->update();
}

void SpatialAvatarView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    QColor fill = m_accent;
    fill.setAlphaF(0.38f);
    painter.setBrush(fill);
    painter.drawEllipse(QRectF(rect()));
}

// The white ring 5 points outside the avatar.
class SpatialHeroAvatarView::Ring final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(SpatialUI::white(0.28), 2.5));
        painter.setBrush(Qt::NoBrush);
        const QRectF avatar(kMargin, kMargin, kSide, kSide);
        // With a 2.5 wide pen the ring covers 3.75 to 6.25 outside the avatar, so kMargin must not
        // fall below 6.25 or it would be cut off.
        painter.drawEllipse(avatar.adjusted(-5, -5, 5, 5));
    }
};

SpatialHeroAvatarView::SpatialHeroAvatarView(const QString& name, const QColor& accent, const std::optional<QUrl>& url,
                                             QWidget* parent)
    : QWidget(parent)
{
    // A widget draws only inside itself, so the ring and the shadow get a
    // margin around the 140-point avatar.
    resize(kSide + 2 * kMargin, kSide + 2 * kMargin);
    m_avatar = new SpatialAvatarView(QRect(kMargin, kMargin, kSide, kSide), name, accent, url, this);
    auto* ring = new Ring(this);
    ring->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The ring spans the whole hero widget, so its coordinates match the parent's and kMargin
    // finds the avatar in both.
    ring->setGeometry(rect());
}

void SpatialHeroAvatarView::paintEvent(QPaintEvent*)
{
    // A soft black shadow at 0.35, 8 points below the circle, blurred over
    // about 18 points: drawn as rings of falling opacity.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // The lowest shadow edge lies 8 + 18 = 26 below the avatar, so a kMargin under 26 would clip
    // it.
    const QRectF circle(kMargin, kMargin + 8, kSide, kSide);
    constexpr int steps = 18;
    // These are filled discs laid over one another from the largest to the smallest, so darkness
    // builds up towards the middle. The alpha of a single disc rises from about 0.0016 at i = 18
    // to about 0.029 at i = 1, which gives the soft edge.
    for (int i = steps; i >= 1; --i) {
        const qreal spread = i;
        const qreal alpha = 0.35 / steps * 1.6 * (1 - qreal(i) / (steps + 1));
        painter.setBrush(QColor::fromRgbF(0, 0, 0, float(alpha)));
        painter.drawEllipse(circle.adjusted(-spread, -spread, spread, spread));
    }
}

} // namespace nuvaro::spatial
