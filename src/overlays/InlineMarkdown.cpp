#include "overlays/InlineMarkdown.h"

#include <vector>

namespace nuvaro::overlays {

namespace {

// A piece of the line: plain text, a code span, or a run of delimiter
// characters (which lose characters as they pair up), with the spans it
// ended up in.
struct Node {
    explicit Node(QString text = {}) : text(std::move(text)) {}

    QString text;
    int strong = 0;
    int emphasis = 0;
    bool code = false;
    bool strikethrough = false;
    bool link = false;
    QChar delimiter;
    qsizetype originalLength = 0;
    bool canOpen = false;
    bool canClose = false;
};

bool isAsciiPunctuation(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x21 && u <= 0x2F) || (u >= 0x3A && u <= 0x40) || (u >= 0x5B && u <= 0x60) ||
           (u >= 0x7B && u <= 0x7E);
}

bool isPunctuation(QChar c) { return c.isPunct() || c.isSymbol(); }

class Parser {
public:
    explicit Parser(const QString& text) : m_s(text) {}

    QList<InlineRun> run()
    {
        const qsizetype n = m_s.size();
        qsizetype i = 0;
        while (i < n) {
            const QChar c = m_s.at(i);
            if (c == QLatin1Char('\\') && i + 1 < n && isAsciiPunctuation(m_s.at(i + 1))) {
                m_buffer += m_s.at(i + 1);
                i += 2;
            } else if (c == QLatin1Char('`')) {
                i = codeSpan(i);
            } else if (c == QLatin1Char('*') || c == QLatin1Char('_') || c == QLatin1Char('~')) {
                i = delimiterRun(i);
            } else if (c == QLatin1Char('[')) {
                flush();
                m_nodes.push_back(Node{QStringLiteral("[")});
                m_brackets.push_back(Bracket{m_nodes.size() - 1, m_delimiters.size(), true});
                ++i;
            } else if (c == QLatin1Char(']')) {
                i = closeBracket(i);
            } else {
                m_buffer += c;
                ++i;
            }
        }
        flush();
        processEmphasis(0);
        return runs();
    }

private:
    struct Bracket {
        std::size_t node;
        std::size_t delimiterBottom;
        bool active;
    };

    void flush()
    {
        if (!m_buffer.isEmpty())
            m_nodes.push_back(Node{m_buffer});
        m_buffer.clear();
    }

    qsizetype runLength(qsizetype i, QChar c) const
    {
        qsizetype end = i;
        while (end < m_s.size() && m_s.at(end) == c)
            ++end;
        return end - i;
    }

    // A run of n back quotes opens a code span that the next run of exactly
    // n closes; without one, the back quotes are text.
    qsizetype codeSpan(qsizetype i)
    {
        const qsizetype length = runLength(i, QLatin1Char('`'));
        for (qsizetype j = i + length; j < m_s.size();) {
            if (m_s.at(j) != QLatin1Char('`')) {
                ++j;
                continue;
            }
            const qsizetype closing = runLength(j, QLatin1Char('`'));
            if (closing == length) {
                QString content = m_s.mid(i + length, j - i - length);
                const bool allSpaces = content.count(QLatin1Char(' ')) == content.size();
                if (content.size() >= 2 && !allSpaces && content.startsWith(QLatin1Char(' ')) &&
                    content.endsWith(QLatin1Char(' ')))
                    content = content.mid(1, content.size() - 2);
                flush();
                Node node{content};
                node.code = true;
                m_nodes.push_back(node);
                return j + closing;
            }
            j += closing;
        }
        m_buffer += m_s.mid(i, length);
        return i + length;
    }

    qsizetype delimiterRun(qsizetype i)
    {
        const QChar c = m_s.at(i);
        const qsizetype length = runLength(i, c);
        // Only a double tilde strikes through.
        if (c == QLatin1Char('~') && length != 2) {
            m_buffer += m_s.mid(i, length);
            return i + length;
        }
        const QChar before = i > 0 ? m_s.at(i - 1) : QChar(QLatin1Char(' '));
        const QChar after = i + length < m_s.size() ? m_s.at(i + length) : QChar(QLatin1Char(' '));
        const bool leftFlanking =
            !after.isSpace() && (!isPunctuation(after) || before.isSpace() || isPunctuation(before));
        const bool rightFlanking =
            !before.isSpace() && (!isPunctuation(before) || after.isSpace() || isPunctuation(after));
        Node node{m_s.mid(i, length)};
        node.delimiter = c;
        node.originalLength = length;
        if (c == QLatin1Char('_')) {
            node.canOpen = leftFlanking && (!rightFlanking || isPunctuation(before));
            node.canClose = rightFlanking && (!leftFlanking || isPunctuation(after));
        } else {
            node.canOpen = leftFlanking;
            node.canClose = rightFlanking;
        }
        flush();
        m_nodes.push_back(node);
        m_delimiters.push_back(m_nodes.size() - 1);
        return i + length;
    }

    // "](target)" after an open "[" makes a link of what lies between.
    qsizetype closeBracket(qsizetype i)
    {
        if (m_brackets.empty()) {
            m_buffer += QLatin1Char(']');
            return i + 1;
        }
        const Bracket bracket = m_brackets.back();
        m_brackets.pop_back();
        const qsizetype end = bracket.active ? linkTail(i + 1) : -1;
        if (end < 0) {
            m_buffer += QLatin1Char(']');
            return i + 1;
        }
        flush();
        processEmphasis(bracket.delimiterBottom);
        for (std::size_t node = bracket.node + 1; node < m_nodes.size(); ++node)
            m_nodes[node].link = true;
        m_nodes[bracket.node].text.clear();
        // No link inside a link.
        for (Bracket& outer : m_brackets)
            outer.active = false;
        return end;
    }

