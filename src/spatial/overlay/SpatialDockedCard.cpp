/*
 * Passes the overlay's calls on to one document card widget through a weak pointer, which turns
 * null when the widget is deleted. The document id and source are copies held here, so they can
 * still be read after that. Plain calls test the pointer first and fall back to false, an empty
 * value or doing nothing. The two awaited calls take their own copy of the pointer and, once
 * resumed, use just their own locals.
 */
#include "spatial/overlay/SpatialDockedCard.h"

#include <QKeyEvent>

namespace nuvaro::spatial {

namespace {

// What a card that is gone answers.
const std::optional<SpatialDocView> kNoView;
const std::optional<QJsonObject> kNoPayload;

// The document card as the overlay's docked card. It holds the widget
// weakly: the stage owns it and may delete it (after a fade-out) while an
// effect still awaits the card.
class SpatialDocumentDock final : public SpatialDockedCard {
public:
    SpatialDocumentDock(const QString& docId, const QString& source,
                        std::shared_ptr<const SpatialDocumentLoader> loader, const QRect& frame)
        : m_docId(docId), m_source(source),
          m_card(new SpatialDocumentCardView(docId, source, std::move(loader), frame))
    {
    }

    QWidget* widget() const override { return m_card; }
    QString docId() const override { return m_docId; }
    QString source() const override { return m_source; }
    // The fallback is a namespace-scope constant because the method returns a reference: a
    // temporary nullopt would dangle.
    const std::optional<SpatialDocView>& view() const override { return m_card ? m_card->view() : kNoView; }
    const std::optional<QJsonObject>& selectionPayload() const override
    {
        return m_card ? m_card->selectionPayload() : kNoPayload;
    }
    bool hasSelection() const override { return m_card && m_card->hasSelection(); }

    // A second call replaces the whole set and does not merge: a callback left unset in the
    // argument clears the one the card had.
    void setCallbacks(Callbacks callbacks) override
    {
        if (!m_card)
            return;
        m_card->onClose = std::move(callbacks.onClose);
        m_card->onOpenInApp = std::move(callbacks.onOpenInApp);
        m_card->onSelectionChange = std::move(callbacks.onSelectionChange);
        m_card->onChip = std::move(callbacks.onChip);
        m_card->onBodyCancel = std::move(callbacks.onBodyCancel);
        m_card->kovaAvailable = std::move(callbacks.kovaAvailable);
    }

    QCoro::Task<std::optional<SpatialDocLoadError>> load() override
    {
        // This copy and the result below live in the coroutine's frame, so nothing after the
        // co_await reads a member of this object.
        const QPointer<SpatialDocumentCardView> card = m_card;
        if (!card)
            co_return SpatialDocLoadError::Failed;
        std::optional<SpatialDocLoadError> error = co_await card->load();
        co_return error;
    }
    QCoro::Task<SpatialDocResult> highlight(SpatialDocEffect effect) override
    {
        const QPointer<SpatialDocumentCardView> card = m_card;
        if (!card) {
            // The failure still carries the effect's id and document, so that it can be matched to
            // the effect that asked for it.
            SpatialDocResult gone;
            gone.effectId = effect.effectId;
            gone.doc = effect.doc;
            gone.status = SpatialDocResult::Status::LoadFailed;
            co_return gone;
        }
        // The effect is a by-value parameter and so part of the coroutine's frame: it can be moved
        // on without touching anything of the caller's.
        SpatialDocResult result = co_await card->highlight(std::move(effect));
        co_return result;
    }
    bool hasHighlights() const override { return m_card && m_card->hasHighlights(); }
    void clearHighlights(bool notify) override
    {
        if (m_card)
            m_card->clearHighlights(notify);
    }
    void stepHighlight(int step) override
    {
        if (m_card)
            m_card->stepHighlight(step);
    }
    void clearSelection() override
    {
        if (m_card)
            m_card->clearSelection();
    }
    bool isFindOpen() const override { return m_card && m_card->isFindOpen(); }
    void openFind() override
    {
        if (m_card)
            m_card->openFind();
    }
    void closeFind() override
    {
        if (m_card)
            m_card->closeFind();
    }
    void findNext(bool backward) override
    {
        if (m_card)
            m_card->findNext(backward);
    }
    void zoom(int step) override
    {
        if (m_card)
            m_card->zoom(step);
    }
    bool holdsFocus(const QObject* object) const override { return m_card && m_card->holdsFocus(object); }
    // False means the key was not used for scrolling, which is also the answer once the widget is
    // gone.
    bool scrollKey(const QKeyEvent& event) override { return m_card && m_card->scrollKey(event); }
    void focusBody() override
    {
        if (m_card)
            m_card->focusBody();
    }
    // The pointer is kept, so the other methods go on asking the card until the widget itself is
    // deleted.
    void tearDown() override
    {
        if (m_card)
            m_card->tearDown();
    }

private:
    const QString m_docId;
    const QString m_source;
    // A QPointer owns nothing: dropping this handle leaves the widget alive.
    QPointer<SpatialDocumentCardView> m_card;
};

} // namespace

std::shared_ptr<SpatialDockedCard> makeSpatialDocumentDock(const QString& docId, const QString& source,
                                                           std::shared_ptr<const SpatialDocumentLoader> loader,
                                                           const QRect& frame)
{
    return std::make_shared<SpatialDocumentDock>(docId, source, std::move(loader), frame);
}

} // namespace nuvaro::spatial
