/*
 * Builds cards from hand-filled items and checks the geometry, text, callbacks and accessible
 * names that come out, with most expected numbers worked out beside the check. An item goes into
 * the card's constructor together with a height limit, the card lays itself out at once, and the
 * tests then read its child widgets. Callbacks are set on the finished card before a button or
 * link is pressed, and their results are read straight after the press. Timed behaviour runs on
 * the fixture's own scheduler, so a toast ages when a test advances the time. The last test draws
 * sample cards to pictures.
 */
#include "spatial/items/SpatialCardView.h"

#include "platform/LocaleFormat.h"
#include "platform/ManualScheduler.h"
#include "spatial/items/SpatialAvatarView.h"
#include "support/FakeService.h"

#include "SpatialKitSupport.h"

#include <QAccessible>
#include <QBuffer>
#include <QLocale>
#include <QPainter>
#include <QTest>
#include <gtest/gtest.h>

using namespace nuvaro::spatial;
using namespace std::chrono_literals;
using nuvaro::platform::ManualScheduler;
using nuvaro::platform::RichText;
using nuvaro::platform::Scheduler;
using nuvaro::test::renderSpatial;
using nuvaro::test::sendMouse;

namespace {

const QUrl kInApp(QStringLiteral("https://app.example.test/personal/invoices/7"));
// Never fetched: the avatar keeps its initials.
const QUrl kNoPicture(QStringLiteral("file:///nowhere.png"));

// The id is the same for each item, so two items made here differ in kind and title alone until a
// test fills in more.
SpatialItem make(SpatialKind kind, const QString& title = QStringLiteral("Ana Lima"))
{
    return SpatialItem(QStringLiteral("card-1"), kind, title);
}

// Finds parts by object name, below the document view, so titles and buttons outside the scrolled
// column are not found this way. A card without a document gives an empty list rather than a
// failure. Tests with several hits rely on findChildren returning them in the order of the
// content.
template <typename View>
QList<View*> parts(const SpatialCardView& card, const char* role)
{
    QList<View*> found;
    if (card.documentView())
        for (View* view : card.documentView()->findChildren<View*>(QLatin1String(role)))
            found << view;
    return found;
}

// The card keeps 32 points free on both sides: 560 - 64 = 496 for a narrow kind, 680 - 64 = 616
// for a wide one.
qreal inner(SpatialKind kind) { return SpatialCardView::width(kind) - 64; }

class SpatialCardTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Message headers are written in en_US whatever the machine says.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        // Needed besides the QLocale default, because the chat test builds an expected date
        // through LocaleFormat and also compares it with literal English text.
        nuvaro::platform::LocaleFormat::pinLocale(QStringLiteral("en_US"));
    }
    // Runs before the test body, so the scheduler is in place before the first card is built.
    SpatialCardTest() { Scheduler::setCurrent(&scheduler); }
    // The body of the destructor runs before the members are destroyed, so the current scheduler
    // is cleared while the object it points to is still alive. Cards are locals of the test body
    // and are gone by then.
    ~SpatialCardTest() override { Scheduler::setCurrent(nullptr); }
    ManualScheduler scheduler;
};

} // namespace

TEST_F(SpatialCardTest, WidthByKindAndTitlesCutByCharacters)
{
    // The loop below goes through the whole list of kinds, so a kind that is added later is
    // expected to be 560 wide until it is named here.
    const QList<SpatialKind> wide = {SpatialKind::messages, SpatialKind::emailDraft, SpatialKind::messageDraft,
                                     SpatialKind::confirmation, SpatialKind::answer};
    for (SpatialKind kind : allSpatialKinds()) {
        EXPECT_EQ(SpatialCardView::width(kind), wide.contains(kind) ? 680 : 560) << rawValue(kind).toStdString();
        // The second argument limits the height. The width comes from the kind alone.
        SpatialCardView card(make(kind), 800);
        EXPECT_EQ(card.width(), SpatialCardView::width(kind));
    }

    // An emoji with its skin tone and a letter with a combining accent count
    // as one character each.
    const QString emoji = QStringLiteral("\U0001F44D\U0001F3FD");
    const QString accented = QStringLiteral("e\u0301");
    struct Case {
        const char* name;
        QString title;
        QString subtitle;
        QString shownTitle;
        QString shownSubtitle;
    };
    // Counting QChars would cut in the wrong place. The emoji is four UTF-16 units, so this title
    // is 162 units but 159 characters; the accented letter is two units, so the subtitle below is
    // 240 units but 239 characters.
    const QString t159 = QString(158, u'a') + emoji;
    const QString s239 = QString(238, u'b') + accented;
    // The limits are 160 characters for the title and 240 for the subtitle, and the ellipsis
    // counts toward them. 159 + 1 = 160 stays whole, while 159 + 2 = 161 is cut to 159 characters
    // and the ellipsis. The subtitle does the same with 240 and 241.
    const Case cases[] = {
        {"at the limits", t159 + u'z', s239 + u'y', t159 + u'z', s239 + u'y'},
        {"one over", t159 + accented + u'z', s239 + emoji + u'y', t159 + QStringLiteral("…"),
         s239 + QStringLiteral("…")},
    };
    for (const Case& c : cases) {
        SpatialItem item = make(SpatialKind::note, c.title);
        item.subtitle = c.subtitle;
        SpatialCardView card(item, 2000);
        EXPECT_EQ(card.titleLabel()->text().plainText(), c.shownTitle) << c.name;
        EXPECT_EQ(card.subtitleLabel()->text().plainText(), c.shownSubtitle) << c.name;
    }
}

