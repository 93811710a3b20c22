/*
 * Opens one screenshot at a time for marking up and writes the marked picture to its file shortly
 * after a change. open() decodes on a worker, decoded() makes the canvas on the main thread, and
 * present() shows it once retire() has settled the one before. Changes go from the canvas through
 * scheduleSave() and save() to the save queue, whose callback notes the outcome in a ledger and
 * posts written() to the main thread. A newer m_loadToken makes earlier decodes void, and m_closed
 * makes shutdown final.
 */
#include "screenshots/ScreenshotEditorController.h"

#include "platform/AppLog.h"
#include "platform/Scheduler.h"
#include "platform/desktop/FileManager.h"
#include "platform/desktop/ReduceMotion.h"
#include "screenshots/MarkupToolButton.h"
#include "screenshots/ScreenshotEditorToolBar.h"
#include "screenshots/ScreenshotLibrary.h"
#include "screenshots/ScreenshotMotion.h"
#include "screenshots/ScreenshotSession.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGraphicsOpacityEffect>
#include <QImageReader>
#include <QMenu>
#include <QMutex>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QThreadPool>
#include <QVBoxLayout>

namespace nuvaro::screenshots {

namespace {

// One worker for every editor of the process: decoding a screenshot takes
// the memory of the whole picture, so two at once buy nothing.
QThreadPool& decodePool()
{
    static QThreadPool pool;
    // The static initialiser sets the pool up once, on the first call, even if several threads
    // arrive together.
    static const bool ready = [] {
        pool.setMaxThreadCount(1);
        pool.setObjectName(QStringLiteral("nuvaro.screenshot.decode"));
        return true;
    }();
    Q_UNUSED(ready);
    return pool;
}

// Decodes the whole picture and builds its renderer (which converts it for
// painting), so that the first paint on the main thread decodes nothing.
std::shared_ptr<const MarkupRenderer> decodeRenderer(const QString& path, double pixelsPerPoint)
{
    QImageReader reader(path);
    // Applies an orientation stored in the image's metadata, so the renderer measures the picture
    // as it is meant to be seen.
    reader.setAutoTransform(true);
    const QImage picture = reader.read();
    if (picture.isNull())
        return nullptr;
    return std::make_shared<const MarkupRenderer>(picture, pixelsPerPoint);
}

// Paths go into m_sessions, m_histories and m_unreadable, and are compared, in this form. A lookup
// with the raw path could miss an entry for the same file.
QString key(const QString& path)
{
    return ScreenshotSession::standardizedPath(path);
}

// The canvas host tells, before its children go, that it is being deleted:
// a window closed before the editor's shutdown takes the canvas with it, and
// the waiting change must be written while the canvas still exists.
class CanvasHost : public QWidget {
public:
    ~CanvasHost() override
    {
        if (aboutToGo)
            aboutToGo();
    }
    std::function<void()> aboutToGo;
};

QString couldNotSaveText()
{
    return QCoreApplication::translate("ScreenshotEditorController", "Could not save the edit");
}

} // namespace

// What belongs to one presented screenshot. Timers, canvas callbacks and write results hold it
// weakly, so one that comes late finds nothing once the shot has been let go.
struct ScreenshotEditorController::OpenShot {
    // What the save worker learnt, read by the main thread.
    struct Ledger {
        QMutex lock;
        qint64 succeeded = 0; // the newest version whose write succeeded
        qint64 failed = 0;    // the newest version whose write failed
    };

