#pragma once
#include <string>
#include <vector>

// The walls the shell guard raises around one agent shell, in the forked
// shell process just before it starts the shell, so that every process the
// shell starts inherits them and none can take them down:
//
// - Landlock (inode based, so every spelling of a path, every link and
//   /proc alias ends at the same answer; root is bound too) keeps reads
//   away from the secrets and writes away from the closed places and, unless
//   writes are allowed everywhere, from everything outside the writable
//   folders. "Everything except X" is built by listing: from each allowed
//   root down only along the folders that hold X, every other entry gets
//   the rights; the folders that hold X get none (for reads, only listing),
//   so that nothing new can be made beside X either.
// - A private mount namespace: each pinned folder (git metadata) is bound
//   onto itself, so it cannot be renamed or removed away (EBUSY), and each
//   sealed folder is bound read-only; so are the secrets and closed places
//   that exist, whose modes, owners, attributes and length Landlock does
//   not keep. A sandboxed process cannot mount or unmount, so these stay.
//
// Plain C++ without Qt: it runs in the guard.
namespace ShellGuardWalls {

struct Plan
{
    std::vector<std::string> secrets;  // neither read nor written
    std::vector<std::string> closed;   // not written
    std::vector<std::string> writable; // written, below them only (unless writeAnywhere)
    bool writeAnywhere = false;        // written everywhere but the secrets and closed places
    std::vector<std::string> pinned;   // bound onto themselves
    std::vector<std::string> sealed;   // bound onto themselves read-only
    // Opened by a card within the secrets and closed places: read, or read
    // and written (bound writable over a read-only place).
    std::vector<std::string> openRead;
    std::vector<std::string> openWrite;
};

// Reads the walls from the guard's arguments between "--walls" and "--":
// "-r PATH" a secret, "-w PATH" a closed place, "-a PATH" a writable
// folder, "-A" writes everywhere, "-p PATH" a pinned folder, "-s PATH" a
// sealed one; "-o PATH", "-O PATH" opened for reading, for reading and
// writing. `at` starts on "--walls" and ends after "--". False when the
// list is malformed.
bool parse(int argc, char **argv, int &at, Plan &plan);

// Flags of the walls report (ShellGuardProtocol::kWalls).
inline constexpr int kLandlock = 1;   // the Landlock walls are in force
inline constexpr int kSealed = 2;     // the pinned and sealed folders are in place
inline constexpr int kSealFailed = 4; // they were asked for but could not be made

// Raises the walls in the calling process. Returns the report flags (0: the
// kernel offers no Landlock, nothing was done, the shell runs as before), or
// minus an errno when Landlock is offered but the walls could not be raised:
// the shell must not start then.
int raise(const Plan &plan);

} // namespace ShellGuardWalls