TEST_F(SpatialCardTest, LayoutModesPlaceAvatarAndTitle)
{
    struct Case {
        const char* name;
        SpatialKind kind;
        std::optional<QUrl> avatar;
        // Empty means that no avatar view may exist. A contact gets one even without a picture
        // address, so this can't be derived from the field above.
        std::optional<QRect> avatarFrame; // the avatar's own circle
        QPoint titleOrigin;
        int titleWidth;
        Qt::Alignment alignment;
    };
    // Hero: (560 - 140) / 2 = 210 centres the circle, and the title starts 20 points under it at
    // 70 + 140 + 20 = 230 over the full 496. Side: the title starts at 32 + 64 + 18 = 114 and has
    // 560 - 32 - 114 = 414 left. Without an avatar it takes the whole inner width at the top.
    const Case cases[] = {
        {"hero", SpatialKind::contact, kNoPicture, QRect(210, 70, 140, 140), {32, 230}, 496, Qt::AlignHCenter},
        {"contact without photo", SpatialKind::contact, std::nullopt, QRect(32, 70, 64, 64), {114, 70}, 414,
         Qt::AlignLeft},
        {"side, not a contact", SpatialKind::task, kNoPicture, QRect(32, 70, 64, 64), {114, 70}, 414, Qt::AlignLeft},
        {"plain", SpatialKind::invoice, std::nullopt, std::nullopt, {32, 70}, 496, Qt::AlignLeft},
    };
    for (const Case& c : cases) {
        SpatialItem item = make(c.kind);
        item.avatarURL = c.avatar;
        SpatialCardView card(item, 800);
        ASSERT_EQ(card.avatar() != nullptr, c.avatarFrame.has_value()) << c.name;
        // The hero view is larger than the circle inside it, so the circle's corner is mapped to
        // the content view before it is compared. The small avatar is itself the circle and its
        // geometry can be used directly.
        if (auto* hero = qobject_cast<SpatialHeroAvatarView*>(card.avatar())) {
            EXPECT_EQ(QRect(hero->avatar()->mapTo(card.contentView(), QPoint()), hero->avatar()->size()),
                      *c.avatarFrame)
                << c.name;
        } else if (card.avatar()) {
            // The 64-point avatar sits beside the title block, centred on it.
            const int block = std::max(card.titleLabel()->height(), 64);
            // A title taller than 64 points pushes the avatar down: at 90 points the top becomes
            // 70 + (90 - 64) / 2 = 83. With a shorter title the block is 64 and the avatar stays
            // at 70.
            QRect expected = *c.avatarFrame;
            expected.moveTop(70 + (block - 64) / 2);
            EXPECT_EQ(card.avatar()->geometry(), expected) << c.name;
        }
        const QRect title = card.titleLabel()->geometry();
        EXPECT_EQ(title.left(), c.titleOrigin.x()) << c.name;
        EXPECT_EQ(title.width(), c.titleWidth) << c.name;
        // Beside a 64-point avatar the title block is centred on it.
        const bool side = card.avatar() && !qobject_cast<SpatialHeroAvatarView*>(card.avatar());
        const int block = side ? std::max(title.height(), 64) : title.height();
        // Divides by 2.0 to keep the half point until rounding: a 41-point title beside the avatar
        // starts at 70 + 11.5 = 81.5, rounded to 82. Without a side avatar the block equals the
        // title and the offset is zero.
        EXPECT_EQ(title.top(), qRound(c.titleOrigin.y() + (block - title.height()) / 2.0)) << c.name;
        EXPECT_EQ(card.titleLabel()->text().alignment, c.alignment) << c.name;
        // These items carry no actions, so there is nothing for a title link to open.
        EXPECT_EQ(card.titleLink(), nullptr) << c.name;
    }
}

TEST_F(SpatialCardTest, TitleLinkCoversTheTitleTextAndOpensTheItem)
{
    for (const bool hero : {false, true}) {
        SpatialItem item = make(hero ? SpatialKind::contact : SpatialKind::invoice, QStringLiteral("Invoice 7"));
        if (hero)
            item.avatarURL = kNoPicture;
        // The order matters: the link has to skip the copy action and take the first in-app
        // address, not the second one.
        item.actions = {action::Copy{QStringLiteral("7")}, action::OpenInApp{kInApp},
                        action::OpenInApp{QUrl(QStringLiteral("https://app.example.test/other"))}};
        SpatialCardView card(item, 800);
        std::vector<SpatialAction> reported;
        card.onAction = [&](SpatialCardView* from, const SpatialAction& action) {
            EXPECT_EQ(from, &card);
            reported.push_back(action);
        };

        const RichText& title = card.titleLabel()->text();
        // The title becomes two runs, the text and an arrow. The arrow hangs on a no-break space,
        // so it can't wrap to a line of its own.
        ASSERT_EQ(title.runs.size(), 2);
        EXPECT_EQ(title.runs[1].text, QStringLiteral("\u00A0\u2197"));
        ASSERT_NE(card.titleLink(), nullptr);
        const QRect label = card.titleLabel()->geometry();
        // The link covers the drawn text and not the whole label, so empty space beside a short
        // title isn't clickable. The width is held to the label and cut to whole points. In a hero
        // of 496 points, a text of 150 puts the link (496 - 150) / 2 = 173 points in from the
        // label's left edge.
        const int textWidth = int(std::min<qreal>(title.width(label.width()), label.width()));
        const QRect link = card.titleLink()->geometry();
        EXPECT_EQ(link.width(), textWidth);
        EXPECT_EQ(link.top(), label.top());
        EXPECT_EQ(link.height(), label.height());
        EXPECT_EQ(link.left(), label.left() + (hero ? (label.width() - textWidth) / 2 : 0)) << hero;

        // The spoken name uses the plain title, without the arrow that was added for display.
        EXPECT_EQ(card.titleLink()->accessibleName(), QStringLiteral("Open Invoice 7 in Nuvaro"));
        EXPECT_TRUE(card.titleLink()->accessibilityPress());
        ASSERT_EQ(reported.size(), 1u);
        EXPECT_EQ(reported[0], SpatialAction(action::OpenInApp{kInApp}));
    }
}

