#include "platform/speech/DictationService.h"

#include "platform/capture/WindowList.h"
#include "platform/desktop/DesktopEntry.h"
#include "platform/input/InputInjector.h"
#include "platform/input/WindowControl.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QStandardPaths>

namespace nuvaro::platform::speech {

namespace {

constexpr int kMaxNameLength = 60;
// How often the focus is looked at while a session runs.
constexpr std::chrono::milliseconds kFocusCheck{200};

// A name from another program, fit to show: one line, not too long.
QString cleanName(const QString& name)
{
    // Line breaks and other controls part words; format characters (bidi
    // overrides that could turn the text around) go.
    QString clean;
    for (const QChar c : name) {
        if (c.category() == QChar::Other_Control)
            clean += QLatin1Char(' ');
        else if (c.category() != QChar::Other_Format)
            clean += c;
    }
    clean = clean.simplified();
    if (clean.size() > kMaxNameLength)
        clean = clean.left(kMaxNameLength - 1) + QChar(0x2026);
    return clean;
}

// The [Desktop Entry] group of the file at `path`; empty when it can't be
// read.
QHash<QString, QString> readDesktopEntry(const QString& path)
{
    QFile file(path);
    // A desktop entry is a few kilobytes; anything far larger is not one.
    if (file.size() > 1024 * 1024 || !file.open(QIODevice::ReadOnly))
        return {};
    return desktopEntryKeys(file.readAll());
}

} // namespace

DictationService& DictationService::shared()
{
    static DictationService* instance =
        new DictationService(input::InputInjector::shared(), {}, QCoreApplication::instance());
    return *instance;
}

DictationService::DictationService(input::InputInjector& input, Options options, QObject* parent)
    : QObject(parent), m_input(input), m_windows(std::make_unique<input::WindowControl>()),
      m_options(std::move(options)), m_focusTimer(new QTimer(this))
{
    m_focusTimer->setInterval(kFocusCheck);
    connect(m_focusTimer, &QTimer::timeout, this, &DictationService::checkFocus);
    if (!m_options.loadRecognizer)
        m_options.loadRecognizer = [] {
            return SpeechRecognizer::load(SpeechModel::stockEnglish().withCutDownDictionary(
                SpeechModel::defaultCacheFolder()));
        };
}

DictationService::~DictationService()
{
    // Releases the microphone; what is still queued for typing is dropped.
    if (m_capture)
        m_capture->stop();
}

std::optional<QString> DictationService::toggle(std::int64_t pid, std::uint32_t window)
{
    if (isRunning()) {
        const QString name = applicationName(pid, window);
        stop();
        return name;
    }
    m_lastError.clear();
    const auto fail = [this](const QString& why) -> std::optional<QString> {
        m_lastError = why;
        return std::nullopt;
    };
    if (!m_input.isAvailable())
        return fail(QStringLiteral("synthetic input is not available"));
    if (!window || !capture::WindowList::window(window))
        return fail(QStringLiteral("the window is gone"));
    if (!m_recognizer) {
        auto loaded = m_options.loadRecognizer();
        if (!loaded.ok())
            return fail(loaded.error().message());
        m_recognizer = std::move(loaded.value());
    }
    m_windows->activate(window);

    const int session = ++m_session;
    m_window = window;
    SpeechRecognizer* recognizer = m_recognizer.get();
    // On the capture's thread; the recogniser is touched nowhere else while
    // the capture runs.
    auto onChunk = [this, recognizer, session, window](const media::AudioChunk& chunk) {
        std::vector<SpeechHypothesis> heard = recognizer->feed(chunk);
        if (!heard.empty())
            QMetaObject::invokeMethod(
                this, [this, session, window, heard = std::move(heard)] { deliver(session, window, heard); },
                Qt::QueuedConnection);
    };
    auto onEnd = [this, session](const audio::AudioError&) {
        QMetaObject::invokeMethod(
            this,
            [this, session] {
                if (session == m_session)
                    stop();
            },
            Qt::QueuedConnection);
    };
    auto started = audio::AudioCapture::start(m_options.source, std::move(onChunk), std::move(onEnd), m_options.server);
    if (!started.ok())
        return fail(started.error().message());
    m_capture = std::move(started.value());
    m_waiting.clear();
    m_away.invalidate();
    m_focusTimer->start();
    Q_EMIT runningChanged(true);
    return applicationName(pid, window);
}

void DictationService::stop()
{
    if (!m_capture)
        return;
    m_capture->stop();
    m_capture.reset();
    m_focusTimer->stop();
    // Words that waited for the focus are not typed into another window.
    m_waiting.clear();
    // After what the capture's thread has queued already, so that the words
    // arrive in the order spoken.
    std::vector<SpeechHypothesis> last = m_recognizer->finish();
    if (!last.empty()) {
        QMetaObject::invokeMethod(
            this, [this, session = m_session, window = m_window, last = std::move(last)] { deliver(session, window, last); },
            Qt::QueuedConnection);
    }
    Q_EMIT runningChanged(false);
}

void DictationService::deliver(int session, std::uint32_t window, const std::vector<SpeechHypothesis>& hypotheses)
{
    for (const SpeechHypothesis& h : hypotheses) {
        // The words were for that window: with it gone they would land in
        // whatever has the focus now (a terminal, a chat). The session ends.
        if (h.isFinal && !capture::WindowList::window(window)) {
            if (session == m_session)
                stop();
            return;
        }
        if (!h.isFinal) {
            Q_EMIT hypothesis(h);
            continue;
        }
        // Only into the window that has the focus; else the words wait for
        // it (while the session runs: a stopped session's last words are
        // dropped).
        if (!m_waiting.empty() || !hasFocus(window)) {
            if (session == m_session && isRunning())
                m_waiting.push_back(h);
            continue;
        }
        type(session, h);
    }
}

bool DictationService::hasFocus(std::uint32_t window)
{
    const std::optional<std::uint32_t> active = m_windows->activeWindow();
    return active && *active == window;
}

void DictationService::type(int session, const SpeechHypothesis& hypothesis)
{
    // Utterances of one session are words of one text.
    const QString text = m_typedSession == session ? QLatin1Char(' ') + hypothesis.text : hypothesis.text;
    m_input.typeText(text);
    m_typedSession = session;
    Q_EMIT this->hypothesis(hypothesis);
}

void DictationService::checkFocus()
{
    if (!isRunning())
        return;
    if (!capture::WindowList::window(m_window)) {
        stop();
        return;
    }
    if (!hasFocus(m_window)) {
        if (!m_away.isValid())
            m_away.start();
        else if (m_away.elapsed() >= m_options.awayLimit.count())
            stop();
        return;
    }
    m_away.invalidate();
    const std::vector<SpeechHypothesis> waiting = std::exchange(m_waiting, {});
    for (const SpeechHypothesis& h : waiting)
        type(m_session, h);
}

QString DictationService::applicationName(std::int64_t pid, std::uint32_t window)
{
    if (pid == QCoreApplication::applicationPid())
        return QStringLiteral("Nuvaro");
    const std::optional<capture::WindowInfo> info = capture::WindowList::window(window);
    return applicationNameForClass(info ? info->owner : QString());
}

QString DictationService::applicationNameForClass(const QString& windowClass)
{
    const QString wanted = cleanName(windowClass);
    if (wanted.isEmpty())
        return QStringLiteral("app");
    QString byFileName;
    for (const QString& folder : QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation)) {
        QDirIterator it(folder, {QStringLiteral("*.desktop")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QHash<QString, QString> entry = readDesktopEntry(path);
            const QString name = cleanName(entry.value(QStringLiteral("Name")));
            if (name.isEmpty())
                continue;
            if (entry.value(QStringLiteral("StartupWMClass")).compare(wanted, Qt::CaseInsensitive) == 0)
                return name;
            if (byFileName.isEmpty() && it.fileInfo().completeBaseName().compare(wanted, Qt::CaseInsensitive) == 0)
                byFileName = name;
        }
    }
    return byFileName.isEmpty() ? wanted : byFileName;
}

} // namespace nuvaro::platform::speech
