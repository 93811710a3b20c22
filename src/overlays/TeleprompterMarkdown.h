#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QString>

class QTextDocument;

namespace nuvaro::overlays {

// A teleprompter script, written in a small line-based Markdown dialect, as
// the styled text the teleprompter shows on its dark panel: headings,
// bulleted, numbered and to-do lists, quotes, dividers, fenced code, and
// inline strong, emphasis, code, strikethrough and links. Every size follows
// one base font size, so the text-size buttons scale the whole script.
//
// Each source line is one paragraph. Between fence lines ("```" or "~~~",
// which show nothing) lines are code, shown literally. Otherwise leading
// spaces (1 each) and tabs (2 each) give the indentation level (two per
// level, at most 6), and the rest is tried as, in order: a heading "# " to
// "###### ", a divider of three or more "-", "*" or "_", a to-do "- [ ] ",
// a bullet "- ", "* ", "+ " or "• ", a numbered item "1. " or "1) " (at most
// four digits), a quote "> ", else a paragraph.
//
// The script's text is only ever inserted as text: no HTML is interpreted
// and nothing is loaded. Main thread only.
namespace TeleprompterMarkdown {

QColor textColor();
QColor mutedColor();
QColor codeColor();
QColor linkColor();
QColor accentColor();

// One displayed paragraph, as worked out from its source line.
struct Block {
    enum class Kind { Code, Blank, Heading, Divider, Todo, Bullet, Numbered, Quote, Paragraph };
    Kind kind = Kind::Paragraph;
    // The visible text before inline formatting.
    QString text;
    // The leading marker (bullet, box, number, quote bar, divider); empty
    // for none.
    QString marker;
    QColor markerColor;
    // Font size in device-independent pixels.
    double size = 0;
    QFont::Weight weight = QFont::Medium;
    QColor color;
    bool italic = false;
    // 0..6.
    int level = 0;
    double spacingBefore = 0;
    // Monospaced, literal, without inline formatting.
    bool mono = false;
    bool centered = false;
};

// The script's paragraphs at base size `fontSize` ("\r\n" counts as "\n";
// an empty script is one blank paragraph).
QList<Block> blocks(const QString& script, double fontSize);

// Replaces `document`'s content with the rendered script. Paragraph layout
// goes into block formats (indent, hanging marker with one tab stop, space
// before, line spacing, alignment), styling into character formats.
void render(QTextDocument& document, const QString& script, double fontSize);

} // namespace TeleprompterMarkdown

} // namespace nuvaro::overlays