TEST_F(SpatialCardTest, ColumnHeights)
{
    const qreal w = inner(SpatialKind::note);
    // Measures text at the inner width of a note, 496 points, with the same helper types the
    // labels use, so the expected heights follow the installed fonts.
    const auto heightOf = [&](const QString& text, qreal size, qreal lineHeight = 1) {
        return SpatialUI::attributed(text, SpatialUI::font(size, QFont::Normal), Qt::white, lineHeight).height(w);
    };

    SpatialItem field = make(SpatialKind::note);
    field.fields = {{QStringLiteral("Due"), QStringLiteral("Friday"), std::nullopt}};
    SpatialCardView one(field, 800);
    ASSERT_NE(one.documentView(), nullptr);
    const qreal labelHeight =
        SpatialUI::attributed(QStringLiteral("Due"), SpatialUI::font(14, QFont::Medium), Qt::white).height(w);
    // A field is its label, a gap of 2 points and its value. With a single field there is no
    // further spacing, so the sum is the whole document.
    EXPECT_EQ(one.documentView()->height(), labelHeight + 2 + heightOf(QStringLiteral("Friday"), 21));

    SpatialItem loading = SpatialItem::loading(QStringLiteral("ana's invoices"));
    // Set on purpose: a loading card must leave its body out and show the skeleton alone, which
    // makes the document exactly 86 points high.
    loading.body = QStringLiteral("not shown");
    SpatialCardView skeleton(loading, 800);
    ASSERT_EQ(parts<QWidget>(skeleton, "skeleton").size(), 1);
    EXPECT_EQ(parts<QWidget>(skeleton, "skeleton")[0]->height(), 86);
    EXPECT_TRUE(parts<QWidget>(skeleton, "body").isEmpty());
    EXPECT_EQ(skeleton.documentView()->height(), 86);

    SpatialItem draft = make(SpatialKind::emailDraft);
    draft.body = QStringLiteral("Hi Ana,\nthe invoice is attached.");
    // An editable body goes into the editor in place of the body label, so the text must not
    // appear a second time.
    draft.editable = true;
    SpatialCardView editable(draft, 800);
    ASSERT_NE(editable.editor(), nullptr);
    EXPECT_EQ(editable.editor()->toPlainText(), *draft.body);
    EXPECT_EQ(editable.editor()->height(), 140);
    EXPECT_EQ(editable.editor()->accessibleName(), QStringLiteral("Email draft"));
    EXPECT_TRUE(parts<QWidget>(editable, "body").isEmpty());
    // The optional still holds a value here, a null string, which is different from having no
    // body. The editor must exist and keep its smallest height of 140.
    draft.body = QString();
    EXPECT_EQ(SpatialCardView(draft, 800).editor()->height(), 140);
    // Forty line breaks make 41 lines, far more than the editor's greatest height of 420. The card
    // gets 2000 points so that the editor's own limit is what stops it, not the card's.
    draft.body = QString(40, u'\n') + QStringLiteral("end");
    EXPECT_EQ(SpatialCardView(draft, 2000).editor()->height(), 420);

    // Same text in both kinds, so the font size is the one thing that depends on the kind: 24 for
    // a confirmation, 22 for a note.
    for (const SpatialKind kind : {SpatialKind::confirmation, SpatialKind::note}) {
        SpatialItem item = make(kind);
        item.body = QStringLiteral("Send the invoice to Ana?");
        SpatialCardView card(item, 800);
        const auto bodies = parts<SpatialLabel>(card, "body");
        ASSERT_EQ(bodies.size(), 1);
        EXPECT_EQ(bodies[0]->text().runs[0].font.pixelSize(), kind == SpatialKind::confirmation ? 24 : 22);
        EXPECT_EQ(bodies[0]->text().lineHeightMultiple, 1.3);
    }

    SpatialCardView empty(make(SpatialKind::note), 800);
    // With neither body, fields nor messages the card builds no scroll view, so callers have to
    // check for null.
    EXPECT_EQ(empty.bodyScroll(), nullptr);
}

