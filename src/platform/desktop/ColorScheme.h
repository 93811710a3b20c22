#pragma once

#include <QColor>
#include <QDBusVariant>
#include <QObject>

#include <cstdint>
#include <optional>

namespace nuvaro::platform {

// Whether the desktop wants light or dark colours, for the whole
// application. Qt 6.4 has no colour-scheme API, so this asks the settings
// portal (org.freedesktop.appearance color-scheme over D-Bus: 1 = prefers
// dark, 2 = prefers light, 0 = no preference) and follows its
// SettingChanged signal; without a portal answer, or with no preference,
// the application palette's window colour decides (dark when it is dark).
// Anything unknown resolves to light.
//
// The portal is read asynchronously: until its answer arrives scheme()
// follows the palette, and changed() fires if the answer differs. Main
// thread only.
class ColorScheme final : public QObject {
    Q_OBJECT
public:
    enum class Scheme { Light, Dark };

    // The one instance of the application (created on first use).
    static ColorScheme& shared();

    explicit ColorScheme(QObject* parent = nullptr);
    ~ColorScheme() override;

    Scheme scheme() const { return m_scheme; }
    bool isDark() const { return m_scheme == Scheme::Dark; }

    // Forces a scheme (tests, a user override); std::nullopt goes back to
    // the portal and the palette.
    void setOverride(std::optional<Scheme> scheme);

    // The rule above: the portal's value when it states a preference, else
    // the window colour's lightness, else light.
    static Scheme decide(std::optional<std::uint32_t> portalValue, std::optional<QColor> windowColor);
    // The portal's colour-scheme value from a Read answer or a
    // SettingChanged argument (variants inside variants unwrapped); none
    // for anything but an unsigned or signed 32-bit number.
    static std::optional<std::uint32_t> portalValue(const QVariant& value);

Q_SIGNALS:
    // scheme() changed.
    void changed(nuvaro::platform::ColorScheme::Scheme scheme);

private Q_SLOTS:
    void portalSettingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
    void readPortal();
    void recompute();
    bool eventFilter(QObject* watched, QEvent* event) override;

    std::optional<std::uint32_t> m_portal;
    std::optional<Scheme> m_override;
    Scheme m_scheme = Scheme::Light;
};

} // namespace nuvaro::platform
