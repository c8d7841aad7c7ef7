#pragma once
#include "release/AppInstallGuard.h"

// The install guard's questions as modal alerts.
class InstallGuardAlerts : public AppInstallGuard::Prompts
{
public:
    bool offerMove() override;
    bool offerManualMove(const QString &errorText) override;
};