TEST_F(SpatialCardTest, ChatBubblesAndTheirHeaders)
{
    const QDate today = QDate::currentDate();
    // Dated today, so the header shows the time alone. The other date below lies on another day
    // and makes the header add month and day.
    const QDateTime morning(today, QTime(9, 5));
    const QDateTime earlier(QDate(2024, 3, 3), QTime(14, 30));
    SpatialItem chat = make(SpatialKind::messages);
    // The four messages cover the header's forms: name with time, name with date and time, name
    // alone, and time alone. An empty name must drop the separator as well. The second text is 300
    // times "word ", long enough to wrap.
    chat.messages = {
        {QStringLiteral("Elena"), QStringLiteral("Hi"), morning, false},
        {QStringLiteral("Elena"), QString(300, u'x').replace(u'x', QStringLiteral("word ")), earlier, false},
        {QStringLiteral("Me"), QStringLiteral("On my way"), std::nullopt, true},
        {QString(), QStringLiteral("ok"), morning, true},
    };
    SpatialCardView card(chat, 4000);
    const qreal w = inner(SpatialKind::messages);
    const auto dayFormat = nuvaro::platform::LocaleFormat::DateFormatter::fromSkeleton(QStringLiteral("MMMdjjmm"));
    ASSERT_TRUE(dayFormat);

    QStringList headers;
    QList<Qt::Alignment> alignments;
    for (const SpatialLabel* label : parts<SpatialLabel>(card, "messageHeader")) {
        // Some locale data puts a narrow no-break space before AM and PM and some a plain one.
        // Turning it into a plain space on both sides makes the comparison independent of that
        // data.
        headers << label->text().plainText().replace(QChar(0x202F), u' ');
        alignments << label->text().alignment;
    }
    EXPECT_EQ(headers, (QStringList{QStringLiteral("Elena · 9:05 AM"),
                                    QStringLiteral("Elena · ") + dayFormat->format(earlier)->replace(QChar(0x202F), u' '),
                                    QStringLiteral("Me"), QStringLiteral("9:05 AM")}));
    // The check above takes its date from the same formatter family, so this one ties the result
    // to literal text.
    EXPECT_TRUE(headers[1].startsWith(QStringLiteral("Elena · Mar 3, "))) << headers[1].toStdString();
    EXPECT_EQ(alignments, (QList<Qt::Alignment>{Qt::AlignLeft, Qt::AlignLeft, Qt::AlignRight, Qt::AlignRight}));

    const auto bubbles = parts<QWidget>(card, "bubble");
    ASSERT_EQ(bubbles.size(), 4);
    const RichText hi = SpatialUI::attributed(QStringLiteral("Hi"), SpatialUI::font(19, QFont::Normal),
                                              SpatialUI::primary(), 1.12);
    // With w = 616 the text is measured within 0.78 * 616 - 32 = 448.48 points and then given 6
    // points of slack. The bubble adds 28 across and 20 down, so a text 18 points wide gives 18 +
    // 6 + 28 = 52.
    const qreal hiWidth = hi.width(0.78 * w - 32) + 6;
    EXPECT_EQ(bubbles[0]->geometry(), QRectF(0, bubbles[0]->y(), hiWidth + 28, hi.height(hiWidth) + 20).toRect());
    // A long message is held to 0.78 w − 28 of text and wraps.
    const RichText longText = SpatialUI::attributed(chat.messages[1].text, SpatialUI::font(19, QFont::Normal),
                                                    SpatialUI::primary(), 1.12);
    // The slack may not push a full line over the limit: 448.48 + 6 = 454.48 is held to 452.48,
    // and adding 28 gives 480.48, a bubble 480 points wide.
    const qreal longWidth = std::min(longText.width(0.78 * w - 32) + 6, 0.78 * w - 28);
    EXPECT_EQ(bubbles[1]->width(), qRound(longWidth + 28));
    EXPECT_LE(bubbles[1]->width(), qRound(0.78 * w));
    EXPECT_GT(bubbles[1]->height(), 100);
    // The user's own bubbles sit flush right.
    EXPECT_EQ(bubbles[2]->geometry().right() + 1, int(w));
    EXPECT_EQ(bubbles[0]->x(), 0);
}

TEST_F(SpatialCardTest, MessagesOpenScrolledToTheNewest)
{
    SpatialItem chat = make(SpatialKind::messages);
    for (int i = 0; i < 3; ++i)
        chat.messages.append({QStringLiteral("Elena"), QStringLiteral("Line %1").arg(i), std::nullopt, false});

    // Three short messages fit, so the scroll view is as tall as its document and has nothing to
    // scroll.
    SpatialCardView fits(chat, 900);
    ASSERT_NE(fits.bodyScroll(), nullptr);
    EXPECT_EQ(fits.bodyScroll()->height(), fits.documentView()->height());
    EXPECT_EQ(fits.bodyScroll()->verticalScrollBar()->value(), 0);
    // The card is not shown, so isVisible would be false in either case. isVisibleTo tells whether
    // the scroller would appear if the card did, which makes this check and the one on the
    // overflowing card meaningful.
    EXPECT_FALSE(fits.bodyScroller()->isVisibleTo(&fits));

    for (int i = 3; i < 30; ++i)
        chat.messages.append({QStringLiteral("Elena"), QStringLiteral("Line %1").arg(i), std::nullopt, false});
    // Thirty messages reach the limit, so the card is exactly 600 high and the column takes up the
    // rest by scrolling.
    SpatialCardView overflows(chat, 600);
    EXPECT_EQ(overflows.height(), 600);
    const QScrollBar* bar = overflows.bodyScroll()->verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
    // The end of the range is the hidden part of the document: 1800 points of messages in a view
    // of 400 would give 1400. Starting there shows the newest message.
    EXPECT_EQ(bar->value(), overflows.documentView()->height() - overflows.bodyScroll()->height());
    EXPECT_TRUE(overflows.bodyScroller()->isVisibleTo(&overflows));

    // Below 260 the card is laid out as for 260; the column keeps 60 points.
    SpatialCardView low(chat, 200);
    // Compares with a real card built for 260 instead of a fixed number, since the resulting
    // height depends on the content.
    EXPECT_EQ(low.height(), SpatialCardView(chat, 260).height());
    EXPECT_GE(low.bodyScroll()->height(), 60);
}

