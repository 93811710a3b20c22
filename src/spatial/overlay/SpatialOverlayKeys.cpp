// The overlay driven from the keyboard: the Escape chain.

#include "spatial/overlay/SpatialOverlayController.h"

namespace nuvaro::spatial {

void SpatialOverlayController::handleEscape()
{
    if (m_docked && m_docked->isFindOpen()) {
        m_docked->closeFind();
        return;
    }
    if (m_docked && m_docked->hasSelection()) {
        m_docked->clearSelection();
        return;
    }
    if (m_docked && m_docked->hasHighlights()) {
        m_docked->clearHighlights(true);
        return;
    }
    hide(true);
}

} // namespace nuvaro::spatial
