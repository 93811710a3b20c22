/*
 * Keeps one tile widget per row of the strip's model and shows them side by side in a sideways
 * scrolling area. The model's row signals edit m_tiles so that its order matches the model's rows,
 * and configure() then fills a tile from its shot: the picture from the cache or a background
 * load, the mark, and the mouse callbacks. Positions are left alone during those signals; once the
 * strip reports the whole listing applied, layoutTiles() places everything in one pass. Scrolling
 * goes through the scroll area's own hidden bar, and a thin visible bar is kept equal to it.
 */
#include "screenshots/ScreenshotFilmStripView.h"

#include "platform/desktop/FileManager.h"
#include "platform/desktop/ReduceMotion.h"
#include "screenshots/ScreenshotMotion.h"
#include "screenshots/ScreenshotSession.h"
#include "screenshots/ScreenshotThumbnailView.h"

#include <QEasingCurve>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QTextDocument>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace nuvaro::screenshots {

namespace {

// Leaves the picture clear of the border, which grows to 2.5 wide: a tile of 104 by 66 holds a
// picture of 94 by 56.
constexpr int kPictureInset = 5;
constexpr qreal kTileRadius = 9;
constexpr int kBarHeight = 8;
constexpr std::chrono::milliseconds kFadeTime{180};
constexpr std::chrono::milliseconds kScrollTime{300};
// How far a classic wheel's notch moves the strip sideways.
constexpr qreal kWheelStep = 10;

// A scroll area that turns a classic wheel's vertical notches into sideways
// movement; trackpads (pixel deltas) and sideways wheels scroll as usual.
class FilmStripScrollArea : public QScrollArea {
public:
    using QScrollArea::QScrollArea;

protected:
    void wheelEvent(QWheelEvent* event) override
    {
        const QPoint angle = event->angleDelta();
        // A nonzero pixel delta means a trackpad, and a sideways angle already scrolls the right
        // way, so both keep the base class's handling. So does an event with no vertical angle.
        if (!event->pixelDelta().isNull() || angle.x() != 0 || angle.y() == 0 || !widget()) {
            QScrollArea::wheelEvent(event);
            return;
        }
        // A notch is 120 eighths of a degree: one line, as other systems count it.
        const qreal lines = angle.y() / 120.0;
        QScrollBar* bar = horizontalScrollBar();
        const int largest = std::max(0, widget()->width() - viewport()->width());
        // Turning the wheel down gives a negative angle, so it moves right: -120 is -1 line and
        // takes the bar from 40 to 50. Wheels that send part of a notch work too: -30 from 0 gives
        // 2.5, rounded to 3.
        const int next = int(std::clamp(std::lround(bar->value() - kWheelStep * lines), 0L, long(largest)));
        bar->setValue(next);
        // Accepted even when the bar is already at its end, so that the notch doesn't go on to
        // scroll a parent widget.
        event->accept();
    }
};

} // namespace

FilmStripTile::FilmStripTile(QWidget* parent) : QWidget(parent)
{
    m_picture = new ScreenshotThumbnailView(std::nullopt, QStringLiteral("/"), false, this);
    // Sized before the picture is placed, because the picture's geometry is taken from rect().
    resize(ScreenshotFilmStripView::kTileSize);
    m_picture->setGeometry(rect().adjusted(kPictureInset, kPictureInset, -kPictureInset, -kPictureInset));
}

FilmStripTile::~FilmStripTile()
{
    // A decode still waiting in the queue is then skipped, and one already running doesn't report
    // back.
    if (m_loading)
        m_loading->cancel();
}

void FilmStripTile::setCurrent(bool current, bool animated)
{
    if (current == m_current)
        return;
    // isCurrent() answers with the new state at once; only the painted m_mark lags behind while
    // the border eases.
    m_current = current;
    const qreal target = current ? 1 : 0;
    if (!animated) {
        m_mark = target;
        update();
        return;
    }
    auto* animation = new QVariantAnimation(this);
    animation->setStartValue(m_mark);
    animation->setEndValue(target);
    animation->setDuration(int(kFadeTime.count()));
    animation->setEasingCurve(motion::easeOut());
    connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_mark = value.toReal();
        update();
    });
    // The animation deletes itself when it ends. As a child of the tile it also goes when the tile
    // is deleted halfway.
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void FilmStripTile::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = palette().color(QPalette::WindowText);
    fill.setAlphaF(0.07f);
    const QColor plain = palette().color(QPalette::Mid);
    const QColor accent = palette().color(QPalette::Highlight);
    // Width and colour both follow m_mark linearly: at 0.5 the border is 1.75 wide and its colour
    // halfway between the plain and the accent one.
    const qreal width = 1 + (2.5 - 1) * m_mark;
    const QColor border = QColor::fromRgbF(plain.redF() + (accent.redF() - plain.redF()) * float(m_mark),
                                           plain.greenF() + (accent.greenF() - plain.greenF()) * float(m_mark),
                                           plain.blueF() + (accent.blueF() - plain.blueF()) * float(m_mark));
    // A pen is centred on its path, so the frame moves in by half the width to keep the outer edge
    // inside the widget; at 2.5 wide that is 1.25 on each side.
    const QRectF frame = QRectF(rect()).adjusted(width / 2, width / 2, -width / 2, -width / 2);
    painter.setPen(QPen(border, width));
    painter.setBrush(fill);
    painter.drawRoundedRect(frame, kTileRadius, kTileRadius);
}