TEST_F(SpatialCardTest, ConfirmationButtonsAndTheSendingState)
{
    struct Case {
        const char* name;
        // The kind of pending action picks the wording and symbols of both buttons, so the two
        // cases differ in nothing else that is passed in.
        SpatialAction pending;
        QString cancel, send, sendSymbol, sending;
    };
    const Case cases[] = {
        {"assistant confirmation", action::KovaConfirm{QStringLiteral("k1"), true}, QStringLiteral("Deny"),
         QStringLiteral("Approve"), QStringLiteral("checkmark"), QStringLiteral("Approving…")},
        {"outgoing action", action::SendEmail{QStringLiteral("ana@example.test"), QStringLiteral("Hi"), {}},
         QStringLiteral("Cancel"), QStringLiteral("Send"), QStringLiteral("paperplane.fill"),
         QStringLiteral("Sending…")},
    };
    for (const Case& c : cases) {
        SpatialItem item = SpatialItem::confirmation(c.pending);
        // A confirmation has just its own two buttons. This action must not turn into a third one,
        // which the count below checks.
        item.actions = {action::Copy{QStringLiteral("ignored")}};
        SpatialCardView card(item, 800);
        int confirms = 0, cancels = 0;
        card.onConfirm = [&](SpatialCardView*) { ++confirms; };
        card.onCancel = [&](SpatialCardView*) { ++cancels; };

        ASSERT_EQ(card.buttons().size(), 2) << c.name;
        SpatialPillButton* cancel = card.cancelButton();
        SpatialPillButton* send = card.sendButton();
        // The order in the list is the order on screen, cancel on the left.
        EXPECT_EQ(card.buttons(), (QList<SpatialPillButton*>{cancel, send}));
        EXPECT_EQ(cancel->title(), c.cancel) << c.name;
        EXPECT_EQ(cancel->symbolView()->name(), QStringLiteral("xmark"));
        EXPECT_EQ(send->title(), c.send) << c.name;
        EXPECT_EQ(send->symbolView()->name(), c.sendSymbol) << c.name;
        // Right-aligned on one row, 32 points above the bottom edge.
        EXPECT_EQ(send->geometry().right() + 1, card.width() - 32) << c.name;
        // QRect::right() is the last point inside, one less than the edge, hence the extra 1. A
        // send button at x = 538 next to a cancel button whose right() is 525 leaves 538 - 525 - 1
        // = 12.
        EXPECT_EQ(send->x() - cancel->geometry().right() - 1, 12);
        // The buttons are 44 points high and stand on the 32-point margin.
        EXPECT_EQ(send->y(), card.height() - 32 - 44);
        EXPECT_EQ(cancel->y(), send->y());
        EXPECT_FALSE(card.isPulsing());

        card.setSending(true);
        EXPECT_TRUE(card.isSending());
        EXPECT_EQ(send->title(), c.sending) << c.name;
        EXPECT_EQ(send->buttonAlpha(), 0.45);
        EXPECT_EQ(cancel->buttonAlpha(), 0.45);
        EXPECT_TRUE(card.isPulsing());
        // Clicks and accessibility presses take different ways into a button, so both are tried.
        // Either one getting through while sending would repeat the action or cancel it halfway.
        for (SpatialPillButton* button : {cancel, send}) {
            sendMouse(button, QEvent::MouseButtonPress, {20, 20});
            sendMouse(button, QEvent::MouseButtonRelease, {20, 20});
            EXPECT_FALSE(button->accessibilityPress());
        }
        EXPECT_EQ(confirms + cancels, 0) << c.name;

        // Leaving the sending state must bring back title, opacity and presses, so that a failed
        // send can be tried again on the same card.
        card.setSending(false);
        EXPECT_EQ(send->title(), c.send) << c.name;
        EXPECT_EQ(send->buttonAlpha(), 1.0);
        EXPECT_FALSE(card.isPulsing());
        // One button is clicked and the other pressed through accessibility. Counts of exactly one
        // also show that the presses made while sending were dropped and not kept for later.
        sendMouse(send, QEvent::MouseButtonPress, {20, 20});
        sendMouse(send, QEvent::MouseButtonRelease, {20, 20});
        EXPECT_TRUE(cancel->accessibilityPress());
        EXPECT_EQ(confirms, 1) << c.name;
        EXPECT_EQ(cancels, 1) << c.name;
    }
}

