#pragma once
#include <QObject>
#include <optional>

// Whether the desktop asks for reduced motion. Read once, on first use, from
// (in this order) the environment variable MIRL_REDUCE_MOTION ("1" or "0"),
// the KDE animation speed (AnimationDurationFactor 0 in kdeglobals), the GTK
// setting gtk-enable-animations in gtk-3.0/settings.ini, and GNOME's
// enable-animations key as `gsettings` reports it. Views that animate for
// decoration ask here and keep still when it is set.
class MotionPreference : public QObject
{
    Q_OBJECT
public:
    static MotionPreference &shared();

    bool reduceMotion() const { return m_reduceMotion; }
    // Replaces the desktop's answer for the rest of the run (tests, a setting).
    void setReduceMotion(bool reduce);

    // The desktop's answer, read afresh.
    static bool readDesktop();

Q_SIGNALS:
    void changed();

private:
    MotionPreference();
    bool m_reduceMotion = false;
};