ScreenshotFilmStripView::ScreenshotFilmStripView(QWidget* parent) : QWidget(parent)
{
    // These three are called without a check for an empty function, so whoever replaces one must
    // supply a callable. onSelect and onWillDrag may stay empty.
    reduceMotion = [] { return platform::ReduceMotion::shared().isOn(); };
    revealFile = [](const QString& path) { platform::FileManager::reveal(path); };
    copyFile = [](const QString& path) { ScreenshotSession::copyToClipboard(path); };

    m_scroll = new FilmStripScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The hidden bar still holds the scroll position and range; wheel, reveal() and m_bar all work
    // through it.
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The content's width is set by layoutTiles(), so the scroll area must not resize it to the
    // viewport.
    m_scroll->setWidgetResizable(false);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_content = new QWidget;
    m_content->setAccessibleName(tr("Screenshots"));
    m_content->resize(0, kHeight);
    m_scroll->setWidget(m_content);

    // A thin bar over the tiles' lower margin, shown only when the tiles
    // overflow, instead of one that takes height from them.
    m_bar = new QScrollBar(Qt::Horizontal, this);
    m_bar->hide();
    QScrollBar* inner = m_scroll->horizontalScrollBar();
    connect(inner, &QScrollBar::rangeChanged, this, &ScreenshotFilmStripView::syncScrollBar);
    // The two bars drive each other. This ends by itself, because a bar given the value it already
    // has emits nothing.
    connect(inner, &QScrollBar::valueChanged, m_bar, &QScrollBar::setValue);
    connect(m_bar, &QScrollBar::valueChanged, inner, &QScrollBar::setValue);

    m_emptyLabel = new QLabel(tr("Screenshots you take will appear here"), this);
    m_emptyLabel->setAlignment(Qt::AlignCenter);
    QFont font = m_emptyLabel->font();
    font.setPointSize(12);
    m_emptyLabel->setFont(font);
    m_emptyLabel->setForegroundRole(QPalette::PlaceholderText);
    m_emptyLabel->hide();

    ScreenshotFilmStripModel& model = m_strip.model();
    connect(&model, &QAbstractItemModel::rowsAboutToBeRemoved, this, [this](const QModelIndex&, int first, int last) {
        // From the last row down, so that taking a tile out doesn't shift the rows still to be
        // removed.
        for (int row = last; row >= first; --row)
            m_tiles.takeAt(row)->deleteLater(); // it may be in its own drag
        m_rowsMoved = true;
    });
    // Handled after the insertion, when shots() already holds the new rows that configure() reads.
    connect(&model, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex&, int first, int last) {
        for (int row = first; row <= last; ++row) {
            FilmStripTile* tile = makeTile();
            m_tiles.insert(row, tile);
            configure(tile, m_strip.shots()[row]);
        }
        m_rowsMoved = true;
    });
    // The destination is the row to insert before, counted before the move, while QList::move
    // wants the final index. Moving row 1 to destination 4 therefore ends at 3; moving row 3 to
    // destination 0 ends at 0.
    connect(&model, &QAbstractItemModel::rowsMoved, this,
            [this](const QModelIndex&, int first, int, const QModelIndex&, int destination) {
                // One row at a time: the model moves rows singly.
                m_tiles.move(first, destination > first ? destination - 1 : destination);
                m_rowsMoved = true;
            });
    connect(&model, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex& from, const QModelIndex& to) {
        for (int row = from.row(); row <= to.row(); ++row)
            configure(m_tiles[row], m_strip.shots()[row]);
    });
    connect(&m_strip, &ScreenshotFilmStrip::applied, this, &ScreenshotFilmStripView::onApplied);
    connect(&m_strip, &ScreenshotFilmStrip::currentChanged, this, &ScreenshotFilmStripView::highlight);
    connect(&m_strip, &ScreenshotFilmStrip::revealRequested, this, &ScreenshotFilmStripView::reveal);

    setMinimumHeight(kHeight);
    resize(600, kHeight);
}

