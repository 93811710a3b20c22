/*
 * Starts the client process and turns its standard output into a queue of complete lines. The wait
 * and take methods first call readLines, which fills m_lines and keeps an unfinished tail in
 * m_partial. They then remove what they return, so the order of calls decides which lines a later
 * call can still see.
 */
#include "support/TestXClient.h"

#include <algorithm>
#include <string>

#include <QDeadlineTimer>
#include <QTest>

namespace nuvaro::test {

TestXClient::TestXClient(const QStringList& options)
{
    m_process.start(QStringLiteral(NUVARO_TEST_TOOLS_DIR "/nuvaro-test-xclient"), options);
    // Mapping is reported as "window 4194305"; the section after the space, 4194305, becomes
    // m_window.
    const QString line = waitForLine(QStringLiteral("window "));
    if (!line.isEmpty())
        m_window = line.section(QLatin1Char(' '), 1).toUInt();
}

TestXClient::~TestXClient()
{
    m_process.kill();
    // Waits so the QProcess member is not destroyed while its child still runs.
    m_process.waitForFinished(5000);
}

void TestXClient::readLines()
{
    m_partial += m_process.readAllStandardOutput();
    qsizetype end;
    while ((end = m_partial.indexOf('\n')) >= 0) {
        m_lines << QString::fromUtf8(m_partial.left(end));
        m_partial.remove(0, end + 1);
    }
}

QString TestXClient::waitForLine(const QString& prefix, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (true) {
        readLines();
        for (qsizetype i = 0; i < m_lines.size(); ++i) {
            if (m_lines[i].startsWith(prefix)) {
                const QString line = m_lines[i];
                // Earlier lines go too; without a match the queue stays whole.
                m_lines.remove(0, i + 1);
                return line;
            }
        }
        // Checked after the scan, so a zero timeout still looks once.
        if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
            return {};
        // Keep this process's own event loop turning (its windows, the bus).
        QTest::qWait(10);
    }
}

QString TestXClient::waitForText(qsizetype length, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    std::u32string text;
    while (static_cast<qsizetype>(text.size()) < length) {
        // One deadline covers the whole text, so each wait gets only the time left.
        const QString line = waitForLine(QStringLiteral("typed U+"), static_cast<int>(std::max<qint64>(deadline.remainingTime(), 0)));
        if (line.isEmpty())
            break;
        // The prefix is 8 characters long: "typed U+0041" leaves "0041", which is 65, 'A'.
        text += static_cast<char32_t>(line.mid(8).toUInt(nullptr, 16));
    }
    return QString::fromStdU32String(text);
}

QStringList TestXClient::takeLines()
{
    readLines();
    return std::exchange(m_lines, {});
}

} // namespace nuvaro::test
