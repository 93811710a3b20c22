#include "screenshots/ScreenshotEditorStrip.h"

#include "screenshots/ScreenshotFilmStripView.h"

namespace nuvaro::screenshots {

FilmStripEditorStrip::FilmStripEditorStrip() : m_view(new ScreenshotFilmStripView), m_alive(m_view)
{
    // The view's hooks read ours when they run, so that the editor may set
    // them at any time.
    m_view->onSelect = [this](const QString& path) {
        if (onSelect)
            onSelect(path);
    };
    m_view->onWillDrag = [this](const QString& path) {
        if (onWillDrag)
            onWillDrag(path);
    };
    m_view->strip().onChange = [this](const QStringList& paths) {
        if (onChange)
            onChange(paths);
    };
}

FilmStripEditorStrip::~FilmStripEditorStrip()
{
    if (!m_alive)
        return;
    // A view that outlives us (in a window) must not call into us.
    m_view->onSelect = {};
    m_view->onWillDrag = {};
    m_view->strip().onChange = {};
    if (!m_view->parent())
        delete m_view;
}

QWidget* FilmStripEditorStrip::view()
{
    return m_alive;
}

ScreenshotFilmStripView* FilmStripEditorStrip::filmStrip() const
{
    return m_alive ? m_view : nullptr;
}

void FilmStripEditorStrip::start()
{
    if (m_alive)
        m_view->start();
}

void FilmStripEditorStrip::stop()
{
    if (m_alive)
        m_view->stop();
}

void FilmStripEditorStrip::reload()
{
    if (m_alive)
        m_view->reload();
}

void FilmStripEditorStrip::setCurrent(const std::optional<QString>& path)
{
    if (m_alive)
        m_view->setCurrent(path);
}

QList<ScreenshotLibrary::Shot> FilmStripEditorStrip::shots() const
{
    return m_alive ? m_view->shots() : QList<ScreenshotLibrary::Shot>();
}

bool FilmStripEditorStrip::isLoaded() const
{
    return m_alive && m_view->isLoaded();
}

} // namespace nuvaro::screenshots