ScreenshotFilmStripView::~ScreenshotFilmStripView()
{
    // Stopped before the members are destroyed, m_tiles among them, which the handlers of the
    // strip's signals use.
    m_strip.stop();
}

FilmStripTile* ScreenshotFilmStripView::makeTile()
{
    auto* tile = new FilmStripTile(m_content);
    // A child made while its parent is already visible stays hidden until it is shown explicitly.
    tile->show();
    return tile;
}

// Runs for new tiles and again for tiles whose file changed, so it first drops whatever load the
// tile had and then sets every part anew.
void ScreenshotFilmStripView::configure(FilmStripTile* tile, const ScreenshotLibrary::Shot& shot)
{
    const std::optional<QString>& current = m_strip.current();
    const bool isCurrent = current && *current == shot.path;
    if (tile->m_loading)
        tile->m_loading->cancel();
    tile->m_loading.reset();
    tile->m_shotID = shot.path;
    ScreenshotThumbnailView* picture = tile->m_picture;
    picture->setFile(shot.path);
    const QString name = ScreenshotFilmStripModel::displayName(shot.path);
    // As plain text: a tool tip would render a name such as "<img src=…>" as
    // markup.
    picture->setToolTip(Qt::convertFromPlainText(name, Qt::WhiteSpaceNormal));
    picture->setAccessibleName(name + tr(". Click to edit, drag into an app to share."));
    tile->setCurrent(isCurrent, false);

    ScreenshotLibrary& library = ScreenshotLibrary::shared();
    // The cache key holds the modification time as well as the path, so a rewritten file misses
    // here and is decoded again.
    if (std::optional<QImage> cached = library.cachedThumbnail(shot)) {
        picture->setOpacity(1);
        picture->setImage(std::move(cached));
    } else {
        picture->setImage(std::nullopt);
        // The load completes later on the main thread, when the tile or the view may be gone or
        // the tile may show another path. Hence the guarded pointers and the copied path.
        QPointer<FilmStripTile> cell(tile);
        QPointer<ScreenshotFilmStripView> self(this);
        const QString id = shot.path;
        tile->m_loading = library.loadThumbnail(shot, [cell, self, id](std::optional<QImage> image) {
            if (!cell || cell->m_shotID != id)
                return;
            cell->m_loading.reset();
            if (!image)
                return; // the tile stays empty; the next configuration tries again
            ScreenshotThumbnailView* picture = cell->m_picture;
            picture->setImage(std::move(image));
            // Without the view there is nobody to ask about reduced motion, so the picture appears
            // at once.
            if (!self || !self->motion()) {
                picture->setOpacity(1);
                return;
            }
            picture->setOpacity(0);
            auto* fade = new QVariantAnimation(picture);
            fade->setStartValue(0.0);
            fade->setEndValue(1.0);
            fade->setDuration(int(kFadeTime.count()));
            fade->setEasingCurve(motion::easeOut());
            connect(fade, &QVariantAnimation::valueChanged, picture,
                    [picture](const QVariant& value) { picture->setOpacity(value.toReal()); });
            fade->start(QAbstractAnimation::DeleteWhenStopped);
        });
    }

    QPointer<ScreenshotFilmStripView> self(this);
    // Copied, since the callbacks outlive this call and the shot is only a reference into the
    // model's list.
    const QString path = shot.path;
    picture->onClick = [self, path] {
        if (self && self->onSelect)
            self->onSelect(path);
    };
    picture->onWillDrag = [self, path] {
        if (self && self->onWillDrag)
            self->onWillDrag(path);
    };
    picture->menuProvider = [self, path]() -> std::unique_ptr<QMenu> {
        return self ? self->contextMenu(path) : nullptr;
    };
}

// Builds a new menu on each call and hands it to the caller. The actions hold a guarded pointer to
// the view, so choosing one after the view is gone does nothing.
std::unique_ptr<QMenu> ScreenshotFilmStripView::contextMenu(const QString& path)
{
    auto menu = std::make_unique<QMenu>();
    QPointer<ScreenshotFilmStripView> self(this);
    menu->addAction(tr("Edit"), [self, path] {
        if (self && self->onSelect)
            self->onSelect(path);
    });
    menu->addAction(tr("Copy"), [self, path] {
        if (!self)
            return;
        // A pending edit of the file is written first.
        if (self->onWillDrag)
            self->onWillDrag(path);
        // Checked again because onWillDrag runs the owner's code, which could have deleted the
        // view.
        if (self)
            self->copyFile(path);
    });
    menu->addAction(tr("Show in File Manager"), [self, path] {
        if (self)
            self->revealFile(path);
    });
    return menu;
}

