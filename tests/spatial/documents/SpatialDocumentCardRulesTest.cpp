/*
 * Checks the texts and buttons of a document card. The rules are called as plain functions of the
 * source, the view and the load error, so no user interface is needed. Submissions are worded as
 * contracts and templates as templates, and the source also affects which button an error offers.
 */
#include "spatial/documents/SpatialDocumentCardRules.h"
#include "spatial/data/QtPrinters.h"

#include <gtest/gtest.h>

using nuvaro::spatial::SpatialDocLoadError;
using nuvaro::spatial::SpatialDocView;
namespace Rules = nuvaro::spatial::SpatialDocumentCardRules;

TEST(SpatialDocumentCardRules, StatusTexts)
{
    // The known statuses have fixed texts, such as "Awaiting signature" for pending. Others get a
    // capital at the start of a word and small letters after it, so "ON HOLD" becomes "On Hold".
    const struct {
        const char* status;
        const char* label;
    } rows[] = {
        {"draft", "Draft"},   {"pending", "Awaiting signature"}, {"signed", "Signed"},
        {"declined", "Declined"}, {"cancelled", "Cancelled"}, {"expired", "Expired"},
        {"template", "Template"}, {"in review", "In Review"}, {"ON HOLD", "On Hold"},
        {"Signed", "Signed"}, {"", ""},
    };
    for (const auto& row : rows)
        EXPECT_EQ(Rules::statusText(QLatin1String(row.status)), QLatin1String(row.label)) << row.status;
}

TEST(SpatialDocumentCardRules, AccessibilityLabelsAndTitles)
{
    SpatialDocView view;
    view.name = QStringLiteral("Lease");
    view.status = QStringLiteral("pending");
    // Without a view nothing is known but the source, so the label says that the document is
    // opening.
    EXPECT_EQ(Rules::accessibilityLabel("template", std::nullopt, std::nullopt), "Template document, Opening");
    EXPECT_EQ(Rules::accessibilityLabel("submission", std::nullopt, std::nullopt), "Contract document, Opening");
    EXPECT_EQ(Rules::accessibilityLabel("submission", view, std::nullopt),
              "Contract document, Lease, Awaiting signature");
    // The page count comes last and only when it is given.
    EXPECT_EQ(Rules::accessibilityLabel("template", view, 12), "Template document, Lease, Awaiting signature, 12 pages");
    // An empty status must drop out together with its comma, leaving no gap at the end of the
    // label.
    view.status.clear();
    EXPECT_EQ(Rules::accessibilityLabel("submission", view, std::nullopt), "Contract document, Lease");

    EXPECT_EQ(Rules::title("submission", view), "Lease");
    // With no name the title depends on the source, so that the card still has a heading.
    view.name.clear();
    EXPECT_EQ(Rules::title("submission", view), "Untitled contract");
    EXPECT_EQ(Rules::title("template", view), "Untitled template");
}

TEST(SpatialDocumentCardRules, ErrorButtons)
{
    using Button = Rules::ErrorButton;
    // Errors that another try may cure offer Retry for both sources. Where the document itself
    // cannot be shown, a submission can be opened in the app, but a template gets no button.
    // NoAccess and LinkExpired offer none for either.
    const struct {
        SpatialDocLoadError error;
        Button submission;
        Button templateButton;
    } rows[] = {
        {SpatialDocLoadError::SignedOut, Button::Retry, Button::Retry},
        {SpatialDocLoadError::NoAccess, Button::None, Button::None},
        {SpatialDocLoadError::SourceUnavailable, Button::OpenInApp, Button::None},
        {SpatialDocLoadError::TooLarge, Button::OpenInApp, Button::None},
        {SpatialDocLoadError::Encrypted, Button::OpenInApp, Button::None},
        {SpatialDocLoadError::Invalid, Button::OpenInApp, Button::None},
        {SpatialDocLoadError::RateLimited, Button::Retry, Button::Retry},
        {SpatialDocLoadError::Offline, Button::Retry, Button::Retry},
        {SpatialDocLoadError::Failed, Button::Retry, Button::Retry},
        {SpatialDocLoadError::LinkExpired, Button::None, Button::None},
    };
    for (const auto& row : rows) {
        // The error's name is added to the message because the row has no text of its own to
        // identify it.
        EXPECT_EQ(Rules::errorButton(row.error, "submission"), row.submission) << Rules::errorName(row.error).toStdString();
        EXPECT_EQ(Rules::errorButton(row.error, "template"), row.templateButton) << Rules::errorName(row.error).toStdString();
    }
    EXPECT_EQ(Rules::errorName(SpatialDocLoadError::Offline), "offline");
}
