/*
 * Turns a failure of the data layer into the sentence an error card shows. The kind decides where
 * the words come from: four kinds hand back the text they were created with, one sets its short
 * phrase into a translated sentence, cancellation gives an empty string, and the rest have fixed
 * translated wording.
 */
#include "spatial/data/SpatialDataError.h"

#include <QCoreApplication>

namespace nuvaro::spatial {

QString SpatialDataError::userText() const
{
    switch (m_kind) {
    case Kind::Server:
    case Kind::NotFound:
    case Kind::Ambiguous:
    case Kind::Refused:
        return m_text;
    case Kind::MaybeSent:
        // The carried text is a noun here, so "email" reads "This email may have been sent"; a
        // full sentence in its place would break the grammar.
        return QCoreApplication::translate("SpatialDataError",
                                           "This %1 may have been sent \u2014 check Nuvaro before trying again.")
            .arg(m_text);
    case Kind::SignedOut:
        return QCoreApplication::translate(
            "SpatialDataError", "You're signed out of Nuvaro. Sign in in the main Nuvaro window, then try again.");
    case Kind::Offline:
        return QCoreApplication::translate("SpatialDataError",
                                           "You're offline. Check your internet connection and try again.");
    case Kind::TimedOut:
        return QCoreApplication::translate("SpatialDataError", "Nuvaro took too long to answer. Try again in a moment.");
    case Kind::AiConsentRequired:
        return QCoreApplication::translate("SpatialDataError",
                                           "AI writing help isn't allowed on your Nuvaro account yet. Use any AI "
                                           "writing button in Nuvaro once and choose Allow, then try again.");
    case Kind::AiRateLimited:
        return QCoreApplication::translate("SpatialDataError",
                                           "You've reached the hourly limit for AI writing. Try again later.");
    case Kind::AiUnavailable:
        return QCoreApplication::translate("SpatialDataError",
                                           "Nuvaro's AI writer isn't available right now. Try again in a moment.");
    case Kind::Cancelled:
        return {};
    }
    // Reached only by a value that matches no case above. The switch has no default, so compilers
    // that check enum switches can warn when a new kind is not handled.
    return m_text;
}

} // namespace nuvaro::spatial