    // The end of "(target "title")" at `p`, or -1.
    qsizetype linkTail(qsizetype p) const
    {
        const qsizetype n = m_s.size();
        auto skipSpaces = [&] {
            while (p < n && (m_s.at(p) == QLatin1Char(' ') || m_s.at(p) == QLatin1Char('\t')))
                ++p;
        };
        if (p >= n || m_s.at(p) != QLatin1Char('('))
            return -1;
        ++p;
        skipSpaces();
        if (p < n && m_s.at(p) == QLatin1Char('<')) {
            ++p;
            while (p < n && m_s.at(p) != QLatin1Char('>')) {
                if (m_s.at(p) == QLatin1Char('<'))
                    return -1;
                p += m_s.at(p) == QLatin1Char('\\') ? 2 : 1;
            }
            if (p >= n)
                return -1;
            ++p;
        } else {
            int depth = 0;
            while (p < n) {
                const QChar c = m_s.at(p);
                if (c.isSpace() || c.category() == QChar::Other_Control)
                    break;
                if (c == QLatin1Char('\\') && p + 1 < n) {
                    p += 2;
                    continue;
                }
                if (c == QLatin1Char('('))
                    ++depth;
                if (c == QLatin1Char(')')) {
                    if (depth == 0)
                        break;
                    --depth;
                }
                ++p;
            }
            if (depth != 0)
                return -1;
        }
        skipSpaces();
        if (p < n && (m_s.at(p) == QLatin1Char('"') || m_s.at(p) == QLatin1Char('\'') || m_s.at(p) == QLatin1Char('('))) {
            const QChar close = m_s.at(p) == QLatin1Char('(') ? QChar(QLatin1Char(')')) : m_s.at(p);
            ++p;
            while (p < n && m_s.at(p) != close)
                p += m_s.at(p) == QLatin1Char('\\') ? 2 : 1;
            if (p >= n)
                return -1;
            ++p;
            skipSpaces();
        }
        if (p >= n || m_s.at(p) != QLatin1Char(')'))
            return -1;
        return p + 1;
    }

    // CommonMark's pairing of delimiter runs above `bottom` (an index into
    // the delimiter list); every delimiter above it is spent afterwards.
    void processEmphasis(std::size_t bottom)
    {
        std::size_t current = bottom;
        while (current < m_delimiters.size()) {
            Node& closer = m_nodes[m_delimiters[current]];
            if (!closer.canClose || closer.text.isEmpty()) {
                ++current;
                continue;
            }
            std::size_t opening = current;
            bool found = false;
            for (std::size_t k = current; k-- > bottom;) {
                const Node& opener = m_nodes[m_delimiters[k]];
                if (opener.delimiter != closer.delimiter || !opener.canOpen || opener.text.isEmpty())
                    continue;
                if (closer.delimiter == QLatin1Char('~')) {
                    if (opener.text.size() != 2 || closer.text.size() != 2)
                        continue;
                } else if ((opener.canClose || closer.canOpen) &&
                           (opener.originalLength + closer.originalLength) % 3 == 0 &&
                           !(opener.originalLength % 3 == 0 && closer.originalLength % 3 == 0)) {
                    continue;
                }
                opening = k;
                found = true;
                break;
            }
            if (!found) {
                if (!closer.canOpen)
                    m_delimiters.erase(m_delimiters.begin() + qsizetype(current));
                else
                    ++current;
                continue;
            }
            Node& opener = m_nodes[m_delimiters[opening]];
            const bool strike = closer.delimiter == QLatin1Char('~');
            const qsizetype use = strike || (opener.text.size() >= 2 && closer.text.size() >= 2) ? 2 : 1;
            opener.text.chop(use);
            closer.text.remove(0, use);
            for (std::size_t node = m_delimiters[opening] + 1; node < m_delimiters[current]; ++node) {
                if (strike)
                    m_nodes[node].strikethrough = true;
                else if (use == 2)
                    ++m_nodes[node].strong;
                else
                    ++m_nodes[node].emphasis;
            }
            m_delimiters.erase(m_delimiters.begin() + qsizetype(opening) + 1,
                               m_delimiters.begin() + qsizetype(current));
            current = opening + 1;
            if (opener.text.isEmpty()) {
                m_delimiters.erase(m_delimiters.begin() + qsizetype(opening));
                --current;
            }
            if (closer.text.isEmpty())
                m_delimiters.erase(m_delimiters.begin() + qsizetype(current));
        }
        m_delimiters.erase(m_delimiters.begin() + qsizetype(std::min(bottom, m_delimiters.size())),
                           m_delimiters.end());
    }

    QList<InlineRun> runs() const
    {
        QList<InlineRun> out;
        for (const Node& node : m_nodes) {
            if (node.text.isEmpty())
                continue;
            InlineRun run{node.text, node.strong > 0, node.emphasis > 0, node.code, node.strikethrough, node.link};
            if (!out.isEmpty()) {
                InlineRun& last = out.last();
                InlineRun probe = run;
                probe.text = last.text;
                if (probe == last) {
                    last.text += run.text;
                    continue;
                }
            }
            out.append(run);
        }
        return out;
    }

    const QString& m_s;
    QString m_buffer;
    std::vector<Node> m_nodes;
    std::vector<std::size_t> m_delimiters;
    std::vector<Bracket> m_brackets;
};

} // namespace

QList<InlineRun> parseInlineMarkdown(const QString& text) { return Parser(text).run(); }

} // namespace nuvaro::overlays