    std::shared_ptr<ScreenshotSession> session;
    QString fileURL;
    QPointer<MarkupCanvasView> canvas;
    platform::Scheduler::Handle pendingSave;
    // The number of the newest save; save() raises it by one each time it has a canvas to render.
    qint64 saveVersion = 0;
    // The newest version reportSaved() was called for. It keeps retire() and written() from
    // announcing the same write twice.
    qint64 notifiedVersion = 0;
    // Shared separately from the shot, so a write that ends after the shot is gone still has a
    // place to note its result.
    std::shared_ptr<Ledger> ledger = std::make_shared<Ledger>();
};

ScreenshotEditorController::ScreenshotEditorController(QObject* parent)
    : ScreenshotEditorController(std::make_unique<FilmStripEditorStrip>(), parent)
{
}

ScreenshotEditorController::ScreenshotEditorController(std::unique_ptr<ScreenshotEditorStrip> strip, QObject* parent)
    : ScreenshotPresenter(parent), m_strip(std::move(strip)), m_saveQueue(std::make_unique<ScreenshotSaveQueue>())
{
    // Defaults that a caller may replace. Both are checked for being empty before they are called.
    reduceMotion = [] { return platform::ReduceMotion::shared().isOn(); };
    revealFile = [](const QString& path) { platform::FileManager::reveal(path); };

    auto* host = new CanvasHost;
    const QPointer<ScreenshotEditorController> guard(this);
    host->aboutToGo = [guard] {
        if (guard && guard->m_shot)
            guard->saveWaiting(guard->m_shot);
    };
    m_canvasHost = host;
    auto* hostLayout = new QVBoxLayout(m_canvasHost);
    hostLayout->setContentsMargins(0, 0, 0, 0);

    m_toolBar = new ScreenshotEditorToolBar;
    for (MarkupToolButton* button : m_toolBar->toolButtons())
        connect(button, &QPushButton::clicked, this, [this, button] { toolTapped(button); });
    connect(m_toolBar->colorButton(), &QPushButton::clicked, this, &ScreenshotEditorController::colorTapped);
    connect(m_toolBar->fillButton(), &QPushButton::clicked, this, &ScreenshotEditorController::fillTapped);

    const QPointer<ScreenshotEditorController> self(this);
    m_strip->onSelect = [self](const QString& path) {
        if (self)
            self->open(path);
    };
    m_strip->onWillDrag = [self](const QString& path) {
        // A file dragged out carries its latest marks.
        if (self && self->m_shot && key(path) == key(self->m_shot->fileURL))
            self->saveWaiting(self->m_shot);
    };
    m_strip->onChange = [self](const QStringList&) {
        if (self && self->onChange)
            self->onChange();
    };

    highlight(m_tool);
    paintStyle(m_style);
}

// shutdown() has to come first, as it may still queue a last write and needs the canvas for it.
// The views go only after the queue is done.
ScreenshotEditorController::~ScreenshotEditorController()
{
    shutdown();
    m_saveQueue->waitForDone();
    // Views the window took are its to delete; the others are ours.
    if (m_canvasHost) {
        // A window may keep the host longer than this object lives, so the callback is taken away
        // whether or not the host is deleted here.
        static_cast<CanvasHost*>(m_canvasHost.data())->aboutToGo = {};
        if (!m_canvasHost->parent())
            delete m_canvasHost;
    }
    if (m_toolBar && !m_toolBar->parent())
        delete m_toolBar;
}

QWidget* ScreenshotEditorController::toolBar() const
{
    return m_toolBar;
}

QSize ScreenshotEditorController::toolBarSize() const
{
    return m_toolBar ? m_toolBar->sizeHint() : QSize();
}

MarkupCanvasView* ScreenshotEditorController::canvas() const
{
    return m_shot ? m_shot->canvas.data() : nullptr;
}

std::optional<QString> ScreenshotEditorController::currentFile() const
{
    if (!m_shot)
        return std::nullopt;
    return m_shot->fileURL;
}

std::shared_ptr<ScreenshotSession> ScreenshotEditorController::currentSession() const
{
    return m_shot ? m_shot->session : nullptr;
}

void ScreenshotEditorController::changed()
{
    if (onChange)
        onChange();
}

void ScreenshotEditorController::start()
{
    if (!m_closed)
        m_strip->start();
}

// Starts loading a file while the current shot stays on show until the decode arrives. Asking for
// the file already shown starts no decode; it only drops a load under way and marks the file in
// the strip again.
void ScreenshotEditorController::open(const QString& path)
{
    if (m_closed)
        return;
    const QString fileKey = key(path);
    // Raised before the check for the open file, so that going back to it also voids a running
    // decode. With A opened at token 1 and B at token 2 before A is ready, decoded() sees 1
    // against 2 and drops A's picture.
    ++m_loadToken;
    m_loadingKey.reset();
    if (m_shot && key(m_shot->fileURL) == fileKey) {
        m_strip->setCurrent(fileKey);
        changed();
        return;
    }
    const std::shared_ptr<ScreenshotSession> session = ScreenshotLibrary::shared().session(path);
    if (!session) {
        couldNotOpen(path);
        return;
    }
    // Keeps the session alive after this call, since the callbacks of the decode hold it only
    // weakly.
    m_sessions.insert(fileKey, session);
    const int token = m_loadToken;
    m_loadingKey = fileKey;
    m_strip->setCurrent(fileKey);
    changed();

    // These values are read here so that the worker never touches the session itself.
    const QString original = session->original();
    const double pixelsPerPoint = session->pixelsPerPoint();
    const qint64 generation = session->originalGeneration();
    // Counted until the decode is presented or dropped, so that nobody
    // cleans the original up under it.
    session->beginOpen();
    const std::weak_ptr<ScreenshotSession> weakSession = session;
    const QPointer<ScreenshotEditorController> self(this);
    decodePool().start([=] {
        std::shared_ptr<const MarkupRenderer> renderer = decodeRenderer(original, pixelsPerPoint);
        QCoreApplication* app = QCoreApplication::instance();
        if (!app)
            return;
        // Posted to the application object and not to this controller: endOpen() must still
        // balance beginOpen() when the controller has gone in the meantime.
        QMetaObject::invokeMethod(
            app,
            [=] {
                // decoded() runs before endOpen(), so the session already has its editor set when
                // the open count drops.
                if (self)
                    self->decoded(path, token, generation, renderer);
                if (const std::shared_ptr<ScreenshotSession> opened = weakSession.lock())
                    opened->endOpen();
            },
            Qt::QueuedConnection);
    });
}

void ScreenshotEditorController::decoded(const QString& path, int token, qint64 generation,
                                         std::shared_ptr<const MarkupRenderer> renderer)
{
    if (m_closed || token != m_loadToken)
        return;
    m_loadingKey.reset();
    const QString fileKey = key(path);
    const std::shared_ptr<ScreenshotSession> session = m_sessions.value(fileKey);
    if (!renderer || !session) {
        couldNotOpen(path);
        return;
    }
    // Hidden at first, because present() must retire the old canvas before this one takes its
    // place in the layout.
    auto* canvas = new MarkupCanvasView(std::move(renderer), m_canvasHost);
    canvas->hide();
    // A history fits only the original it was made on: one kept at generation 3 is ignored if the
    // original was at 4 when this open began. It is restored before present() attaches the change
    // callback, so restoring cannot schedule a save.
    const auto kept = m_histories.constFind(fileKey);
    if (kept != m_histories.cend() && kept->generation == generation)
        canvas->setHistory(kept->history);
    auto shot = std::make_shared<OpenShot>();
    shot->session = session;
    shot->fileURL = path;
    shot->canvas = canvas;
    present(std::move(shot));
}

// Makes `shot` the current one. The old shot is retired first because retire() copies its canvas's
// tool and style into m_tool and m_style, which the new canvas is then given.
void ScreenshotEditorController::present(std::shared_ptr<OpenShot> shot)
{
    const bool hadOne = m_shot != nullptr;
    if (m_shot)
        retire(m_shot);
    m_shot = shot;
    MarkupCanvasView* canvas = shot->canvas;
    canvas->setTool(m_tool);
    canvas->setStyle(m_style);

    const QPointer<ScreenshotEditorController> self(this);
    // Weak, so that the canvas's callback does not keep its own shot alive.
    const std::weak_ptr<OpenShot> weakShot = shot;
    canvas->setOnChange([self, weakShot](const MarkupDocument&) {
        if (const std::shared_ptr<OpenShot> changedShot = weakShot.lock(); self && changedShot)
            self->scheduleSave(changedShot);
    });
    canvas->setOnSelect([self](const std::optional<MarkupStyle>& style) {
        if (self)
            self->paintStyle(style);
    });
    canvas->setOnToolChange([self](MarkupTool tool) {
        if (self)
            self->highlight(tool);
    });

    // Only a change from one picture to another fades; the first one, or any under reduced motion,
    // appears at once.
    if (hadOne && !(reduceMotion && reduceMotion()))
        fadeIn(canvas);
    m_canvasHost->layout()->addWidget(canvas);
    canvas->show();

    shot->session->setEditor(this);
    m_strip->setCurrent(key(shot->fileURL));
    highlight(canvas->tool());
    paintStyle(canvas->style());
    // A message the session has kept, such as a failed save from an earlier visit, wins over the
    // plain "Saved to".
    m_status = shot->session->status().value_or(tr("Saved to %1").arg(folderName(shot->fileURL)));
    changed();
    // m_shot is looked at afresh because onChange runs the owner's code, which may have closed or
    // replaced the shot.
    if (m_shot && m_shot->canvas)
        m_shot->canvas->setFocus(Qt::OtherFocusReason);
}

void ScreenshotEditorController::fadeIn(QWidget* canvas)
{
    auto* effect = new QGraphicsOpacityEffect(canvas);
    effect->setOpacity(0);
    canvas->setGraphicsEffect(effect);
    // A child of the effect, which in turn belongs to the canvas, so a canvas deleted in mid-fade
    // takes both with it.
    auto* fade = new QPropertyAnimation(effect, "opacity", effect);
    fade->setDuration(200);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    fade->setEasingCurve(motion::easeOut());
    // The effect renders the canvas off screen on every paint: gone once the
    // fade has run.
    QObject::connect(fade, &QPropertyAnimation::finished, canvas, [canvas] { canvas->setGraphicsEffect(nullptr); });
    fade->start();
}

// Settles a shot before it leaves the screen: writes a waiting change, reports the outcome, keeps
// the history and lets the canvas go. It blocks the main thread until the save queue is done.
void ScreenshotEditorController::retire(const std::shared_ptr<OpenShot>& shot)
{
    MarkupCanvasView* canvas = shot->canvas;
    if (canvas)
        canvas->endTextEditing();
    saveWaiting(shot);
    m_saveQueue->waitForDone();

    qint64 succeeded = 0;
    qint64 failed = 0;
    {
        // The ledger is read directly because written() for the last save is only queued and
        // cannot run while this method holds the main thread.
        QMutexLocker locked(&shot->ledger->lock);
        succeeded = shot->ledger->succeeded;
        failed = shot->ledger->failed;
    }
    // If version 1 was written and version 2 failed, the counters are 1 and 2. Version 1 is
    // reported if that has not happened yet, and the failure text then replaces its message in the
    // session.
    if (shot->notifiedVersion < succeeded) {
        shot->notifiedVersion = succeeded;
        reportSaved(shot);
    }
    // The newest change is not on disk: the session keeps saying so, and
    // shows it again when the file is opened again.
    if (failed > succeeded)
        shot->session->setStatus(couldNotSaveText());

    if (canvas) {
        m_histories.insert(key(shot->fileURL), Kept{shot->session->originalGeneration(), canvas->history()});
        // Carried over to the next canvas by present().
        m_tool = canvas->tool();
        m_style = canvas->style();
        // deleteLater() leaves the canvas alive until the event loop gets to it, so its callbacks
        // are cut now.
        canvas->setOnChange({});
        canvas->setOnSelect({});
        canvas->setOnToolChange({});
        canvas->hide();
        if (m_canvasHost)
            m_canvasHost->layout()->removeWidget(canvas);
        canvas->deleteLater();
    }
    // Another editor may have taken the session over since; its claim must stay.
    if (shot->session->editor() == this)
        shot->session->setEditor(nullptr);
}

// Each change cancels the waiting save and starts kSaveDelay again, so a quick run of changes ends
// in one write.
void ScreenshotEditorController::scheduleSave(const std::shared_ptr<OpenShot>& shot)
{
    shot->pendingSave.cancel();
    setStatus(tr("Saving…"));
    const QPointer<ScreenshotEditorController> self(this);
    const std::weak_ptr<OpenShot> weakShot = shot;
    shot->pendingSave = platform::Scheduler::current().after(kSaveDelay, this, [self, weakShot] {
        if (const std::shared_ptr<OpenShot> waiting = weakShot.lock(); self && waiting)
            self->save(waiting, false);
    });
}

// Writes a change whose delay is still running and returns when the queue is done; without one it
// writes nothing. Text editing ends before the timer is checked, so a change reported by that step
// is written too.
void ScreenshotEditorController::saveWaiting(const std::shared_ptr<OpenShot>& shot)
{
    if (shot->canvas)
        shot->canvas->endTextEditing();
    if (shot->pendingSave.isActive())
        save(shot, true);
}

// Renders the marks over the picture and queues the result under a new version number. `sync`
// waits for the write only: the status text still follows later, through the queued written(),
// unless retire() reports first.
void ScreenshotEditorController::save(const std::shared_ptr<OpenShot>& shot, bool sync)
{
    shot->pendingSave.cancel();
    shot->pendingSave = {};
    // Null once the canvas has been deleted, for instance along with its host. No marks are left
    // to render then.
    if (!shot->canvas)
        return;
    shot->canvas->endTextEditing();
    const std::optional<QImage> picture = shot->canvas->renderer().exportImage(shot->canvas->document());
    const qint64 version = ++shot->saveVersion;
    const std::shared_ptr<OpenShot::Ledger> ledger = shot->ledger;
    const QPointer<ScreenshotEditorController> self(this);
    const std::weak_ptr<OpenShot> weakShot = shot;
    // May run on the queue's thread, so it changes nothing but the ledger, under its lock, and
    // leaves the rest to the main thread.
    const auto finished = [ledger, version, self, weakShot](bool ok, const QString& error) {
        if (!ok)
            appLog(QStringLiteral("screenshot edit: write failed: %1").arg(error));
        {
            QMutexLocker locked(&ledger->lock);
            qint64& newest = ok ? ledger->succeeded : ledger->failed;
            // An older result coming late must not lower the counter: 3 stays 3 when 2 arrives.
            newest = std::max(newest, version);
        }
        QCoreApplication* app = QCoreApplication::instance();
        if (!app)
            return;
        QMetaObject::invokeMethod(
            app,
            [self, weakShot, version] {
                if (const std::shared_ptr<OpenShot> savedShot = weakShot.lock(); self && savedShot)
                    self->written(savedShot, version);
            },
            Qt::QueuedConnection);
    };
    if (!picture) {
        // Nothing to write is a failed save, never a "Saving…" for ever.
        finished(false, QStringLiteral("the marked-up picture could not be made"));
        return;
    }
    m_saveQueue->enqueue(shot->fileURL, *picture, finished);
    if (sync)
        m_saveQueue->waitForDone();
}

// The main-thread end of a save. It runs some time after the write, so retire() may have announced
// the version already; notifiedVersion tells.
void ScreenshotEditorController::written(const std::shared_ptr<OpenShot>& shot, qint64 version)
{
    // Only the newest save speaks: an older one finishing late says nothing
    // a newer one will not say better.
    if (version != shot->saveVersion)
        return;
    bool ok = false;
    {
        QMutexLocker locked(&shot->ledger->lock);
        // After version 2 is written, `succeeded` is 2 and the save is good. If it failed,
        // `succeeded` is still 1 or less and the failure text is shown.
        ok = shot->ledger->succeeded == version;
    }
    if (!ok) {
        shot->session->setStatus(couldNotSaveText());
        if (m_shot == shot)
            setStatus(couldNotSaveText());
        return;
    }
    if (shot->notifiedVersion < version) {
        shot->notifiedVersion = version;
        reportSaved(shot);
    }
}

void ScreenshotEditorController::reportSaved(const std::shared_ptr<OpenShot>& shot)
{
    const QString text = tr("Saved to %1").arg(folderName(shot->fileURL));
    // The session remembers it too, in place of an older failure.
    shot->session->setStatus(text);
    // During close() and shutdown() m_shot is already empty, so a leaving shot updates its session
    // but not the editor's status.
    if (m_shot == shot)
        setStatus(text);
    m_strip->reload();
    shot->session->edited();
}

// Leaves the current shot in place and moves the strip's mark back to it, or to nothing. The file
// is remembered so that newestReadable() passes over it.
void ScreenshotEditorController::couldNotOpen(const QString& path)
{
    m_unreadable.insert(key(path));
    m_loadingKey.reset();
    m_strip->setCurrent(m_shot ? std::optional<QString>(key(m_shot->fileURL)) : std::nullopt);
    if (onFailure)
        onFailure(tr("Couldn't open “%1”.").arg(QFileInfo(path).completeBaseName()));
    changed();
}

// Puts the current shot away but, unlike shutdown(), leaves the controller able to open another.
void ScreenshotEditorController::close()
{
    ++m_loadToken;
    m_loadingKey.reset();
    if (m_shot) {
        // Emptied before retire(), so whatever that sets off no longer takes this shot for the
        // current one.
        const std::shared_ptr<OpenShot> leaving = std::exchange(m_shot, nullptr);
        retire(leaving);
    }
    m_strip->setCurrent(std::nullopt);
    m_status.clear();
    changed();
}

// Works once: the destructor's call does nothing when the owner has already made it. Afterwards
// open(), start() and decoded() return at once.
void ScreenshotEditorController::shutdown()
{
    if (m_closed)
        return;
    m_closed = true;
    ++m_loadToken;
    m_loadingKey.reset();
    m_strip->stop();
    // Cleared before retire(), so the status changes of the last save no longer reach the owner.
    onChange = {};
    onFailure = {};
    if (m_shot) {
        const std::shared_ptr<OpenShot> leaving = std::exchange(m_shot, nullptr);
        retire(leaving);
    }
    m_sessions.clear();
    m_histories.clear();
    // Told last, after the final write has been tried and the sessions kept here have been let go.
    if (ScreenshotLibrary::shared().onEditorClosed)
        ScreenshotLibrary::shared().onEditorClosed();
}

void ScreenshotEditorController::flushSave()
{
    if (m_shot)
        saveWaiting(m_shot);
}

void ScreenshotEditorController::copyImage()
{
    if (m_shot && m_shot->canvas)
        m_shot->canvas->copy();
}

void ScreenshotEditorController::showInFinder()
{
    if (!m_shot)
        return;
    // Written first, so the file revealed carries the latest marks.
    saveWaiting(m_shot);
    if (revealFile)
        revealFile(m_shot->fileURL);
}

void ScreenshotEditorController::focusCanvas()
{
    if (m_shot && m_shot->canvas)
        m_shot->canvas->setFocus(Qt::OtherFocusReason);
}

// Relies on the strip's order and takes the first file that has not failed to open. Gives nothing
// when the strip is empty or every file in it has failed.
std::optional<QString> ScreenshotEditorController::newestReadable() const
{
    for (const ScreenshotLibrary::Shot& shot : m_strip->shots()) {
        if (!m_unreadable.contains(key(shot.path)))
            return shot.path;
    }
    return std::nullopt;
}

void ScreenshotEditorController::setStatus(const QString& text)
{
    // Repeated "Saving…" during a run of changes thus calls onChange only once.
    if (text == m_status)
        return;
    m_status = text;
    changed();
}

// The last folder only: "/home/me/Pictures/a.png" gives "Pictures".
QString ScreenshotEditorController::folderName(const QString& path)
{
    return QDir(QFileInfo(path).absolutePath()).dirName();
}

void ScreenshotEditorController::toolTapped(QObject* sender)
{
    if (!m_shot || !m_shot->canvas || !sender)
        return;
    // The button's object name carries the raw value of its tool; a name that matches no tool is
    // ignored.
    const std::optional<MarkupTool> tool = markupToolFromRawValue(sender->objectName());
    if (!tool)
        return;
    m_shot->canvas->setTool(*tool);
    highlight(*tool);
    m_shot->canvas->setFocus(Qt::OtherFocusReason);
}

// The caller owns the menu, which is null while no canvas is open. Colours and widths share it and
// are told apart by the type of the action's data: a QColor goes to pickColor(), the rest to
// pickWidth(), which turns down what is not a positive number.
std::unique_ptr<QMenu> ScreenshotEditorController::colorMenu()
{
    if (!m_shot || !m_shot->canvas || !m_toolBar)
        return nullptr;
    std::unique_ptr<QMenu> menu = m_toolBar->colorMenu(m_shot->canvas->style());
    for (QAction* item : menu->actions()) {
        if (item->isSeparator())
            continue;
        if (item->data().typeId() == QMetaType::QColor)
            connect(item, &QAction::triggered, this, [this, item] { pickColor(item); });
        else
            connect(item, &QAction::triggered, this, [this, item] { pickWidth(item); });
    }
    return menu;
}

std::unique_ptr<QMenu> ScreenshotEditorController::fillMenu()
{
    if (!m_shot || !m_shot->canvas || !m_toolBar)
        return nullptr;
    std::unique_ptr<QMenu> menu = m_toolBar->fillMenu(m_shot->canvas->style());
    for (QAction* item : menu->actions()) {
        if (!item->isSeparator())
            connect(item, &QAction::triggered, this, [this, item] { pickFill(item); });
    }
    return menu;
}

namespace {

// popup() returns while the menu is still open, so the unique_ptr has to give it up; the menu then
// deletes itself on closing.
void popUp(std::unique_ptr<QMenu> menu, const QWidget* button)
{
    if (!menu || !button)
        return;
    QMenu* shown = menu.release();
    shown->setAttribute(Qt::WA_DeleteOnClose);
    shown->popup(ScreenshotEditorToolBar::menuPoint(button));
}

} // namespace

void ScreenshotEditorController::colorTapped()
{
    popUp(colorMenu(), m_toolBar ? m_toolBar->colorButton() : nullptr);
}

void ScreenshotEditorController::fillTapped()
{
    popUp(fillMenu(), m_toolBar ? m_toolBar->fillButton() : nullptr);
}

void ScreenshotEditorController::pickColor(const QAction* item)
{
    if (!item || item->data().typeId() != QMetaType::QColor || !m_shot || !m_shot->canvas)
        return;
    const QColor color = item->data().value<QColor>();
    m_shot->canvas->applyStyle([color](MarkupStyle& style) { style.color = color; });
    // Called without a style, so the tool bar shows what the canvas now holds.
    paintStyle();
}

void ScreenshotEditorController::pickFill(const QAction* item)
{
    if (!item || !m_shot || !m_shot->canvas)
        return;
    // Stays empty for an action without data, which means no fill. Data of another type than
    // QColor changes nothing.
    std::optional<QColor> fill;
    if (item->data().typeId() == QMetaType::QColor)
        fill = item->data().value<QColor>();
    else if (item->data().isValid())
        return;
    m_shot->canvas->applyStyle([fill](MarkupStyle& style) { style.fill = fill; });
    paintStyle();
}

void ScreenshotEditorController::pickWidth(const QAction* item)
{
    if (!item || !m_shot || !m_shot->canvas)
        return;
    bool ok = false;
    const double width = item->data().toDouble(&ok);
    if (!ok || width <= 0)
        return;
    // The tool bar is not repainted, as paintStyle() passes it only colour and fill.
    m_shot->canvas->applyStyle([width](MarkupStyle& style) { style.width = width; });
}

void ScreenshotEditorController::paintStyle(std::optional<MarkupStyle> style)
{
    if (!m_toolBar)
        return;
    // Without a given style the open canvas decides, and without a canvas the style kept for the
    // next one.
    if (!style)
        style = m_shot && m_shot->canvas ? m_shot->canvas->style() : m_style;
    m_toolBar->paintStyle(style->color, style->fill);
}

void ScreenshotEditorController::highlight(MarkupTool tool)
{
    if (m_toolBar)
        m_toolBar->highlight(tool);
}

} // namespace nuvaro::screenshots
