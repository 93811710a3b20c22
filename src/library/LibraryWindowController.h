#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

class QWidget;

namespace nuvaro::capture {
class CaptureAPI;
} // namespace nuvaro::capture

namespace nuvaro::platform {
class Defaults;
} // namespace nuvaro::platform

namespace nuvaro::library {

class LibraryModel;
class LibraryView;

// The entry of the library window "My Recordings and Screenshots". At most
// one exists: made on demand by show(), brought to the front by later
// calls, and torn down completely, with its model, its recordings model and
// its editor, when the user closes the window.
//
// The window opens at 1000 × 780 and can't be made smaller than 780 × 640;
// its place is kept in the standard defaults under "LibraryWindow" and
// restored on the next launch (else it is centred). Becoming active fetches
// the recordings again when the last fetch is stale. Main thread only.
class LibraryWindowController : public QObject {
    Q_OBJECT
public:
    static inline const QString frameKey = QStringLiteral("LibraryWindow");
    static constexpr int kWidth = 1000;
    static constexpr int kHeight = 780;

    // Shows the window (making it and its model with `api` on the first
    // call; later calls keep the first client), raises and activates it,
    // and opens `select`, a screenshot file, when given.
    static void show(std::shared_ptr<capture::CaptureAPI> api, const std::optional<QString>& select = std::nullopt);
    // Reloads the open window's recordings; nothing without a window.
    static void recordingUploaded();

    // The controller of the open window, or null.
    static LibraryWindowController* current();

    LibraryModel& model() const { return *m_model; }
    QWidget* window() const;
    LibraryView* view() const { return m_view; }

    ~LibraryWindowController() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit LibraryWindowController(std::shared_ptr<capture::CaptureAPI> api);
    void windowWillClose();
    void saveFrame();

    platform::Defaults& m_defaults;
    // Declared before the window: the window, which shows the model's
    // views, goes first.
    std::unique_ptr<LibraryModel> m_model;
    std::unique_ptr<QWidget> m_window;
    LibraryView* m_view = nullptr;
    bool m_closing = false;
};

} // namespace nuvaro::library
