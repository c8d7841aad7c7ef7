#pragma once
#include <QString>
#include <QStringList>
#include <optional>

// The files in which git, run in a project folder, finds programs to run:
// the folder it runs hooks from (core.hooksPath from every configuration
// scope, or the repository's own hooks folder) and the configuration files
// it reads (system, user, repository, worktree and every included file).
// A write there plants something a later git command runs.
//
// Git itself is asked, as a child process in the environment the agent's
// commands get, so its own reading of scopes, includes and GIT_CONFIG_*
// variables holds. The answer is kept per folder and asked again when any of
// the files it came from, the .git entries above the folder or the GIT_*
// environment change.
struct GitRunPaths
{
    // False when git could not answer in time (or failed in an unexpected
    // way): then nothing is known and a write should be asked about.
    bool known = true;
    // The hooks folder, absolute; none where git finds no repository and no
    // configuration names one.
    std::optional<QString> hooksFolder;
    // The configuration files git reads there, absolute (those not yet made
    // but named by an include too).
    QStringList configFiles;

    // The paths for the project folder `folder`.
    static GitRunPaths of(const QString &folder);
    // How many times git was asked since the start (for tests of the cache).
    static int lookUps();
};
