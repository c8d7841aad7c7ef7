#pragma once

// What the app and its shell guard (the small program between the app and
// each agent shell) say to each other. Plain C++: the guard links no Qt.
//
// The guard is started as
//     pellumbra-shell-guard <app pid> <working folder> [--walls <walls...> --] <shell> <shell arguments...>
// where the walls, when given, are the ones ShellGuardWalls raises around
// the shell (see ShellGuardWalls::parse for their words)
// with the file descriptors
//     0  the control pipe from the app: kEndTree asks it to end the whole tree;
//        its end of file (the app closed it, or died) does the same; kSeal,
//        followed by paths each ended by a NUL and an empty one last, asks
//        it to make git's folders (and those paths) read-only in the
//        command's view (ShellGuardWalls::sealAfterAnswer)
//     1  the pipe of the shell's standard output
//     2  the pipe of the shell's standard error
//     3  the report pipe to the app: one line per event, end of file once the
//        guard has ended every process the shell started and exits
namespace ShellGuardProtocol {

// The guard's file name; it is installed beside the app's own program.
inline constexpr const char *programName = "pellumbra-shell-guard";

inline constexpr int reportDescriptor = 3;

// Sent on the control pipe.
inline constexpr char kEndTree = 'E';
inline constexpr char kSeal = 'S';

// Report lines: "x <status>\n" once the shell ended (its exit code, or the
// number of the signal that ended it); "d <errno>\n" when the working folder
// could not be entered, "f <errno>\n" when the shell could not be started.
// With walls: "w <flags>\n" (ShellGuardWalls' flags; 0 where the kernel
// offers none) before the shell starts, or "l <errno>\n" when the kernel
// offers them but they could not be raised; the shell does not start then.
inline constexpr char kShellExited = 'x';
inline constexpr char kFolderFailed = 'd';
inline constexpr char kStartFailed = 'f';
inline constexpr char kWalls = 'w';
inline constexpr char kWallsFailed = 'l';
// "s <n>\n" once a seal was made: how many folders could not be made
// read-only, or -1 when it could not be made at all.
inline constexpr char kSealDone = 's';
// "g 0\n" when the walls were to close git's folders in the command's view
// and could not (no namespaces, or a bind refused): the shell does not
// start then, so that the app can run the command with git's files watched.
inline constexpr char kGitLeftOpen = 'g';
// "r <n>\n" when something appeared at the n-th of the places that were
// absent (ShellGuardWalls' "-x" words, in their order) and was removed.
inline constexpr char kAbsentRemoved = 'r';

// How long a tree that was asked to end may take before it is killed outright.
inline constexpr int killGraceMs = 2000;

} // namespace ShellGuardProtocol
