#pragma once
#include <QList>
#include <QString>
#include <optional>

// Splits a shell command line into simple commands and words the way the
// shell would, for the guard's checks: quotes, backslash escapes, any white
// space, the separators ; & && || | |& and newline, redirections,
// comments, and the commands inside $(…), `…`, <(…) and >(…). `~` at the
// start of a word and $HOME / ${HOME} expand to `home`; every other
// expansion stays as written and marks its word as expanded (its value is
// not known before the shell runs). Each word also keeps the file-name
// pattern the shell would match: unquoted * ? [ and { stay special, quoted
// ones are escaped with a backslash, and an unknown expansion stands as *.
namespace ShellWords {

struct Word
{
    QString text;
    bool expanded = false; // holds an expansion or substitution whose value is unknown
    QString pattern;       // the word as a file-name pattern (see above)
    bool glob = false;     // the pattern holds an unquoted * ? [ { or an unknown expansion
};

struct Redirect
{
    QString op; // < > >> >| >& <& <> << <<- <<< &> &>>
    Word target;
};

struct Command
{
    QList<Word> words;     // assignments and prefix commands included, as written
    QList<Redirect> redirects; // its redirections, with their targets (file names, here-doc words)
    int pipeline = 0;      // commands joined by | or |& share a number
};

// The simple commands of `line` in order (those inside substitutions after
// the command that holds them, in pipelines of their own); nullopt when the
// line cannot be split (an unterminated quote or substitution, a trailing
// backslash, a redirection without a target, nesting too deep).
std::optional<QList<Command>> split(const QString &line, const QString &home);

} // namespace ShellWords
