#include "AccessibleTree.h"
#include "../support/Patience.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusReply>
#include <QDBusVariant>

namespace {
const QString kRegistry = QStringLiteral("org.a11y.atspi.Registry");
const QString kRootPath = QStringLiteral("/org/a11y/atspi/accessible/root");
const QString kAccessible = QStringLiteral("org.a11y.atspi.Accessible");
const QString kComponent = QStringLiteral("org.a11y.atspi.Component");
// An answer from the app, which a busy machine may keep waiting.
constexpr int kCallTimeoutMs = mirl::test::patient(2000);
// Deep enough for the app's nested panes, bounded against cycles.
constexpr int kMaxDepth = 40;
// The "showing" bit of an element's state set.
constexpr int kStateShowing = 25;
constexpr int kStateFocused = 12;

QDBusMessage call(const QDBusConnection &bus, const QString &service, const QString &path, const QString &interface,
                  const QString &method, const QVariantList &arguments = {})
{
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    return bus.call(message, QDBus::Block, kCallTimeoutMs);
}
} // namespace

bool AccessibleTree::connect(QString *error)
{
    const QDBusMessage reply = call(QDBusConnection::sessionBus(), QStringLiteral("org.a11y.Bus"),
                                    QStringLiteral("/org/a11y/bus"), QStringLiteral("org.a11y.Bus"),
                                    QStringLiteral("GetAddress"));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        *error = QStringLiteral("no accessibility bus: ") + reply.errorMessage();
        return false;
    }
    const QString address = reply.arguments().constFirst().toString();
    QDBusConnection bus = QDBusConnection::connectToBus(address, QStringLiteral("e2e-a11y"));
    if (!bus.isConnected()) {
        *error = QStringLiteral("cannot reach the accessibility bus at ") + address;
        return false;
    }
    m_bus = bus;
    return true;
}

namespace {

QDBusPendingCall ask(const QDBusConnection &bus, const QString &service, const QString &path, const QString &interface,
                     const QString &method, const QVariantList &arguments = {})
{
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    return bus.asyncCall(message, kCallTimeoutMs);
}

QVariant first(QDBusPendingCall &call)
{
    call.waitForFinished();
    const QDBusMessage reply = call.reply();
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return reply.arguments().constFirst();
}

QList<QPair<QString, QString>> childrenOf(const QVariant &value)
{
    QList<QPair<QString, QString>> result;
    if (!value.canConvert<QDBusArgument>())
        return result;
    const QDBusArgument argument = value.value<QDBusArgument>();
    argument.beginArray();
    while (!argument.atEnd()) {
        QString childService;
        QDBusObjectPath childPath;
        argument.beginStructure();
        argument >> childService >> childPath;
        argument.endStructure();
        result.append({childService, childPath.path()});
    }
    argument.endArray();
    return result;
}

// Whether the first word of a state set holds `bit`.
bool stateIn(const QVariant &value, int bit)
{
    if (!value.canConvert<QDBusArgument>())
        return false;
    const QDBusArgument argument = value.value<QDBusArgument>();
    QList<uint> words;
    argument.beginArray();
    while (!argument.atEnd()) {
        uint word = 0;
        argument >> word;
        words.append(word);
    }
    argument.endArray();
    return !words.isEmpty() && (words.constFirst() & (1u << bit));
}

bool showingIn(const QVariant &value)
{
    return stateIn(value, kStateShowing);
}

} // namespace

QList<QPair<QString, QString>> AccessibleTree::children(const QString &service, const QString &path) const
{
    QDBusPendingCall call = ask(*m_bus, service, path, kAccessible, QStringLiteral("GetChildren"));
    return childrenOf(first(call));
}

