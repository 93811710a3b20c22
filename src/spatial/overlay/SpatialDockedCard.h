#pragma once

#include "spatial/documents/SpatialDocEffect.h"
#include "spatial/documents/SpatialDocResult.h"
#include "spatial/documents/SpatialDocView.h"
#include "spatial/documents/SpatialDocumentCardView.h"
#include "spatial/documents/SpatialDocumentLoader.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QKeyEvent;
class QObject;
class QWidget;

namespace nuvaro::spatial {

// What the overlay needs of the one document docked beside its stage: the
// document card of the documents subsystem behind a small interface, so
// that the overlay's rules run against a stand-in card in tests. The card's
// widget lives on the stage (which owns it); this object is the overlay's
// handle on it and stays valid while an operation on it is awaited, also
// after the widget is gone (then load() answers Failed and the rest does
// nothing). Main thread only.
class SpatialDockedCard {
public:
    using ChipAction = SpatialDocumentCardView::ChipAction;

    // The card's buttons and keys, each run on the main thread and each
    // skipped while unset.
    struct Callbacks {
        std::function<void()> onClose;
        std::function<void(const QUrl&)> onOpenInApp;
        // The selection payload changed.
        std::function<void()> onSelectionChange;
        std::function<void(ChipAction)> onChip;
        // Escape in the card's reading text or PDF.
        std::function<void()> onBodyCancel;
        // Whether the chip may offer its assistant actions.
        std::function<bool()> kovaAvailable;
    };

    virtual ~SpatialDockedCard() = default;

    // The card's widget, none once it is gone.
    virtual QWidget* widget() const = 0;
    virtual QString docId() const = 0;
    // "submission" or "template".
    virtual QString source() const = 0;
    // The loaded document's metadata; none until a load succeeded.
    virtual const std::optional<SpatialDocView>& view() const = 0;
    // What the assistant is told of the document and of the passage the
    // user selected in it; none while no document is loaded.
    virtual const std::optional<QJsonObject>& selectionPayload() const = 0;
    virtual bool hasSelection() const = 0;

    virtual void setCallbacks(Callbacks callbacks) = 0;

    // Loads the document (again): nothing on success, else the error the
    // card shows. A newer load or the tear-down makes it Failed.
    virtual QCoro::Task<std::optional<SpatialDocLoadError>> load() = 0;
    // Marks the passages of a highlight effect; the complete answer.
    virtual QCoro::Task<SpatialDocResult> highlight(SpatialDocEffect effect) = 0;
    virtual bool hasHighlights() const = 0;
    // With `notify`, says "Highlights cleared" when marks went.
    virtual void clearHighlights(bool notify) = 0;
    // +1 the next mark, -1 the previous.
    virtual void stepHighlight(int step) = 0;
    virtual void clearSelection() = 0;
    virtual bool isFindOpen() const = 0;
    virtual void openFind() = 0;
    virtual void closeFind() = 0;
    virtual void findNext(bool backward) = 0;
    // > 0 in, < 0 out, 0 back to the start.
    virtual void zoom(int step) = 0;
    // Whether `object` is one of the card's widgets.
    virtual bool holdsFocus(const QObject* object) const = 0;
    // Scrolls the body for an arrow or page key; true when it did.
    virtual bool scrollKey(const QKeyEvent& event) = 0;
    virtual void focusBody() = 0;
    // Stops everything asynchronous of the card; inert afterwards.
    virtual void tearDown() = 0;
};

// Makes the card for one document over the loader, at `frame` (the stage
// view's coordinates), without loading anything yet.
using SpatialDockedCardMaker = std::function<std::shared_ptr<SpatialDockedCard>(
    const QString& docId, const QString& source, std::shared_ptr<const SpatialDocumentLoader> loader,
    const QRect& frame)>;

// The documents subsystem's own card.
std::shared_ptr<SpatialDockedCard> makeSpatialDocumentDock(const QString& docId, const QString& source,
                                                           std::shared_ptr<const SpatialDocumentLoader> loader,
                                                           const QRect& frame);

} // namespace nuvaro::spatial
