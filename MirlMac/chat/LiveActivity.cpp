#include "LiveActivity.h"

QString LiveActivity::workPhrase(const QString &name, const QString &arguments)
{
    // The bare tool name until the table of tool phrases is in place; the
    // activity chip reads a bare name as such.
    Q_UNUSED(arguments)
    return name;
}
