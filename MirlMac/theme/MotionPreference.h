#pragma once
#include <QObject>
#include <optional>

class QDBusMessage;

// Whether views should keep still: the app's own preference or the
// desktop's wish for reduced motion, whichever asks for less.
//
// The desktop's wish is read once, on first use, and then followed: the
// environment variable MIRL_REDUCE_MOTION ("1" or "0") decides alone when
// set; otherwise the desktop portal's settings (GNOME's
// `org.gnome.desktop.interface enable-animations`), read without blocking
// and followed through the portal's change signal; where no portal answers,
// the KDE animation speed (AnimationDurationFactor 0 in kdeglobals), the
// GTK setting gtk-enable-animations in gtk-3.0/settings.ini and, last,
// GNOME's key as `gsettings` reports it. Every animated view asks here and
// follows `changed()`; none keeps a copy.
class MotionPreference : public QObject
{
    Q_OBJECT
public:
    static MotionPreference &shared();

    bool reduceMotion() const { return m_app || m_desktop; }
    // The app's own preference (tests, a setting); the desktop's wish still
    // counts.
    void setReduceMotion(bool reduce);
    bool desktopWish() const { return m_desktop; }

    // The desktop's answer from the environment and the settings files, read
    // afresh (no portal, no child process).
    static std::optional<bool> readDesktopFiles();
    // Starts reading the desktop's wish again (the portal, else `gsettings`),
    // as on first use; `changed()` follows when the answer differs.
    void readDesktop();

    // The portal's name, path and settings interface.
    static constexpr const char *kPortalService = "org.freedesktop.portal.Desktop";
    static constexpr const char *kPortalPath = "/org/freedesktop/portal/desktop";
    static constexpr const char *kPortalSettings = "org.freedesktop.portal.Settings";
    static constexpr const char *kGnomeInterface = "org.gnome.desktop.interface";
    static constexpr const char *kEnableAnimations = "enable-animations";

Q_SIGNALS:
    void changed();

private Q_SLOTS:
    void portalSettingChanged(const QDBusMessage &message);

private:
    MotionPreference();
    void setDesktopWish(bool reduce);
    void readPortal(bool oldMethod);
    void readGsettings();

    bool m_app = false;
    bool m_desktop = false;
    bool m_envFixed = false;
    bool m_following = false;
};