// Walks breadth first, one level at a time: every question about a level is
// sent before any answer is awaited, so a walk costs two round trips per level
// rather than several per element. Only the elements that show are asked
// more than their state: a list of thousands of rows costs one question a row.
std::optional<AccessibleTree::Element> AccessibleTree::find(const std::function<bool(const Element &)> &match) const
{
    if (!m_bus)
        return std::nullopt;
    QList<QPair<QString, QString>> level;
    // Applications themselves carry no "showing" state: start at their windows.
    for (const auto &[service, path] : children(kRegistry, kRootPath))
        level += children(service, path);
    for (int depth = 0; depth <= kMaxDepth && !level.isEmpty(); ++depth) {
        QList<QDBusPendingCall> states;
        states.reserve(level.size());
        for (const auto &[service, path] : level)
            states.append(ask(*m_bus, service, path, kAccessible, QStringLiteral("GetState")));
        struct Questions
        {
            qsizetype at = 0;
            QDBusPendingCall name, role, extents, children;
        };
        QList<Questions> questions;
        for (qsizetype i = 0; i < level.size(); ++i) {
            if (!showingIn(first(states[i])))
                continue;
            const auto &[service, path] = level.at(i);
            questions.append({i,
                              ask(*m_bus, service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                  QStringLiteral("Get"), {kAccessible, QStringLiteral("Name")}),
                              ask(*m_bus, service, path, kAccessible, QStringLiteral("GetRole")),
                              ask(*m_bus, service, path, kComponent, QStringLiteral("GetExtents"), {0u}),
                              ask(*m_bus, service, path, kAccessible, QStringLiteral("GetChildren"))});
        }
        QList<QPair<QString, QString>> next;
        for (Questions &asked : questions) {
            Element element;
            element.service = level.at(asked.at).first;
            element.path = level.at(asked.at).second;
            element.name = first(asked.name).value<QDBusVariant>().variant().toString();
            element.role = first(asked.role).toUInt();
            element.focused = stateIn(first(states[asked.at]), kStateFocused);
            const QVariant extents = first(asked.extents);
            if (extents.canConvert<QDBusArgument>())
                element.extents = qdbus_cast<QRect>(extents);
            if (match(element))
                return element;
            next += childrenOf(first(asked.children));
        }
        level = next;
    }
    return std::nullopt;
}

std::optional<AccessibleTree::Element> AccessibleTree::findNamed(const QString &name, uint role) const
{
    return find([&](const Element &element) { return element.name == name && (role == 0 || element.role == role); });
}

QList<AccessibleTree::Element> AccessibleTree::elements() const
{
    QList<Element> all;
    find([&](const Element &element) {
        all.append(element);
        return false;
    });
    return all;
}

QString AccessibleTree::dump() const
{
    QString text;
    for (const Element &element : elements()) {
        if (!element.name.isEmpty())
            text += QStringLiteral("  [%1] %2 @%3,%4 %5x%6\n")
                        .arg(element.role)
                        .arg(element.name)
                        .arg(element.extents.x())
                        .arg(element.extents.y())
                        .arg(element.extents.width())
                        .arg(element.extents.height());
    }
    return text;
}

std::optional<double> AccessibleTree::value(const Element &element) const
{
    if (!m_bus)
        return std::nullopt;
    const QDBusMessage reply = call(*m_bus, element.service, element.path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                    QStringLiteral("Get"), {QStringLiteral("org.a11y.atspi.Value"), QStringLiteral("CurrentValue")});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    bool ok = false;
    const double number = reply.arguments().constFirst().value<QDBusVariant>().variant().toDouble(&ok);
    return ok ? std::optional<double>(number) : std::nullopt;
}

bool AccessibleTree::setValue(const Element &element, double value) const
{
    if (!m_bus)
        return false;
    const QDBusMessage reply =
        call(*m_bus, element.service, element.path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"),
             {QStringLiteral("org.a11y.atspi.Value"), QStringLiteral("CurrentValue"),
              QVariant::fromValue(QDBusVariant(value))});
    return reply.type() == QDBusMessage::ReplyMessage;
}
