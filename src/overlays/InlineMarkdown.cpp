#include "overlays/InlineMarkdown.h"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <vector>

namespace nuvaro::overlays {

namespace {

// A piece of the line: plain text, a code span, or a run of delimiter
// characters (which lose characters at either end as they pair up), and
// whether a link took it in. Its text is a range of the line, never a copy
// (text interrupted by an escape's backslash is two pieces), so that
// pieces cost no allocation however many a line has. Emphasis and
// strikethrough spans are kept as marks where they start and end (see
// Parser::span), so that a span costs the same however many pieces it
// covers.
struct Node {
    Node(qsizetype start, qsizetype length) : start(start), length(length) {}

    qsizetype start = 0;
    qsizetype length = 0;
    bool code = false;
    bool link = false;
    // The link's target (an index of Parser::m_targets), -1 outside links.
    int target = -1;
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

// The characters the parser acts on; any other is plain text.
bool isSpecial(QChar c)
{
    switch (c.unicode()) {
    case u'\\':
    case u'`':
    case u'*':
    case u'_':
    case u'~':
    case u'[':
    case u']':
        return true;
    default:
        return false;
    }
}

// How deep parentheses may nest in a link target; deeper is no link. It
// bounds how far each "](" looks ahead, so a line of them costs linear time.
constexpr int kMaxParenDepth = 32;

// The changes in span counts where a piece starts.
struct Marks {
    int strong = 0;
    int emphasis = 0;
    int strikethrough = 0;
};

enum class Span { Strong, Emphasis, Strikethrough };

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
                text(i + 1, i + 2);
                i += 2;
            } else if (c == QLatin1Char('`')) {
                i = codeSpan(i);
            } else if (c == QLatin1Char('*') || c == QLatin1Char('_') || c == QLatin1Char('~')) {
                i = delimiterRun(i);
            } else if (c == QLatin1Char('[')) {
                flush();
                m_nodes.emplace_back(i, 1);
                m_activeFrom = std::min(m_activeFrom, m_brackets.size());
                m_brackets.push_back(Bracket{m_nodes.size() - 1, m_delimiters.size()});
                ++i;
            } else if (c == QLatin1Char(']')) {
                i = closeBracket(i);
            } else {
                // Plain text up to the next character that may mean more.
                qsizetype end = i + 1;
                while (end < n && !isSpecial(m_s.at(end)))
                    ++end;
                text(i, end);
                i = end;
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
    };

    // Adds `span` to the pieces from `first` up to (not including) `end`.
    void span(std::size_t first, std::size_t end, Span kind)
    {
        if (first >= end)
            return;
        if (m_marks.size() < end + 1)
            m_marks.resize(end + 1);
        int Marks::*count = kind == Span::Strong ? &Marks::strong
                            : kind == Span::Emphasis ? &Marks::emphasis
                                                     : &Marks::strikethrough;
        ++(m_marks[first].*count);
        --(m_marks[end].*count);
    }

    // Where the last run of back quotes of each length starts, over the whole
    // line (worked out on the first code span): an opener with no later run
    // of its length is text at once, so no run is looked for twice.
    bool hasLaterRun(qsizetype i, qsizetype length)
    {
        if (!m_runsFound) {
            m_runsFound = true;
            for (qsizetype j = 0; j < m_s.size();) {
                if (m_s.at(j) != QLatin1Char('`')) {
                    ++j;
                    continue;
                }
                const qsizetype run = runLength(j, QLatin1Char('`'));
                m_lastRun[run] = j;
                j += run;
            }
        }
        const auto found = m_lastRun.find(length);
        return found != m_lastRun.end() && found->second > i;
    }

    // Adds the line's characters [from, to) to the text being gathered.
    void text(qsizetype from, qsizetype to)
    {
        if (m_textEnd != from)
            flush();
        if (m_textStart < 0)
            m_textStart = from;
        m_textEnd = to;
    }

    void flush()
    {
        if (m_textStart >= 0)
            m_nodes.emplace_back(m_textStart, m_textEnd - m_textStart);
        m_textStart = m_textEnd = -1;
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
        for (qsizetype j = hasLaterRun(i, length) ? i + length : m_s.size(); j < m_s.size();) {
            if (m_s.at(j) != QLatin1Char('`')) {
                ++j;
                continue;
            }
            const qsizetype closing = runLength(j, QLatin1Char('`'));
            if (closing == length) {
                const QStringView content = QStringView(m_s).sliced(i + length, j - i - length);
                const bool allSpaces = content.count(QLatin1Char(' ')) == content.size();
                qsizetype start = i + length;
                qsizetype size = j - start;
                if (size >= 2 && !allSpaces && content.startsWith(QLatin1Char(' ')) && content.endsWith(QLatin1Char(' '))) {
                    ++start;
                    size -= 2;
                }
                flush();
                Node node{start, size};
                node.code = true;
                m_nodes.push_back(node);
                return j + closing;
            }
            j += closing;
        }
        text(i, i + length);
        return i + length;
    }