void ScreenshotFilmStripView::onApplied(bool first)
{
    m_emptyLabel->setVisible(m_tiles.isEmpty());
    // Tiles glide only when rows came, went or moved since the last listing; the first listing is
    // placed directly.
    layoutTiles(!first && m_rowsMoved && motion());
    m_rowsMoved = false;
}

// Gives each row a fixed slot 112 apart and sizes the content to match. Three tiles need 32 + 312
// + 16 = 360, and the third sits at 16 + 2 * 112 = 240. The content is never narrower than the
// viewport.
void ScreenshotFilmStripView::layoutTiles(bool animated)
{
    const int count = int(m_tiles.size());
    const int width =
        count == 0 ? 0 : kInsetLeft * 2 + count * kTileSize.width() + (count - 1) * kSpacing;
    m_content->resize(std::max(width, m_scroll->viewport()->width()), kHeight);
    for (int row = 0; row < count; ++row) {
        FilmStripTile* tile = m_tiles[row];
        const QPoint at(kInsetLeft + row * (kTileSize.width() + kSpacing), kInsetTop);
        // A new tile starts at (0, 0), which is no row's slot, so it always gets past this check
        // and is marked as placed below.
        if (tile->pos() == at)
            continue;
        // A new tile appears in place; a tile that moves glides there.
        if (!animated || tile->property("placed").isNull()) {
            tile->move(at);
        } else {
            // With no start value set, the glide begins at the tile's present position.
            auto* glide = new QPropertyAnimation(tile, "pos", tile);
            glide->setEndValue(at);
            glide->setDuration(int(kFadeTime.count()));
            glide->setEasingCurve(motion::easeOut());
            glide->start(QAbstractAnimation::DeleteWhenStopped);
        }
        tile->setProperty("placed", true);
    }
    syncScrollBar();
}

void ScreenshotFilmStripView::highlight(const QString& path, bool animated)
{
    // Every tile is told, but setCurrent() ignores an unchanged state, so only the tiles losing or
    // gaining the mark repaint. An empty path clears the mark.
    for (FilmStripTile* tile : std::as_const(m_tiles))
        tile->setCurrent(!path.isEmpty() && tile->shotID() == path, animated && motion());
}

// Scrolls only as far as needed to show the whole tile. In a viewport 600 wide at position 0, row
// 5 spans 576 to 680, so the target is 80; a tile already in full view causes no movement, nor
// does an unknown path.
void ScreenshotFilmStripView::reveal(const QString& path, bool animated)
{
    const int row = m_strip.model().rowOf(path);
    if (row < 0)
        return;
    // The content must have its width for the current rows before the target is clamped to the
    // bar's range.
    layoutTiles(false);
    const int left = kInsetLeft + row * (kTileSize.width() + kSpacing);
    const int right = left + kTileSize.width();
    QScrollBar* bar = m_scroll->horizontalScrollBar();
    const int visible = m_scroll->viewport()->width();
    int target = bar->value();
    if (left < target)
        target = left;
    else if (right > target + visible)
        target = right - visible;
    target = std::clamp(target, bar->minimum(), bar->maximum());
    if (target == bar->value())
        return;
    if (!animated || !motion()) {
        bar->setValue(target);
        return;
    }
    auto* scroll = new QPropertyAnimation(bar, "value", bar);
    scroll->setEndValue(target);
    scroll->setDuration(int(kScrollTime.count()));
    scroll->setEasingCurve(motion::easeOut());
    scroll->start(QAbstractAnimation::DeleteWhenStopped);
}

void ScreenshotFilmStripView::syncScrollBar()
{
    QScrollBar* inner = m_scroll->horizontalScrollBar();
    // The range goes first, because setValue() clamps to the range in force.
    m_bar->setRange(inner->minimum(), inner->maximum());
    m_bar->setPageStep(inner->pageStep());
    m_bar->setSingleStep(inner->singleStep());
    m_bar->setValue(inner->value());
    m_bar->setVisible(inner->maximum() > 0);
}

void ScreenshotFilmStripView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // No layout manages these children, so each is placed by hand. At the strip's height of 84 the
    // bar starts at 76, just below the tiles, which end at 75.
    m_scroll->setGeometry(rect());
    m_bar->setGeometry(0, height() - kBarHeight, width(), kBarHeight);
    m_emptyLabel->setGeometry(rect());
    // Tile positions don't depend on the width, but the content's minimum width does.
    layoutTiles(false);
}

} // namespace nuvaro::screenshots
