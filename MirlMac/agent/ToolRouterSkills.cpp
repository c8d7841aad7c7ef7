// The project harness's skills operations behind record_skill and
// retire_skill.
#include "ToolRouter.h"

#include "harness/ProjectHarness.h"

// Hands the arguments on unchanged and returns the harness's answer as it comes, so the text the
// caller gets, for success or failure, is decided in ProjectHarness.
QString ToolRouter::harnessRecordSkill(const QString &projectRoot, const QString &name, const QString &why,
                                       const QString &incident, const QString &body)
{
    return ProjectHarness::recordSkill(projectRoot, name, why, incident, body);
}

QString ToolRouter::harnessRetireSkill(const QString &projectRoot, const QString &name, const QString &why)
{
    return ProjectHarness::retireSkill(projectRoot, name, why);
}
