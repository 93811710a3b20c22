/*
 * Maps the names of the label fields to the fields themselves through one static table, which both
 * apply() and fieldNames() walk. A caller's dictionary is matched against that table row by row,
 * so a key that has no row is never looked at. The default texts come from text() while a record
 * is being constructed, and apply() then overwrites single fields of that record.
 */
#include "overlays/CaptureLabels.h"

#include <QCoreApplication>

#include <array>
#include <utility>

namespace nuvaro::overlays {

namespace {

using Field = QString CaptureLabels::*;

const std::array<std::pair<const char*, Field>, 35>& fields()
{
    // The rows follow the declaration order in the struct, which fieldNames() passes on. A field
    // added to the struct needs a row here and a higher count in both array types, or apply()
    // ignores its key.
    static const std::array<std::pair<const char*, Field>, 35> table{{
        {"stop", &CaptureLabels::stop},
        {"cancel", &CaptureLabels::cancel},
        {"teleprompter", &CaptureLabels::teleprompter},
        {"play", &CaptureLabels::play},
        {"pause", &CaptureLabels::pause},
        {"slower", &CaptureLabels::slower},
        {"faster", &CaptureLabels::faster},
        {"smallerText", &CaptureLabels::smallerText},
        {"largerText", &CaptureLabels::largerText},
        {"close", &CaptureLabels::close},
        {"edit", &CaptureLabels::edit},
        {"done", &CaptureLabels::done},
        {"speed", &CaptureLabels::speed},
        {"teleprompterPreview", &CaptureLabels::teleprompterPreview},
        {"areaHint", &CaptureLabels::areaHint},
        {"menuRecord", &CaptureLabels::menuRecord},
        {"menuCaptureScreen", &CaptureLabels::menuCaptureScreen},
        {"menuCaptureArea", &CaptureLabels::menuCaptureArea},
        {"menuStop", &CaptureLabels::menuStop},
        {"menuOpenApp", &CaptureLabels::menuOpenApp},
        {"cameraSmall", &CaptureLabels::cameraSmall},
        {"cameraMedium", &CaptureLabels::cameraMedium},
        {"cameraLarge", &CaptureLabels::cameraLarge},
        {"cameraResize", &CaptureLabels::cameraResize},
        {"cameraHide", &CaptureLabels::cameraHide},
        {"cameraShow", &CaptureLabels::cameraShow},
        {"micSilent", &CaptureLabels::micSilent},
        {"noSound", &CaptureLabels::noSound},
        {"pauseRecording", &CaptureLabels::pauseRecording},
        {"resumeRecording", &CaptureLabels::resumeRecording},
        {"restart", &CaptureLabels::restart},
        {"cameraShape", &CaptureLabels::cameraShape},
        {"shapeCircle", &CaptureLabels::shapeCircle},
        {"shapeVertical", &CaptureLabels::shapeVertical},
        {"shapeHorizontal", &CaptureLabels::shapeHorizontal},
    }};
    return table;
}

} // namespace

QString CaptureLabels::text(const char* english)
{
    // The lookup runs when a record is built, so a translator installed later does not change the
    // texts of an existing record.
    return QCoreApplication::translate("CaptureLabels", english);
}

void CaptureLabels::apply(const QVariantMap& values)
{
    for (const auto& [name, field] : fields()) {
        // The lookup is by exact key: "Stop" does not set the field named "stop".
        const auto found = values.constFind(QString::fromLatin1(name));
        // Only a string: a number or a list is not quietly turned into text.
        if (found != values.constEnd() && found->metaType().id() == QMetaType::QString)
            this->*field = found->toString();
    }
}

QStringList CaptureLabels::fieldNames()
{
    QStringList names;
    for (const auto& [name, field] : fields())
        names << QString::fromLatin1(name);
    return names;
}

} // namespace nuvaro::overlays