    qsizetype delimiterRun(qsizetype i)
    {
        const QChar c = m_s.at(i);
        const qsizetype length = runLength(i, c);
        // Only a double tilde strikes through.
        if (c == QLatin1Char('~') && length != 2) {
            text(i, i + length);
            return i + length;
        }
        const QChar before = i > 0 ? m_s.at(i - 1) : QChar(QLatin1Char(' '));
        const QChar after = i + length < m_s.size() ? m_s.at(i + length) : QChar(QLatin1Char(' '));
        const bool leftFlanking =
            !after.isSpace() && (!isPunctuation(after) || before.isSpace() || isPunctuation(before));
        const bool rightFlanking =
            !before.isSpace() && (!isPunctuation(before) || after.isSpace() || isPunctuation(after));
        Node node{i, length};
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
            text(i, i + 1);
            return i + 1;
        }
        const Bracket bracket = m_brackets.back();
        const bool active = m_brackets.size() - 1 >= m_activeFrom;
        m_brackets.pop_back();
        const qsizetype end = active ? linkTail(i + 1) : -1;
        if (end < 0) {
            text(i, i + 1);
            return i + 1;
        }
        flush();
        processEmphasis(bracket.delimiterBottom);
        m_targets.push_back(unescaped(m_targetStart, m_targetEnd));
        for (std::size_t node = bracket.node + 1; node < m_nodes.size(); ++node) {
            m_nodes[node].link = true;
            m_nodes[node].target = int(m_targets.size() - 1);
        }
        m_nodes[bracket.node].length = 0;
        // No link inside a link: every bracket still open is text now.
        m_activeFrom = m_brackets.size();
        return end;
    }

    // The first ')' at or after `from`. Asked for with `from` never
    // decreasing (links are tried left to right), so the search only moves
    // on: linear over the line.
    qsizetype nextCloseParen(qsizetype from)
    {
        if (m_nextClose < from) {
            m_nextClose = from;
            while (m_nextClose < m_s.size() && m_s.at(m_nextClose) != QLatin1Char(')'))
                ++m_nextClose;
        }
        return m_nextClose;
    }

    // [start, end) of the line without the backslashes of its escapes.
    QString unescaped(qsizetype start, qsizetype end) const
    {
        QString out;
        out.reserve(end - start);
        for (qsizetype i = start; i < end; ++i) {
            if (m_s.at(i) == QLatin1Char('\\') && i + 1 < end && isAsciiPunctuation(m_s.at(i + 1)))
                ++i;
            out += m_s.at(i);
        }
        return out;
    }

