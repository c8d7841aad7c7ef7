/*
 * Picks a font family for each role and puts it on fonts. A lookup tries the chosen families in
 * order, falls back to a face from the desktop, and keeps the answer in a table for the rest of
 * the run. Fonts built here take their family from that lookup.
 */
#include "Typefaces.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QHash>

namespace Typefaces {

namespace {

// What the desktop draws for a role when none of our families is installed.
QString desktopFamily(Role role)
{
    switch (role) {
    case Role::mono:
        return QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
    case Role::serif: {
        // "serif" is a generic alias, so QFontInfo is asked for the family the system really
        // resolves it to.
        QFont serif(QStringLiteral("serif"));
        serif.setStyleHint(QFont::Serif);
        return QFontInfo(serif).family();
    }
    case Role::rounded:
        // Calls back into family(), which ends there because the ui role falls back to the general
        // font and not to another role.
        return family(Role::ui);
    case Role::ui:
        break;
    }
    return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
}

} // namespace

QStringList chosenFamilies(Role role)
{
    switch (role) {
    case Role::ui:
        return {QStringLiteral("Inter")};
    case Role::mono:
        return {QStringLiteral("JetBrains Mono")};
    case Role::serif:
        return {QStringLiteral("Noto Serif")};
    case Role::rounded:
        return {QStringLiteral("Quicksand")};
    }
    return {};
}

bool isInstalled(const QString &name)
{
    if (name.isEmpty())
        return false;
    if (QFontDatabase::hasFamily(name))
        return true;
    // Reached only when the direct look-up misses: compares every installed name without regard to
    // case.
    const QStringList families = QFontDatabase::families();
    return std::any_of(families.cbegin(), families.cend(),
                       [&](const QString &f) { return f.compare(name, Qt::CaseInsensitive) == 0; });
}

QString family(Role role)
{
    // The font database does not change while the app runs: look each role up once.
    static QHash<Role, QString> found;
    const auto hit = found.constFind(role);
    if (hit != found.cend())
        return *hit;
    QString name;
    for (const QString &candidate : chosenFamilies(role))
        if (isInstalled(candidate)) {
            name = candidate;
            break;
        }
    if (name.isEmpty())
        name = desktopFamily(role);
    // The rounded fallback may have added the ui entry to this table meanwhile, so the earlier
    // iterator must not be used from here on.
    found.insert(role, name);
    return name;
}

QFont withRole(QFont font, Role role)
{
    font.setFamily(family(role));
    if (role == Role::mono)
        font.setStyleHint(QFont::Monospace);
    else if (role == Role::serif)
        font.setStyleHint(QFont::Serif);
    return font;
}

QFont fixedFont()
{
    return withRole(QFontDatabase::systemFont(QFontDatabase::FixedFont), Role::mono);
}

} // namespace Typefaces
