// The project harness's skills operations behind record_skill and
// retire_skill. Until the harness provides them, both refuse with a fixed
// answer and change nothing.
#include "ToolRouter.h"

QString ToolRouter::harnessRecordSkill(const QString &projectRoot, const QString &name, const QString &why,
                                       const QString &incident, const QString &body)
{
    return QStringLiteral("REFUSED: recording skills is not available yet.");
}

QString ToolRouter::harnessRetireSkill(const QString &projectRoot, const QString &name, const QString &why)
{
    return QStringLiteral("REFUSED: retiring skills is not available yet.");
}
