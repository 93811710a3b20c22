#pragma once

#include "spatial/documents/SpatialDocView.h"

#include <QJsonObject>

#include <optional>

class QObject;
class QWidget;

namespace nuvaro::spatial {

// What the overlay reads of the document card docked at the left of the
// stage: request routing sends its selection along and names it in the
// command bar; Tab walks into it. The names are the document card's own, so
// that it can implement this directly. Main thread only.
class SpatialDockedCard {
public:
    virtual ~SpatialDockedCard() = default;

    // The card on the stage.
    virtual QWidget* widget() const = 0;
    // What describes the document to the assistant, with the selected
    // passage when there is one ("kind" "contract" or "contract_passage");
    // none while no metadata has loaded.
    virtual const std::optional<QJsonObject>& selectionPayload() const = 0;
    // The user has selected text in the document.
    virtual bool hasSelection() const = 0;
    // The loaded metadata (its name); none until a load succeeded.
    virtual const std::optional<SpatialDocView>& view() const = 0;
    // Whether `object` (the focus) lies inside the card.
    virtual bool holdsFocus(const QObject* object) const = 0;
    // The card's reading text or PDF takes the focus.
    virtual void focusBody() = 0;
};

} // namespace nuvaro::spatial
