#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace nuvaro::test {

// Another application's window on the test's display: a nuvaro-test-xclient
// process (see TestXClientMain.cpp for its options and its lines). Killed
// when destroyed.
class TestXClient {
public:
    // Starts the client and waits until its window is mapped; window() is 0
    // when it could not.
    explicit TestXClient(const QStringList& options = {});
    ~TestXClient();
    TestXClient(const TestXClient&) = delete;
    TestXClient& operator=(const TestXClient&) = delete;

    std::uint32_t window() const { return m_window; }
    qint64 pid() const { return m_process.processId(); }

    // Waits up to `timeoutMs` for a line starting with `prefix` among those
    // not yet taken, and takes it (and those before it); empty when none
    // came.
    QString waitForLine(const QString& prefix, int timeoutMs = 5000);
    // Waits up to `timeoutMs` until the key presses not yet taken have typed
    // `length` characters ("typed" lines), and answers the text typed (less
    // on a timeout).
    QString waitForText(qsizetype length, int timeoutMs = 5000);
    // Every line received and not yet taken.
    QStringList takeLines();

private:
    void readLines();

    QProcess m_process;
    QStringList m_lines;
    QByteArray m_partial;
    std::uint32_t m_window = 0;
};

} // namespace nuvaro::test
