#pragma once
#include <QDBusConnection>
#include <QList>
#include <QRect>
#include <QString>
#include <functional>
#include <optional>

// What the app shows, read through the desktop's accessibility bus (AT-SPI),
// the way a screen reader reads it: each element's accessible name, role and
// place on the screen. The app publishes it when started with
// QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 inside the same D-Bus session.
class AccessibleTree
{
public:
    struct Element
    {
        QString name;
        uint role = 0;
        QRect extents; // screen coordinates
        QString service;
        QString path;
        // Its state says it has the keyboard focus.
        bool focused = false;
    };

    // AT-SPI roles the journeys look for.
    static constexpr uint rolePushButton = 43;
    static constexpr uint rolePageTab = 37;
    static constexpr uint roleText = 61;
    static constexpr uint roleListItem = 32;
    static constexpr uint roleSlider = 51;

    // Connects to the accessibility bus of the current session. False with
    // the reason in `error` when there is none.
    bool connect(QString *error);

    // Every element on screen (shown, of a visible window), level by level
    // from the applications' windows down.
    QList<Element> elements() const;
    // The first shown element whose name matches, and is of `role` when it is
    // not 0.
    std::optional<Element> find(const std::function<bool(const Element &)> &match) const;
    std::optional<Element> findNamed(const QString &name, uint role = 0) const;
    // All shown names, one a line, for failure messages.
    QString dump() const;
    // An element's number through its value interface, none without one;
    // setting writes it as a screen reader would.
    std::optional<double> value(const Element &element) const;
    bool setValue(const Element &element, double value) const;

private:
    QList<QPair<QString, QString>> children(const QString &service, const QString &path) const;

    std::optional<QDBusConnection> m_bus;
};