TEST_F(SpatialCardTest, ActionButtonsWrapAndCarryTheEditedText)
{
    SpatialItem item = make(SpatialKind::note);
    item.actions = {action::OpenInApp{kInApp}, action::Draft{SpatialKind::messageDraft, QStringLiteral("thanks")},
                    action::SendMessage{std::nullopt, QStringLiteral("Ana"), QStringLiteral("Hi")},
                    action::OpenExternal{QUrl(QStringLiteral("tel:+351"))}};
    SpatialCardView card(item, 800);
    const QList<SpatialPillButton*>& buttons = card.buttons();
    ASSERT_EQ(buttons.size(), 4);
    EXPECT_EQ(buttons[2]->title(), QStringLiteral("Send message"));
    // Left-aligned rows of at most the inner width, 56 points apart.
    const qreal I = inner(SpatialKind::note);
    // Walks the buttons as the layout places them. With widths of 200, 180 and 150 the first two
    // take 200 + 12 + 180 = 392; the third would make 554, more than 496, so it starts a new row
    // 56 points lower, which is a 44-point button and a gap of 12.
    int rowTop = buttons[0]->y();
    qreal rowWidth = 0;
    int rows = 1;
    for (const SpatialPillButton* button : buttons) {
        if (button->y() != rowTop) {
            EXPECT_EQ(button->y(), rowTop + 56);
            // A break is right only if the button would not have fitted. Without this check a
            // layout with one button per row would pass too.
            EXPECT_GT(rowWidth + 12 + button->width(), I);
            rowTop = button->y();
            rowWidth = 0;
            ++rows;
        }
        if (rowWidth == 0) {
            EXPECT_EQ(button->x(), 32);
        }
        // The gap counts between buttons, not before the first one in a row.
        rowWidth += (rowWidth > 0 ? 12 : 0) + button->width();
        EXPECT_LE(rowWidth, I);
    }
    EXPECT_GE(rows, 2);
    // The last row stands on the bottom margin, so extra rows make the block grow upward from
    // there.
    EXPECT_EQ(rowTop, card.height() - 32 - 44);

    // No editor: the action as it is, and the item untouched.
    std::vector<SpatialAction> reported;
    card.onAction = [&](SpatialCardView*, const SpatialAction& action) { reported.push_back(action); };
    EXPECT_TRUE(buttons[2]->accessibilityPress());
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0], item.actions[2]);
    // Reporting an action must not write anything back into the item.
    EXPECT_EQ(card.item, item);

    // With an editor, its text goes into the body of each text action.
    SpatialItem draft = make(SpatialKind::emailDraft);
    draft.editable = true;
    draft.body = QStringLiteral("Hi");
    // The bodies start out empty in one action and as the old text in others, so the result shows
    // that the editor's text replaces whatever was there.
    draft.actions = {action::SendEmail{QStringLiteral("ana@example.test"), QStringLiteral("Invoice"), {}},
                     action::Copy{QStringLiteral("Hi")},
                     action::SendMessage{QStringLiteral("c9"), QStringLiteral("Ana"), QStringLiteral("Hi")},
                     action::OpenInApp{kInApp}};
    SpatialCardView edited(draft, 800);
    int edits = 0;
    edited.onEdit = [&](SpatialCardView* from) {
        EXPECT_EQ(from, &edited);
        ++edits;
    };
    // Moves to the end first, so that the insertion appends and the text becomes "Hi there".
    edited.editor()->moveCursor(QTextCursor::End);
    edited.editor()->insertPlainText(QStringLiteral(" there"));
    // One insertion may be reported as more than one change, so the exact number is left open.
    EXPECT_GE(edits, 1);
    // The vector is shared with the first card and still holds its action.
    reported.clear();
    edited.onAction = [&](SpatialCardView*, const SpatialAction& action) { reported.push_back(action); };
    for (SpatialPillButton* button : edited.buttons())
        button->accessibilityPress();
    const QString text = QStringLiteral("Hi there");
    // The action that opens an address carries no text and comes back unchanged, and the order
    // follows the buttons.
    EXPECT_EQ(reported, (std::vector<SpatialAction>{
                            action::SendEmail{QStringLiteral("ana@example.test"), QStringLiteral("Invoice"), text},
                            action::Copy{text}, action::SendMessage{QStringLiteral("c9"), QStringLiteral("Ana"), text},
                            action::OpenInApp{kInApp}}));
    // The edit is also kept in the card's own item, so it can be read without pressing a button.
    EXPECT_EQ(edited.item.body, text);
}

