#pragma once

#include "status/StorageStatus.h"

#include <QColor>
#include <QImage>
#include <QPalette>
#include <QRectF>
#include <QWidget>

#include <optional>

namespace nuvaro::status {

// The thin storage-use bar of the status menu: a rounded track with the
// used share filled in the accent colour, orange from 90 % and red when
// full. The status menu travels over DBusMenu, which drops embedded
// widgets, so the menu shows image() and the widget serves in-process
// menus and windows.
class StorageBarView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 240;
    static constexpr int kHeight = 11;

    // The bar's parts in the view's own coordinates (top-left origin).
    struct Layout {
        enum class Tint { Accent, Orange, Red };
        QRectF track;
        // Empty without a quota, or when nothing is used and it is not full.
        QRectF fill;
        Tint tint = Tint::Accent;
    };
    // The track spans the width less 16 on each side, 5 high, its bottom 4
    // above the view's; the fill's share is used / total (clamped to 0..1),
    // at least the bar's height (a dot) once a byte is used or the quota is
    // full. Red when used >= total >= 1, orange from 90 %, else the accent.
    static Layout layout(const std::optional<StorageStatus::Quota>& quota, qreal width);

    // The bar drawn on a transparent image of `width` × kHeight logical
    // pixels at `devicePixelRatio`.
    static QImage image(const std::optional<StorageStatus::Quota>& quota, const QPalette& palette,
                        int width = kWidth, qreal devicePixelRatio = 1.0);

    explicit StorageBarView(const std::optional<StorageStatus::Quota>& quota, QWidget* parent = nullptr);

    const std::optional<StorageStatus::Quota>& quota() const { return quota_; }
    // Repaints only when the quota differs.
    void setQuota(const std::optional<StorageStatus::Quota>& quota);

    QSize sizeHint() const override { return {kWidth, kHeight}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    static void paint(QPainter& painter, const std::optional<StorageStatus::Quota>& quota, const QPalette& palette,
                      qreal width);

    std::optional<StorageStatus::Quota> quota_;
};

} // namespace nuvaro::status
