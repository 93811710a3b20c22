#pragma once

#include <QList>
#include <QObject>
#include <QUrl>

namespace nuvaro::test {

// Stands in for the desktop's URL opener (QDesktopServices::setUrlHandler).
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public Q_SLOTS:
    void open(const QUrl& url) { opened.append(url); }
};

} // namespace nuvaro::test
