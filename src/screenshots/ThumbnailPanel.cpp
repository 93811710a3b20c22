/*
 * Sets up a head-up display panel for the thumbnail: fixed in place through the base class's
 * options, then given its rounded shape.
 */
#include "screenshots/ThumbnailPanel.h"

namespace nuvaro::screenshots {

namespace {

overlays::HUDPanel::Options thumbnailOptions()
{
    overlays::HUDPanel::Options options;
    options.movable = false;
    return options;
}

} // namespace

ThumbnailPanel::ThumbnailPanel(const QRect& frame) : overlays::HUDPanel(frame, thumbnailOptions())
{
    setRoundedShape(kCornerRadius);
}

ThumbnailPanel::~ThumbnailPanel() = default;

} // namespace nuvaro::screenshots