TEST_F(SpatialCardTest, FieldLinksReportTheirUrl)
{
    SpatialItem item = make(SpatialKind::contact);
    const QUrl mail(QStringLiteral("mailto:ana@example.test"));
    // The address decides: the first field becomes a link and the second stays a plain label, each
    // found under its own name.
    item.fields = {{QStringLiteral("Email"), QStringLiteral("ana@example.test"), mail},
                   {QStringLiteral("City"), QStringLiteral("Porto"), std::nullopt}};
    SpatialCardView card(item, 800);
    std::vector<QUrl> links;
    card.onLink = [&](SpatialCardView* from, const QUrl& url) {
        EXPECT_EQ(from, &card);
        links.push_back(url);
    };
    const auto linked = parts<SpatialLinkView>(card, "fieldLink");
    ASSERT_EQ(linked.size(), 1);
    // The accent 35 % toward white.
    const QColor a = SpatialColors::brandOrange();
    const QColor shown = linked[0]->findChild<SpatialLabel*>()->text().runs[0].color;
    EXPECT_NEAR(shown.redF(), 1.0, 1e-3);
    // Mixing toward white adds 35 % of what is missing: a channel at 0.5 becomes 0.5 + 0.5 * 0.35
    // = 0.675. The tolerance covers the rounding of stored colour channels.
    EXPECT_NEAR(shown.greenF(), a.greenF() + (1 - a.greenF()) * 0.35, 1e-3);
    EXPECT_NEAR(shown.blueF(), a.blueF() + (1 - a.blueF()) * 0.35, 1e-3);
    sendMouse(linked[0], QEvent::MouseButtonPress, {4, 4});
    sendMouse(linked[0], QEvent::MouseButtonRelease, {4, 4});
    EXPECT_EQ(links, std::vector<QUrl>{mail});
    const auto plain = parts<SpatialLabel>(card, "fieldValue");
    ASSERT_EQ(plain.size(), 1);
    EXPECT_EQ(plain[0]->text().runs[0].color, SpatialUI::primary());
}

TEST_F(SpatialCardTest, ToastsReplaceEachOtherAndLeave)
{
    SpatialCardView card(make(SpatialKind::note), 800);
    card.showToast(QStringLiteral("Copied"));
    // A guarded pointer, because the card may delete a toast by itself. It turns null then, where
    // a plain pointer would dangle.
    QPointer<QWidget> first = card.toast();
    ASSERT_TRUE(first);
    scheduler.advance(500ms);
    card.showToast(QStringLiteral("Sent"));
    QPointer<QWidget> second = card.toast();
    ASSERT_NE(second, first);
    // Holds whether the first toast was deleted or merely hidden.
    EXPECT_FALSE(first && first->isVisibleTo(&card));
    EXPECT_EQ(second->y(), 12);
    EXPECT_EQ(second->height(), 30);
    // Centred to the nearest point: a toast 91 wide on a card of 560 starts at 234.5, rounded to
    // 235.
    EXPECT_EQ(second->x(), int(std::round((card.width() - second->width()) / 2.0)));
    EXPECT_EQ(second->parentWidget(), &card);

    // By now 2050 ms have passed since the first toast and 1550 ms since the second. If the first
    // toast's timing were still running, it could have removed the second one early. The next
    // step, to 1650 ms, is past the end of a toast's life.
    scheduler.advance(1550ms);
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->isVisibleTo(&card));
    scheduler.advance(100ms);
    EXPECT_EQ(card.toast(), nullptr);
    EXPECT_FALSE(second && second->isVisibleTo(&card));
}

TEST_F(SpatialCardTest, CountdownRingAndAccessibleGroup)
{
    SpatialCardView card(SpatialItem::confirmation(action::KovaConfirm{QStringLiteral("k"), true}), 800);
    // No time left means no ring is made, neither for zero nor for a negative value.
    card.showCountdown(0);
    card.showCountdown(-1);
    EXPECT_EQ(card.countdownRing(), nullptr);
    card.showCountdown(7.5);
    ASSERT_NE(card.countdownRing(), nullptr);
    // The ring is 26 points wide and ends on the 32-point margin: 680 - 32 - 26 = 622.
    EXPECT_EQ(card.countdownRing()->geometry(), QRect(680 - 58, 29, 26, 26));
    // A full ring stands for 10, so 7.5 gives 0.75, and the later call with 5 gives 0.5.
    EXPECT_NEAR(card.countdownRing()->strokeEnd(), 0.75, 1e-6);
    // Kept to show that a second call updates the ring in place instead of making a new one.
    SpatialCountdownRing* ring = card.countdownRing();
    card.showCountdown(5);
    EXPECT_EQ(card.countdownRing(), ring);
    EXPECT_NEAR(ring->strokeEnd(), 0.5, 1e-6);
    card.hideCountdown();
    EXPECT_EQ(card.countdownRing(), nullptr);

    QAccessibleInterface* group = QAccessible::queryAccessibleInterface(&card);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->role(), QAccessible::Grouping);
    EXPECT_EQ(group->text(QAccessible::Name), QStringLiteral("Confirm: Approve?"));

    // A stored shadow for the stage, and a title strip in its y-up space.
    EXPECT_EQ(card.shadow(), SpatialCardView::Shadow{});
    QWidget stage;
    stage.resize(1600, 1000);
    card.setParent(&stage);
    // Comes after setParent, because taking a new parent moves a widget to (0, 0).
    card.move(100, 200);
    // The card's top is 200 below the top of a stage 1000 high. The strip covers the upper 110
    // points, so measured from the bottom its lower edge is at 1000 - 200 - 110 = 690.
    EXPECT_EQ(card.titleStrip(), QRectF(100, 1000 - 200 - 110, 680, 110));
    // The stage was declared after the card and is destroyed first. As its child, the card would
    // be deleted there and then destroyed a second time as a local.
    card.setParent(nullptr);
}

