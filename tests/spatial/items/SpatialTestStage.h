#pragma once

// The smallest stage a card can move on: a scene whose rectangle is the
// stage, each card on a proxy widget of its own, as Spatial Mode's overlay
// places them.

#include "spatial/items/SpatialCardView.h"

#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QGraphicsView>

namespace nuvaro::test {

struct SpatialTestStage {
    explicit SpatialTestStage(QSizeF size = {1600, 1000}) { scene.setSceneRect(QRectF(QPointF(), size)); }

    // Puts `card` (owned by the stage from then on) on the stage with its
    // frame centred at `centre`, or at the stage's centre.
    spatial::SpatialCardView* add(spatial::SpatialCardView* card, std::optional<QPointF> centre = std::nullopt)
    {
        const QPointF at = centre.value_or(scene.sceneRect().center());
        card->move((at - QPointF(card->width(), card->height()) / 2).toPoint());
        scene.addWidget(card);
        card->attachToStage();
        return card;
    }

    QPointF centre() const { return scene.sceneRect().center(); }

    QGraphicsScene scene;
};

} // namespace nuvaro::test
