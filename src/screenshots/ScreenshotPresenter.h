#pragma once

#include <QObject>
#include <QString>

namespace nuvaro::screenshots {

// What a screenshot session needs of the editor that presents it: the
// session passes its status lines on. The editor derives from it; a session
// holds it weakly (a QPointer), so a closed editor simply stops hearing.
class ScreenshotPresenter : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual void setStatus(const QString& text) = 0;
};

} // namespace nuvaro::screenshots