TEST_F(SpatialCardTest, RenderThePngs)
{
    nuvaro::test::FakeService fake;
    ASSERT_TRUE(fake.isRunning());
    QImage portrait(96, 128, QImage::Format_RGB32);
    portrait.fill(QColor(40, 120, 200));
    // The painter is a temporary and ends with this statement, so the image is finished before it
    // is saved.
    QPainter(&portrait).fillRect(QRect(24, 16, 48, 48), QColor(240, 200, 170));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    portrait.save(&buffer, "PNG");
    // The bytes are captured by value, so the handler does not depend on the local array.
    fake.on("GET", QStringLiteral("/pictures/(.*)"), [png](const nuvaro::test::FakeRequest&) {
        return nuvaro::test::FakeReply{200, png, "image/png", {}};
    });
    const QUrl photo = fake.baseUrl().resolved(QUrl(QStringLiteral("/pictures/ana.png")));

    SpatialItem contact = make(SpatialKind::contact);
    contact.subtitle = QStringLiteral("Lima & Filhos · Porto");
    contact.fields = {{QStringLiteral("Email"), QStringLiteral("ana@example.test"),
                       QUrl(QStringLiteral("mailto:ana@example.test"))},
                      {QStringLiteral("Phone"), QStringLiteral("+351 912 345 678"), std::nullopt}};
    contact.actions = {action::OpenInApp{kInApp}, action::OpenExternal{QUrl(QStringLiteral("mailto:ana@example.test"))},
                       action::Draft{SpatialKind::emailDraft, QStringLiteral("hello")}};
    // The temporary pointer lives until the end of the statement, which keeps the card alive while
    // it is drawn.
    renderSpatial(std::make_unique<SpatialCardView>(contact, 900).get(), QStringLiteral("card-contact"));
    contact.avatarURL = photo;
    {
        SpatialCardView card(contact, 900);
        auto* hero = qobject_cast<SpatialHeroAvatarView*>(card.avatar());
        // The picture arrives through a real request, so the event loop has to run. The manual
        // scheduler can't speed this up; it is advanced afterwards, for whatever the card times
        // with it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !hero->avatar()->photo().isNull(); }, 10000));
        scheduler.advance(400ms);
        renderSpatial(&card, QStringLiteral("card-contact-photo"));
    }

    SpatialItem invoice = make(SpatialKind::invoice, QStringLiteral("Invoice 2024-017"));
    invoice.subtitle = QStringLiteral("Lima & Filhos");
    invoice.badge = QStringLiteral("Overdue");
    invoice.hero = QStringLiteral("€1,240.00");
    invoice.fields = {{QStringLiteral("Due"), QStringLiteral("March 3, 2024"), std::nullopt}};
    invoice.actions = {action::OpenInApp{kInApp}, action::Copy{QStringLiteral("2024-017")}};
    renderSpatial(std::make_unique<SpatialCardView>(invoice, 900).get(), QStringLiteral("card-invoice"));

    SpatialItem chat = make(SpatialKind::messages, QStringLiteral("Elena Jonas"));
    chat.messages = {{QStringLiteral("Elena"), QStringLiteral("Did the invoice go out?"),
                      QDateTime(QDate::currentDate(), QTime(9, 5)), false},
                     {QStringLiteral("Me"), QStringLiteral("Yes, this morning. I'll send the receipt too."),
                      QDateTime(QDate::currentDate(), QTime(9, 7)), true},
                     {QStringLiteral("Elena"), QStringLiteral("Thanks!"), std::nullopt, false}};
    chat.actions = {action::Draft{SpatialKind::messageDraft, QStringLiteral("reply")}};
    renderSpatial(std::make_unique<SpatialCardView>(chat, 900).get(), QStringLiteral("card-messages"));

    SpatialItem draft = make(SpatialKind::emailDraft, QStringLiteral("To Ana Lima"));
    draft.subtitle = QStringLiteral("Invoice 2024-017");
    draft.editable = true;
    draft.body = QStringLiteral("Hi Ana,\n\nthe invoice for March is attached. Let me know if anything is unclear.");
    draft.actions = {action::SendEmail{QStringLiteral("ana@example.test"), QStringLiteral("Invoice"), *draft.body},
                     action::Copy{*draft.body}};
    renderSpatial(std::make_unique<SpatialCardView>(draft, 900).get(), QStringLiteral("card-email-draft"));

    SpatialItem send = SpatialItem::confirmation(
        action::SendEmail{QStringLiteral("ana@example.test"), QStringLiteral("Invoice"), *draft.body});
    renderSpatial(std::make_unique<SpatialCardView>(send, 900).get(), QStringLiteral("card-confirm-send"));
    SpatialItem kova = SpatialItem::confirmation(action::KovaConfirm{QStringLiteral("k"), true});
    // Title and body are replaced after the factory filled them in, so the card shows these texts
    // with the buttons that belong to the pending action.
    kova.title = QStringLiteral("Delete the draft?");
    kova.body = QStringLiteral("Kova wants to delete the draft \"Invoice reminder\".");
    {
        SpatialCardView card(kova, 900);
        card.showCountdown(6);
        scheduler.advance(300ms);
        renderSpatial(&card, QStringLiteral("card-confirm-kova"));
    }

    SpatialCardView loading(SpatialItem::loading(QStringLiteral("ana's invoices")), 900);
    loading.showToast(QStringLiteral("Copied"));
    // Well within the 1550 ms that a toast is known to last, so it is still in the picture.
    scheduler.advance(600ms);
    renderSpatial(&loading, QStringLiteral("card-loading"));
}
