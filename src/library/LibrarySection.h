#pragma once

#include <QAbstractButton>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QVariantAnimation;
class QVBoxLayout;

namespace nuvaro::platform {
class Defaults;
} // namespace nuvaro::platform

namespace nuvaro::library {

// The header button of a collapsible section, painted: a chevron (pointing
// right while collapsed, down while expanded), the title and, when set, the
// count on a capsule. The whole row is the click target.
class LibrarySectionButton : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kInsetX = 16;
    static constexpr int kInsetY = 8;
    static constexpr int kSpacing = 8;
    static constexpr int kTurnMs = 350;

    explicit LibrarySectionButton(QString title, QWidget* parent = nullptr);

    // The chevron turns to its new direction over kTurnMs when `animated`.
    void setState(bool collapsed, std::optional<int> count, bool animated = false);
    bool isCollapsed() const { return m_collapsed; }
    std::optional<int> count() const { return m_count; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_title;
    bool m_collapsed = false;
    std::optional<int> m_count;
    qreal m_angle = 90;
    QVariantAnimation* m_turn = nullptr;
};

// A collapsible section of the library window: the header button above the
// content, which is shown only while expanded. The collapsed flag is a
// Boolean in `defaults` under `key` (false when absent): the section follows
// every change of it, whoever writes it, and pressing the header flips it,
// so the state survives relaunches. Main thread only.
class LibrarySection : public QWidget {
    Q_OBJECT
public:
    LibrarySection(QString title, platform::Defaults& defaults, QString key, QWidget* content,
                   QWidget* parent = nullptr);

    // Whether to animate; the desktop's reduce-motion setting by default.
    std::function<bool()> reduceMotion;

    void setCount(std::optional<int> count);
    bool isCollapsed() const;
    LibrarySectionButton* button() const { return m_button; }
    QWidget* content() const { return m_content; }

private:
    void sync(bool animated);

    platform::Defaults& m_defaults;
    QString m_key;
    LibrarySectionButton* m_button;
    QWidget* m_content;
    std::optional<int> m_count;
};

} // namespace nuvaro::library