    // The end of "(target "title")" at `p`, or -1; the target's range goes
    // to m_targetStart and m_targetEnd.
    qsizetype linkTail(qsizetype p)
    {
        const qsizetype n = m_s.size();
        auto skipSpaces = [&] {
            while (p < n && (m_s.at(p) == QLatin1Char(' ') || m_s.at(p) == QLatin1Char('\t')))
                ++p;
        };
        if (p >= n || m_s.at(p) != QLatin1Char('('))
            return -1;
        // Whatever the target, the tail ends with a ')': with none left on
        // the line, no "](" from here on makes a link.
        if (nextCloseParen(p) >= n)
            return -1;
        ++p;
        skipSpaces();
        if (p < n && m_s.at(p) == QLatin1Char('<')) {
            ++p;
            m_targetStart = p;
            while (p < n && m_s.at(p) != QLatin1Char('>')) {
                if (m_s.at(p) == QLatin1Char('<'))
                    return -1;
                p += m_s.at(p) == QLatin1Char('\\') ? 2 : 1;
            }
            if (p >= n)
                return -1;
            m_targetEnd = p;
            ++p;
        } else {
            m_targetStart = p;
            int depth = 0;
            while (p < n) {
                const QChar c = m_s.at(p);
                if (c.unicode() < 0x80 ? c.unicode() <= 0x20 || c.unicode() == 0x7F
                                       : c.isSpace() || c.category() == QChar::Other_Control)
                    break;
                if (c == QLatin1Char('\\') && p + 1 < n) {
                    p += 2;
                    continue;
                }
                if (c == QLatin1Char('(') && ++depth > kMaxParenDepth)
                    return -1;
                if (c == QLatin1Char(')')) {
                    if (depth == 0)
                        break;
                    --depth;
                }
                ++p;
            }
            if (depth != 0)
                return -1;
            m_targetEnd = p;
        }
        skipSpaces();
        if (p < n && (m_s.at(p) == QLatin1Char('"') || m_s.at(p) == QLatin1Char('\'') || m_s.at(p) == QLatin1Char('('))) {
            const QChar close = m_s.at(p) == QLatin1Char('(') ? QChar(QLatin1Char(')')) : m_s.at(p);
            // A title that ran to the end once without its closing mark
            // does so from any later start too.
            qsizetype& unclosedFrom = m_unclosedTitleFrom[close == QLatin1Char('"') ? 0 : close == QLatin1Char('\'') ? 1 : 2];
            ++p;
            if (p >= unclosedFrom)
                return -1;
            const qsizetype start = p;
            while (p < n && m_s.at(p) != close)
                p += m_s.at(p) == QLatin1Char('\\') ? 2 : 1;
            if (p >= n) {
                unclosedFrom = std::min(unclosedFrom, start);
                return -1;
            }
            ++p;
            skipSpaces();
        }
        if (p >= n || m_s.at(p) != QLatin1Char(')'))
            return -1;
        return p + 1;
    }

    // CommonMark's pairing of delimiter runs above `bottom` (an index into
    // the delimiter list); every delimiter above it is spent afterwards. The
    // delimiters are walked as a linked list (a spent one leaves it at no
    // cost), and the search for an opener stops where an earlier search for
    // the same kind of closer found none, so the pairing is linear.
    void processEmphasis(std::size_t bottom)
    {
        const std::ptrdiff_t count = std::ptrdiff_t(m_delimiters.size()) - std::ptrdiff_t(bottom);
        if (count <= 0) {
            m_delimiters.resize(std::min(bottom, m_delimiters.size()));
            return;
        }
        std::vector<std::ptrdiff_t> previous(static_cast<std::size_t>(count));
        std::vector<std::ptrdiff_t> next(static_cast<std::size_t>(count));
        for (std::ptrdiff_t i = 0; i < count; ++i) {
            previous[std::size_t(i)] = i - 1;
            next[std::size_t(i)] = i + 1 < count ? i + 1 : -1;
        }
        auto unlink = [&](std::ptrdiff_t i) {
            const std::ptrdiff_t before = previous[std::size_t(i)];
            const std::ptrdiff_t after = next[std::size_t(i)];
            if (before >= 0)
                next[std::size_t(before)] = after;
            if (after >= 0)
                previous[std::size_t(after)] = before;
        };
        auto nodeAt = [&](std::ptrdiff_t i) -> std::size_t { return m_delimiters[bottom + std::size_t(i)]; };
        // By closer kind (character, whether it can open, its length modulo
        // three): the list position at or below which no opener matches.
        std::ptrdiff_t openersBottom[3][2][3];
        for (auto& byCharacter : openersBottom)
            for (auto& byOpening : byCharacter)
                for (std::ptrdiff_t& position : byOpening)
                    position = -1;

        std::ptrdiff_t current = 0;
        while (current >= 0) {
            Node& closer = m_nodes[nodeAt(current)];
            if (!closer.canClose || closer.length == 0) {
                current = next[std::size_t(current)];
                continue;
            }
            const int character = closer.delimiter == QLatin1Char('*') ? 0 : closer.delimiter == QLatin1Char('_') ? 1 : 2;
            std::ptrdiff_t& floor = openersBottom[character][closer.canOpen ? 1 : 0][closer.originalLength % 3];
            std::ptrdiff_t opening = -1;
            for (std::ptrdiff_t k = previous[std::size_t(current)]; k > floor; k = previous[std::size_t(k)]) {
                const Node& opener = m_nodes[nodeAt(k)];
                if (opener.delimiter != closer.delimiter || !opener.canOpen || opener.length == 0)
                    continue;
                if (closer.delimiter == QLatin1Char('~')) {
                    if (opener.length != 2 || closer.length != 2)
                        continue;
                } else if ((opener.canClose || closer.canOpen) &&
                           (opener.originalLength + closer.originalLength) % 3 == 0 &&
                           !(opener.originalLength % 3 == 0 && closer.originalLength % 3 == 0)) {
                    continue;
                }
                opening = k;
                break;
            }
            if (opening < 0) {
                floor = previous[std::size_t(current)];
                const std::ptrdiff_t after = next[std::size_t(current)];
                if (!closer.canOpen)
                    unlink(current);
                current = after;
                continue;
            }
            Node& opener = m_nodes[nodeAt(opening)];
            const bool strike = closer.delimiter == QLatin1Char('~');
            const qsizetype use = strike || (opener.length >= 2 && closer.length >= 2) ? 2 : 1;
            opener.length -= use;
            closer.start += use;
            closer.length -= use;
            span(nodeAt(opening) + 1, nodeAt(current),
                 strike ? Span::Strikethrough : use == 2 ? Span::Strong : Span::Emphasis);
            // The delimiters between the two are spent.
            for (std::ptrdiff_t k = next[std::size_t(opening)]; k != current; k = next[std::size_t(k)])
                unlink(k);
            if (opener.length == 0)
                unlink(opening);
            if (closer.length == 0) {
                const std::ptrdiff_t after = next[std::size_t(current)];
                unlink(current);
                current = after;
            }
        }
        m_delimiters.resize(bottom);
    }

