#pragma once
#include "agent/ToolRouter.h"

#include <QTest>

// Readable failures of tool answers: the start of the output and the error flag.
inline char *toString(const ToolExecutionResult &result)
{
    return QTest::toString(QStringLiteral("{%1, isError: %2}").arg(result.output.left(600)).arg(result.isError));
}
