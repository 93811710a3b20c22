/*
 * Ties the recordings list and the screenshot editor of one window together so that only one of
 * them has something open. The editor reports through its hooks to editorChanged(), which
 * publishes differences, clears the recording selection and then lets pickDefault() choose; the
 * recordings report through signals connected in opened(). The m_closed flag gates this: opened()
 * clears it and connects, closing() sets it before taking things down, and late reports are then
 * dropped. Some calls to pickDefault() are queued, so its conditions are tested afresh when it
 * runs.
 */
#include "library/LibraryModel.h"

#include "capture/client/CaptureAPI.h"
#include "platform/Defaults.h"
#include "screenshots/ScreenshotEditorController.h"
#include "screenshots/ScreenshotEditorStrip.h"

#include <QFileInfo>
#include <QPointer>

namespace nuvaro::library {

using screenshots::ScreenshotEditorController;

namespace {

// A null strip selects the editor's default constructor, which sets up its own.
std::unique_ptr<ScreenshotEditorController> makeEditor(std::unique_ptr<screenshots::ScreenshotEditorStrip> strip)
{
    if (strip)
        return std::make_unique<ScreenshotEditorController>(std::move(strip));
    return std::make_unique<ScreenshotEditorController>();
}

} // namespace

// `api` is moved into m_api, so the later members are built from m_api. This relies on m_api being
// declared before m_share and m_recordings.
LibraryModel::LibraryModel(std::shared_ptr<capture::CaptureAPI> api, status::StorageStatus& storage,
                           platform::Defaults& defaults, std::unique_ptr<screenshots::ScreenshotEditorStrip> strip,
                           QObject* parent)
    : QObject(parent), m_api(std::move(api)), m_storage(storage), m_defaults(defaults), m_share(m_api),
      m_recordings(std::make_unique<RecordingsModel>(m_api, storage)), m_editor(makeEditor(std::move(strip)))
{
    const QPointer<LibraryModel> self(this);
    m_editor->onChange = [self] {
        if (self)
            self->editorChanged();
    };
    m_editor->onFailure = [self](const QString& message) {
        if (self)
            self->m_recordings->show(message, true);
    };
}

LibraryModel::~LibraryModel()
{
    // The editor's hooks reach into the recordings model: end the editor
    // first, while everything it may report to still exists.
    m_editor.reset();
}

void LibraryModel::opened(const std::optional<QString>& select)
{
    // Only the first call after a close connects; a second set of connections would run each
    // handler twice.
    if (m_closed) {
        m_closed = false;
        // A recording chosen closes the screenshot at once, so the two are
        // never shown together for a moment.
        const auto selection = [this] {
            if (m_recordings->selectedID())
                m_editor->close();
        };
        m_subscriptions.append(connect(m_recordings.get(), &RecordingsModel::selectedIDChanged, this, selection));
        // Queued, so that pickDefault() sees the phase the recordings model
        // has settled on, never one in the middle of its own update.
        m_subscriptions.append(connect(m_recordings.get(), &RecordingsModel::phaseChanged, this,
                                       &LibraryModel::pickDefault, Qt::QueuedConnection));
        // Run once by hand, because a recording selected before the connection was made sends no
        // further signal.
        selection();
        QMetaObject::invokeMethod(this, &LibraryModel::pickDefault, Qt::QueuedConnection);
        m_editor->start();
        // What the editor did before the window opened (a strip already
        // scanned) is published now.
        editorChanged();
    }
    m_recordings->opened();
    if (select) {
        m_defaults.setValue(screenshotsCollapsedKey, false);
        m_recordings->setHoldSelection(true);
        m_editor->open(*select);
    }
    m_editor->focusCanvas();
}

void LibraryModel::closing()
{
    // Set first, so that anything the editor reports while shutting down is ignored by
    // editorChanged().
    m_closed = true;
    for (const QMetaObject::Connection& subscription : std::as_const(m_subscriptions))
        disconnect(subscription);
    m_subscriptions.clear();
    m_editor->shutdown();
    m_recordings->closing();
}

void LibraryModel::editorChanged()
{
    if (m_closed)
        return;
    std::optional<Screenshot> shown;
    if (const std::optional<QString> file = m_editor->currentFile())
        shown = Screenshot{*file, QFileInfo(*file).completeBaseName(), m_editor->status()};
    if (shown != m_screenshot) {
        m_screenshot = std::move(shown);
        Q_EMIT screenshotChanged();
    }
    if (m_editor->isLoading() != m_screenshotLoading) {
        m_screenshotLoading = m_editor->isLoading();
        Q_EMIT screenshotLoadingChanged();
    }
    const screenshots::ScreenshotEditorStrip& strip = m_editor->strip();
    // Empty until the strip has scanned, which keeps "not known yet" apart from a folder with 0
    // screenshots.
    const std::optional<int> count =
        strip.isLoaded() ? std::optional<int>(int(strip.shots().size())) : std::nullopt;
    if (count != m_screenshotCount) {
        m_screenshotCount = count;
        Q_EMIT screenshotCountChanged();
    }
    m_recordings->setHoldSelection(m_editor->isBusy());
    // Clearing the selection does not close the editor in turn: the handler in opened() only acts
    // when a recording is selected.
    if (m_editor->currentFile())
        m_recordings->deselect();
    pickDefault();
}

// Opens the newest readable screenshot only when nothing else claims the window. Any phase but
// Loading counts as settled; a single recording in the list is enough to leave the choice to the
// recordings model.
void LibraryModel::pickDefault()
{
    if (m_closed || m_editor->isBusy() || m_recordings->selectedID())
        return;
    if (m_recordings->phase().kind == RecordingsModel::Phase::Kind::Loading || !m_recordings->items().isEmpty())
        return;
    if (const std::optional<QString> newest = m_editor->newestReadable()) {
        m_recordings->setHoldSelection(true);
        m_editor->open(*newest);
    }
}

void LibraryModel::copyScreenshotImage()
{
    m_editor->copyImage();
    m_recordings->show(tr("Image copied"), false);
}

} // namespace nuvaro::library
