#pragma once

#include <QColor>
#include <QImage>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <optional>

namespace nuvaro::spatial {

class SpatialLabel;

// The initials of a name: the first characters of its first two words
// (split at spaces, empty pieces dropped), upper-cased; "?" without any.
QString spatialInitials(const QString& name);

// A round avatar: the initials on the accent colour, replaced by the
// person's picture when one loads from `url` (http or https, any letter
// case; other URLs leave the initials). Pictures are fetched without
// credentials, at most once per URL while the process-wide cache keeps
// them; a failed fetch (error, status outside 200–299, 15 s idle,
// undecodable data) leaves the initials and caches nothing. Hidden from
// accessibility.
class SpatialAvatarView : public QWidget {
    Q_OBJECT
public:
    SpatialAvatarView(const QRect& frame, const QString& name, const QColor& accent,
                      const std::optional<QUrl>& url, QWidget* parent = nullptr);

    QString initials() const;
    SpatialLabel* initialsView() const { return m_initials; }
    // The picture shown (null until one loads).
    QImage photo() const { return m_photo; }

    // The process-wide cache of decoded pictures by URL.
    static bool isCached(const QUrl& url);
    static void clearCache();

    // Shows `image` over the initials, fading it in over 0.25 s.
    void show(const QImage& image);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    class Photo;
    QColor m_accent;
    SpatialLabel* m_initials = nullptr;
    Photo* m_photoView = nullptr;
    QImage m_photo;
};

// The large framed avatar of a contact card: a 140-point avatar with a white
// ring 5 points outside it and a soft shadow below. Hidden from accessibility.
class SpatialHeroAvatarView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSide = 140;
    SpatialHeroAvatarView(const QString& name, const QColor& accent, const std::optional<QUrl>& url,
                          QWidget* parent = nullptr);

    SpatialAvatarView* avatar() const { return m_avatar; }
    // The margin around the avatar that the ring and the shadow draw into.
    static constexpr int kMargin = 32;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    class Ring;
    SpatialAvatarView* m_avatar = nullptr;
};

} // namespace nuvaro::spatial
