/*
 * Turns the service's JSON rows into the cards that Spatial Mode shows. The contact, contract,
 * task and invoice mappers give none for a row without an id; other gaps get a fallback text or
 * are left out. They fill a SpatialItem from top to bottom, with fields and actions kept in the
 * order they are appended, so moving a block changes the card. The small helpers at the top carry
 * the rule that absent values add nothing. messages() differs: it starts from a conversation and
 * builds its lines from several rows. No state is kept between calls.
 */
#include "spatial/data/SpatialCards.h"

#include "spatial/data/SpatialDraftText.h"
#include "spatial/data/SpatialJSON.h"
#include "spatial/data/SpatialMatching.h"
#include "spatial/data/SpatialRowFormat.h"
#include "spatial/items/SpatialLinks.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

namespace nuvaro::spatial::SpatialMap {
namespace {

// A missing key gives an undefined value, so it takes the same way through SpatialJSON::str as a
// value of the wrong type.
std::optional<QString> text(const QJsonObject& row, const char* key)
{
    return SpatialJSON::str(row.value(QLatin1String(key)));
}

// The order of the keys is their priority: the first that yields text wins, and later ones are not
// read.
std::optional<QString> firstText(const QJsonObject& row, std::initializer_list<const char*> keys)
{
    for (const char* key : keys)
        if (std::optional<QString> value = text(row, key))
            return value;
    return std::nullopt;
}

// Does nothing without a value, which lets the mappers pass optional results straight in and keeps
// empty rows off the card.
void addField(SpatialItem& item, const char* label, const std::optional<QString>& value,
              std::optional<QUrl> link = std::nullopt)
{
    if (value)
        item.fields.append(SpatialField{QLatin1String(label), *value, std::move(link)});
}

// Strict parsing rejects a malformed address instead of repairing it: a mail address with a space
// in it is still shown as a field, but gets no link.
std::optional<QUrl> strictURL(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() ? std::optional(url) : std::nullopt;
}

void addOpenInApp(SpatialItem& item, const std::optional<QUrl>& link)
{
    if (link)
        item.actions.append(action::OpenInApp{*link});
}

bool isUuid(const QString& id)
{
    static const QRegularExpression uuid(
        QStringLiteral("^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$"));
    return uuid.match(id).hasMatch();
}

} // namespace

// The gate for links that come from the service's data and open outside the app. Other schemes,
// relative links and links without a host give none, and the caller then leaves out the action.
std::optional<QUrl> httpsURL(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    std::optional<QUrl> url = strictURL(*text);
    if (!url || url->scheme().toLower() != QLatin1String("https") || url->host().isEmpty())
        return std::nullopt;
    return url;
}

std::optional<SpatialItem> contact(const QJsonObject& row, const QString& topic)
{
    const std::optional<QString> id = text(row, "id");
    if (!id)
        return std::nullopt;
    const QString title = firstText(row, {"name", "email", "phone"}).value_or(QStringLiteral("Unnamed contact"));
    const QJsonObject custom = SpatialJSON::dict(row.value(QLatin1String("custom_fields"))).value_or(QJsonObject());
    // In a contact row "title" is the job, not the heading; the heading comes from the name, email
    // or phone. The row's own value goes before the custom fields.
    std::optional<QString> jobTitle = text(row, "title");
    if (!jobTitle)
        jobTitle = firstText(custom, {"title", "job_title"});
    const std::optional<QString> company = firstText(row, {"company_name", "company"});

    SpatialItem card(SpatialRecordId::make(QStringLiteral("contact"), *id), SpatialKind::contact, title);
    QStringList subtitle;
    // Either part may be missing. Joining only those present avoids a stray separator: a job
    // without a company reads "Buyer".
    for (const std::optional<QString>& part : {jobTitle, company})
        if (part)
            subtitle.append(*part);
    if (!subtitle.isEmpty())
        card.subtitle = subtitle.join(QStringLiteral(" \u00b7 "));
    if (const std::optional<QString> stage = text(row, "lifecycle_stage"))
        card.badge = pretty(*stage);
    card.avatarURL = contactPhoto(row);

    const std::optional<QString> email = text(row, "email");
    if (email)
        addField(card, "Email", email, strictURL(QStringLiteral("mailto:") + *email));
    if (const std::optional<QString> phone = text(row, "phone")) {
        // The link gets only digits and "+", while the field shows the number as written: "+00
        // (12) 34-56" is dialled as "+00123456". Text without any of these, such as "ask the
        // desk", stays as a field with no link.
        QString dial;
        for (const QChar c : *phone)
            if (c.isNumber() || c == QLatin1Char('+'))
                dial.append(c);
        addField(card, "Phone", phone, dial.isEmpty() ? std::nullopt : strictURL(QStringLiteral("tel:") + dial));
    }
    std::optional<QString> location = text(row, "location");
    if (!location)
        location = firstText(custom, {"location", "city"});
    addField(card, "Location", location);
    addField(card, "Deal stage", text(row, "open_deal_stage"));
    const std::optional<qint64> lifetime = SpatialJSON::int64(row.value(QLatin1String("lifetime_minor")));
    // Zero, negative and missing totals are all left out, so a contact who has bought nothing
    // shows no "0" amount.
    if (lifetime && *lifetime > 0)
        addField(card, "Lifetime value", money(*lifetime, text(row, "currency")));
    QStringList tags;
    // Entries that give no text are skipped, and the rest of the list is kept.
    for (const QJsonValue& tag : SpatialJSON::arr(row.value(QLatin1String("tags"))))
        if (const std::optional<QString> word = SpatialJSON::str(tag))
            tags.append(*word);
    if (!tags.isEmpty())
        addField(card, "Tags", tags.join(QStringLiteral(", ")));
    card.body = text(row, "summary");

    // An email draft needs an address to go to. The message draft below is offered in any case, as
    // its prompt is built from the title, which has a fallback.
    if (email)
        card.actions.append(action::Draft{SpatialKind::emailDraft, emailPrompt(title, email, topic)});
    card.actions.append(action::Draft{SpatialKind::messageDraft, messagePrompt(title, topic)});
    addOpenInApp(card, SpatialLinks::contact(*id));
    return card;
}

std::optional<SpatialItem> contract(const QJsonObject& row)
{
    const std::optional<QString> id = text(row, "id");
    if (!id)
        return std::nullopt;
    SpatialItem card(SpatialRecordId::make(QStringLiteral("contract"), *id), SpatialKind::contract,
                     text(row, "document_name").value_or(QStringLiteral("Untitled contract")));
    // Read once and used twice: the badge is worked out from the status together with the signers,
    // and the signers are listed further down.
    const QList<QJsonObject> submitters = SpatialJSON::dicts(row.value(QLatin1String("submitters")));
    card.badge = contractState(text(row, "status"), submitters);
    addField(card, "Sent", day(row.value(QLatin1String("sent_at"))));
    addField(card, "Completed", day(row.value(QLatin1String("completed_at"))));
    QStringList signers;
    for (const QJsonObject& submitter : submitters) {
        // A signer with neither a name nor an email is left out of the list but still counts among
        // the submitters given to contractState().
        const std::optional<QString> name = firstText(submitter, {"name", "email"});
        if (!name)
            continue;
        const std::optional<QString> state = firstText(submitter, {"signingStatus", "status"});
        // With a state the entry has the form "Ann (signed)"; without one it is just "Ann", with
        // no empty brackets.
        signers.append(state ? *name + QStringLiteral(" (") + pretty(*state).toLower() + QLatin1Char(')') : *name);
    }
    if (!signers.isEmpty())
        addField(card, "Signers", signers.join(QStringLiteral(", ")));

    // The review action is offered only for a UUID and takes it in lower case. The record id and
    // the app link use the id as the row wrote it.
    if (isUuid(*id))
        card.actions.append(action::ReviewDocument{id->toLower(), QStringLiteral("submission")});
    if (const std::optional<QUrl> pdf = httpsURL(text(row, "signed_pdf_url")))
        card.actions.append(action::OpenExternal{*pdf});
    addOpenInApp(card, SpatialLinks::signDocument(*id));
    return card;
}

std::optional<SpatialItem> task(const QJsonObject& row)
{
    const std::optional<QString> id = text(row, "id");
    if (!id)
        return std::nullopt;
    const QString title = text(row, "title").value_or(QStringLiteral("Untitled task"));
    SpatialItem card(SpatialRecordId::make(QStringLiteral("task"), *id), SpatialKind::task, title);
    if (const std::optional<QString> status = text(row, "status"))
        card.badge = pretty(*status);
    addField(card, "Due", day(row.value(QLatin1String("due_date"))));
    if (const std::optional<QString> priority = text(row, "priority"))
        addField(card, "Priority", pretty(*priority));
    card.body = text(row, "description");
    // Copies the title shown on the card, which may be the fallback text. A task card has no link
    // into the app.
    card.actions.append(action::Copy{title});
    return card;
}

std::optional<SpatialItem> invoice(const QJsonObject& row)
{
    const std::optional<QString> id = text(row, "id");
    if (!id)
        return std::nullopt;
    // Without a number the first eight characters of the id stand in. One leading "#" is removed
    // because the title adds its own: "#1042" and "1042" both give "Invoice #1042".
    QString number = firstText(row, {"display_number", "number"}).value_or(id->left(8));
    if (number.startsWith(QLatin1Char('#')))
        number.remove(0, 1);
    SpatialItem card(SpatialRecordId::make(QStringLiteral("invoice"), *id), SpatialKind::invoice,
                     QStringLiteral("Invoice #") + number);

    const std::optional<QString> currency = text(row, "currency");
    const std::optional<qint64> decimalsValue = SpatialJSON::int64(row.value(QLatin1String("decimals")));
    // Decimals beyond any int are clamped to the formatter's range anyway.
    const std::optional<int> decimals =
        decimalsValue ? std::optional(int(std::clamp<qint64>(*decimalsValue, -1, 7))) : std::nullopt;
    // The amounts on the card go through this one function, so the total, the amount due and the
    // lines share a currency and decimals.
    const auto amount = [&](qint64 minor) { return money(minor, currency, decimals); };
    // A missing total is shown as zero, since the card has a headline amount in any case.
    const qint64 total = SpatialJSON::int64(row.value(QLatin1String("total_minor"))).value_or(0);
    card.hero = amount(total);
    if (const std::optional<QString> status = firstText(row, {"display_status", "status"}))
        card.badge = pretty(*status);

    // A row without a role is treated as the user's own invoice. The answer picks the other party:
    // the recipient of an issued invoice, the issuer of a received one.
    const bool issued = text(row, "role").value_or(QStringLiteral("issuer")) == QLatin1String("issuer");
    std::optional<QJsonObject> party;
    const char* const side = issued ? "recipient" : "issuer";
    // "counterparty" is read only when the side's own key holds no object. An object found first
    // is used even if it turns out to hold no name.
    for (const char* key : {side, "counterparty"}) {
        party = SpatialJSON::dict(row.value(QLatin1String(key)));
        if (party)
            break;
    }
    // The most formal name wins: the business, then the person, then the email.
    std::optional<QString> partyName;
    if (party) {
        partyName = text(*party, "business_name");
        if (!partyName)
            partyName = personName(*party);
        if (!partyName)
            partyName = text(*party, "email");
    }
    if (issued) {
        if (const std::optional<QString> business = text(row, "business_name"))
            card.subtitle = QStringLiteral("From ") + *business;
        // The row's own recipient address is the last resort, and only for an issued invoice; a
        // received one with no known sender has no "From" field.
        if (!partyName)
            partyName = text(row, "recipient_email");
        addField(card, "Recipient", partyName);
    } else {
        card.subtitle = QStringLiteral("Received");
        addField(card, "From", partyName);
    }

    addField(card, "Issued", day(row.value(QLatin1String("issue_date"))));
    addField(card, "Due", day(row.value(QLatin1String("due_date"))));
    addField(card, "Paid", day(row.value(QLatin1String("paid_at"))));
    const std::optional<qint64> due = SpatialJSON::int64(row.value(QLatin1String("amount_due_minor")));
    // Shown only when part of the total has been settled or it differs otherwise: for a total of
    // 10000, a due amount of 4000 appears, while 10000 would repeat the headline and 0 leaves
    // nothing to pay.
    if (due && *due > 0 && *due != total)
        addField(card, "Amount due", amount(*due));

    QStringList lines;
    for (const QJsonObject& line : SpatialJSON::dicts(row.value(QLatin1String("lines")))) {
        const std::optional<double> quantityValue = SpatialJSON::number(line.value(QLatin1String("quantity")));
        // Gaps get neutral words, so a line with no quantity, unit, description or total still
        // reads "1 × Item".
        QString written = quantityValue ? quantity(*quantityValue) : QStringLiteral("1");
        if (const std::optional<QString> unit = text(line, "unit"))
            written += QLatin1Char(' ') + *unit;
        written += QStringLiteral(" \u00d7 ") + text(line, "description").value_or(QStringLiteral("Item"));
        if (const std::optional<qint64> lineTotal = SpatialJSON::int64(line.value(QLatin1String("total_minor"))))
            written += QStringLiteral(" \u2014 ") + amount(*lineTotal);
        lines.append(written);
    }
    if (!lines.isEmpty())
        card.body = lines.join(QLatin1Char('\n'));

    if (const std::optional<QUrl> page = httpsURL(text(row, "public_url"))) {
        card.actions.append(action::OpenExternal{*page});
        // Copies the same address that the action before it opens, in its encoded form, so that
        // spaces or non-ASCII letters cannot break it when pasted.
        card.actions.append(action::Copy{page->toString(QUrl::FullyEncoded)});
    }
    addOpenInApp(card, SpatialLinks::invoice(*id));
    return card;
}

SpatialItem messages(const SpatialConversation& chat, const QList<QJsonObject>& rows, const QString& me,
                     const QHash<QString, QString>& names)
{
    const QString title = chat.displayName();
    SpatialItem card(SpatialRecordId::make(QStringLiteral("messages"), chat.id), SpatialKind::messages, title);
    card.avatarURL = avatarURL(chat.peerAvatar);
    card.subtitle = chat.groupLabel();
    // Walks the rows backwards, so the last row becomes the first line: rows that arrive newest
    // first read from oldest to newest. Rows that chatLine() gives nothing for are skipped.
    for (auto row = rows.crbegin(); row != rows.crend(); ++row)
        if (std::optional<SpatialMessage> line = chatLine(*row, me, names, chat))
            card.messages.append(std::move(*line));
    // Tests the lines that were built, not the rows: if all rows were skipped, the card still says
    // so instead of staying blank.
    if (card.messages.isEmpty())
        card.body = QStringLiteral("No messages yet.");
    card.actions.append(action::Draft{SpatialKind::messageDraft, messagePrompt(title, QString())});
    addOpenInApp(card, SpatialLinks::conversation(chat.id));
    return card;
}

} // namespace nuvaro::spatial::SpatialMap