    QList<InlineRun> runs() const
    {
        QList<InlineRun> out;
        // The run being gathered: its spans in `out.last()`, its pieces of
        // text here, joined once it ends.
        std::vector<QStringView> pieces;
        const auto join = [&] {
            if (pieces.empty())
                return;
            qsizetype size = 0;
            for (const QStringView piece : pieces)
                size += piece.size();
            QString& text = out.last().text;
            text.reserve(size);
            for (const QStringView piece : pieces)
                text += piece;
            pieces.clear();
        };
        Marks open;
        int lastTarget = -1;
        for (std::size_t i = 0; i < m_nodes.size(); ++i) {
            if (i < m_marks.size()) {
                open.strong += m_marks[i].strong;
                open.emphasis += m_marks[i].emphasis;
                open.strikethrough += m_marks[i].strikethrough;
            }
            const Node& node = m_nodes[i];
            if (node.length == 0)
                continue;
            const InlineRun spans{{}, open.strong > 0, open.emphasis > 0, node.code, open.strikethrough > 0, node.link, {}};
            if (out.isEmpty() || !sameSpans(out.last(), spans) || node.target != lastTarget) {
                join();
                out.append(spans);
                if (node.target >= 0)
                    out.last().target = m_targets[std::size_t(node.target)];
                lastTarget = node.target;
            }
            // A piece that goes on where the last one ended extends it.
            const QStringView piece = QStringView(m_s).sliced(node.start, node.length);
            if (!pieces.empty() && pieces.back().end() == piece.begin())
                pieces.back() = QStringView(pieces.back().begin(), piece.end());
            else
                pieces.push_back(piece);
        }
        join();
        return out;
    }

    static bool sameSpans(const InlineRun& a, const InlineRun& b)
    {
        return a.strong == b.strong && a.emphasis == b.emphasis && a.code == b.code
               && a.strikethrough == b.strikethrough && a.link == b.link;
    }

    const QString& m_s;
    // The text being gathered: the line's [m_textStart, m_textEnd), none
    // while m_textStart < 0.
    qsizetype m_textStart = -1;
    qsizetype m_textEnd = -1;
    std::vector<Node> m_nodes;
    std::vector<std::size_t> m_delimiters;
    std::vector<Bracket> m_brackets;
    // The targets of the links found, in order; the last linkTail()'s range.
    std::vector<QString> m_targets;
    qsizetype m_targetStart = 0;
    qsizetype m_targetEnd = 0;
    // Brackets at this index of m_brackets and above may still make a link.
    std::size_t m_activeFrom = 0;
    std::vector<Marks> m_marks;
    bool m_runsFound = false;
    qsizetype m_nextClose = -1;
    std::unordered_map<qsizetype, qsizetype> m_lastRun;
    // For titles closed by '"', '\'' and ')': a start from which the title
    // runs to the end of the line.
    qsizetype m_unclosedTitleFrom[3] = {kNever, kNever, kNever};
    static constexpr qsizetype kNever = std::numeric_limits<qsizetype>::max();
};

} // namespace

QList<InlineRun> parseInlineMarkdown(const QString& text) { return Parser(text).run(); }

} // namespace nuvaro::overlays
