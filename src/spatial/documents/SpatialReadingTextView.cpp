/*
 * Sorts the keys of a read-only text widget: Escape goes to the cancel callback, unmodified
 * printable keys are passed on, and the rest reach QTextEdit.
 */
#include "spatial/documents/SpatialReadingTextView.h"

#include "platform/TextRules.h"

#include <QKeyEvent>

namespace nuvaro::spatial {

SpatialReadingTextView::SpatialReadingTextView(QWidget* parent)
    : QTextEdit(parent)
{
}

void SpatialReadingTextView::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        if (onCancel)
            onCancel();
        event->accept();
        return;
    }
    const Qt::KeyboardModifiers held = event->modifiers();
    if (!(held & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) &&
        platform::text::isPrintable(event->text())) {
        // Qt offers an ignored key event to the parent widget, which is how typing leaves the
        // text.
        event->ignore();
        return;
    }
    QTextEdit::keyPressEvent(event);
}

} // namespace nuvaro::spatial
