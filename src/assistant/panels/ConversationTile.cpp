#include "assistant/panels/KovaStyle.h"
#include "assistant/panels/KovaTile.h"
#include "overlays/InlineMarkdown.h"

#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>

#include <cmath>

namespace nuvaro::assistant {

ConversationTile::ConversationTile(std::optional<QString> user) : KovaTile(QStringLiteral("flame.fill"), tr("Kova"))
{
    if (user)
        m_user = label(*user, 12, QFont::Normal, true, 4, false);
    m_reply = new QTextBrowser;
    m_reply->setReadOnly(true);
    m_reply->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
    // Links go to the experience, which decides what may open and where.
    m_reply->setOpenLinks(false);
    m_reply->setOpenExternalLinks(false);
    m_reply->setFocusPolicy(Qt::NoFocus);
    m_reply->setFrameShape(QFrame::NoFrame);
    m_reply->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_reply->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_reply->document()->setDocumentMargin(0);
    m_reply->viewport()->setAutoFillBackground(false);
    m_reply->setStyleSheet(QStringLiteral(
        "QTextBrowser { background: transparent; border: none; }"
        "QScrollBar:vertical { width: 6px; background: transparent; margin: 0; }"
        "QScrollBar::handle:vertical { background: rgba(128, 128, 128, 110); border-radius: 3px; min-height: 24px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }"));
    m_reply->setAccessibleName(tr("Kova's answer"));
    m_reply->setFixedSize(kContentWidth, 20);
    QPointer<ConversationTile> self(this);
    connect(m_reply, &QTextBrowser::anchorClicked, this, [self](const QUrl& url) {
        if (self && self->onLink)
            self->onLink(url);
    });
    add(m_reply);
    render();
}

void ConversationTile::setReply(const QString& reply, bool)
{
    if (!reply.isEmpty()) {
        m_text = reply;
        m_hasText = true;
    }
    render();
}

void ConversationTile::appendReply(const QString& chunk)
{
    if (!m_hasText) {
        m_text.clear();
        m_hasText = true;
    }
    m_text += chunk;
    render();
}

void ConversationTile::setSpoken(const QString& spoken)
{
    if (m_hasText)
        return;
    m_text = spoken;
    render();
}

void ConversationTile::render()
{
    const QString shown = m_text.isEmpty() ? QStringLiteral("\u2026") : m_text;
    QTextDocument* document = m_reply->document();
    markdown(*document, shown);
    document->setTextWidth(kContentWidth);
    const qreal laid = document->documentLayout() ? document->documentLayout()->documentSize().height() : 20;
    const qreal target = std::ceil(laid) + 2;
    const int window = int(std::min(target, kMaxReply));
    const QSize old = m_reply->size();
    m_reply->setFixedSize(kContentWidth, window);
    // The scroll range follows the view's size at once, shown or not, so a
    // long reply is kept at its end now.
    QResizeEvent resized(m_reply->size(), old);
    QCoreApplication::sendEvent(m_reply, &resized);
    if (laid > kMaxReply)
        m_reply->verticalScrollBar()->setValue(m_reply->verticalScrollBar()->maximum());
}

void ConversationTile::markdown(QTextDocument& document, const QString& text)
{
    document.clear();
    const QFont base = kovaFont(14);
    document.setDefaultFont(base);
    QTextBlockFormat paragraph;
    paragraph.setLineHeight(2, QTextBlockFormat::LineDistanceHeight);
    paragraph.setBottomMargin(4);
    QTextCursor cursor(&document);
    cursor.setBlockFormat(paragraph);
    const QColor ink = labelColor(LabelRole::Primary);
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i > 0)
            cursor.insertBlock(paragraph);
        for (const overlays::InlineRun& run : overlays::parseInlineMarkdown(lines[i])) {
            QTextCharFormat format;
            QFont font = run.code ? kovaMonospaceFont(13) : kovaFont(14, run.strong ? QFont::DemiBold : QFont::Normal);
            if (run.emphasis && !run.code)
                font.setItalic(true);
            format.setFont(font);
            format.setForeground(ink);
            if (run.link && !run.target.isEmpty()) {
                format.setAnchor(true);
                format.setAnchorHref(run.target);
                format.setForeground(accent());
                format.setFontUnderline(true);
            }
            cursor.insertText(run.text, format);
        }
    }
}

} // namespace nuvaro::assistant
