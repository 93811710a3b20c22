#pragma once

#include <QJsonValue>
#include <QString>

#include <optional>

// A note's rich text (the service's block-document JSON) as Markdown, for
// the teleprompter.
//
// Input, one JSON value:
// - text holding JSON (an object or an array at the top);
// - an object: its "document" object when it has one, else itself, is the
//   page, whose "children" are the blocks (no "children": nothing);
// - an array of block objects.
// An array that should hold objects (blocks, children, a delta) and holds
// anything else counts as missing as a whole. A block is {"type", "data",
// "children"}; its text is the "delta" of its data, a list of runs
// {"insert": text, "attributes": {bold, italic, strikethrough, code, href}}.
//
// Output: headings, bulleted, numbered and to-do lists, quotes and callouts
// as "> ", code fences with their language, dividers, and tables as rows of
// cells joined with " | ". Inline styles become "**", "*", "~~", "`" and
// links (a run's link target written on its first line only, its later
// lines linked with an empty target); nothing else is escaped. Children are
// indented by two spaces per level, and a list item's later lines line up
// under its text, with at most twelve leading spaces (the teleprompter's
// deepest level) in either case, so that the text stays within a small
// multiple of the note's size. Blocks are separated by at most one empty
// line; the text has no leading or trailing empty line and no final line
// feed. Images, audio, video and file blocks vanish with their children.
//
// Never fails loudly: a shape it cannot use gives nothing, as does a
// document whose text is blank; a value of the wrong type inside a block
// takes its default. Pure and thread-safe; nothing is logged.
namespace nuvaro::capture::NoteMarkdown {

std::optional<QString> markdown(const QJsonValue& document);

} // namespace nuvaro::capture::NoteMarkdown
