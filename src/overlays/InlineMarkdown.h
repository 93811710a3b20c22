#pragma once

#include <QList>
#include <QString>

namespace nuvaro::overlays {

// One run of a line's text with the inline Markdown spans it lies in.
struct InlineRun {
    QString text;
    bool strong = false;
    bool emphasis = false;
    bool code = false;
    bool strikethrough = false;
    bool link = false;
    // A link's target as written (angle brackets and backslash escapes
    // taken off); empty outside links.
    QString target;

    friend bool operator==(const InlineRun&, const InlineRun&) = default;
};

// The inline Markdown of one line, as runs: strong ("**", "__") and
// emphasis ("*", "_") by CommonMark's delimiter rules, code spans (back
// quotes, their content literal), strikethrough ("~~"), links
// "[text](target)" (the text, with the target kept beside it and never
// checked: the caller decides what may open) and backslash escapes of ASCII
// punctuation. Anything else —
// HTML, images, autolinks — stays literal text. Block syntax is not read:
// "12345. x" is just text. Adjacent runs with the same spans are merged;
// runs are never empty. Never fails.
QList<InlineRun> parseInlineMarkdown(const QString& text);

} // namespace nuvaro::overlays
