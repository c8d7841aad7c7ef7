/*
 * Turns path text, read as a shell would read it, into the places it could name, and tests those
 * against protected locations and a project folder. candidates() does the first half: it expands
 * braces, ~, relative forms and /proc aliases, cleans the result and adds the form with links
 * resolved. It yields glob patterns, while locations and roots are literal paths;
 * protectedReason(), couldHold() and isOutside() compare the two part by part. Separately,
 * refusalsIn() finds system refusals in command output and the paths beside them. Links are looked
 * up on disk at each call, so answers can change with the file system.
 */
#include "ShellPaths.h"

#include "platform/AppPaths.h"
#include "store/SecretsStore.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <fnmatch.h>

namespace ShellPaths {

namespace {

// Bounds the list at each level of braceForms(), because groups multiply: seven groups like {a,b}
// in one word would otherwise give 128 forms.
constexpr int kMaxBraceForms = 64;

// The characters that escaped() must protect. Braces and the comma belong here although fnmatch
// ignores them, because braceForms() reads the same text first.
bool isGlobChar(QChar c)
{
    return c == u'*' || c == u'?' || c == u'[' || c == u']' || c == u'\\' || c == u'{' || c == u'}' || c == u',';
}

// Undoes escaped(): each backslash is dropped and the character after it kept, so \\* becomes *. A
// lone backslash at the very end has nothing to protect and stays as text.
QString unescaped(const QString &pattern)
{
    QString text;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        if (pattern.at(i) == u'\\' && i + 1 < pattern.size())
            ++i;
        text += pattern.at(i);
    }
    return text;
}

// Braces don't count here: by the time this is asked, braceForms() has expanded them or left them
// as plain text. An escaped wildcard is skipped together with its backslash, so a file really
// named a*b, written a\*b, still counts as literal.
bool hasGlob(const QString &pattern)
{
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        if (c == u'\\') {
            ++i;
            continue;
        }
        if (c == u'*' || c == u'?' || c == u'[')
            return true;
    }
    return false;
}

// The forms a brace expression stands for: a{b,c}d is abd and acd; a
// sequence {1..9} may be anything.
QStringList braceForms(const QString &pattern)
{
    // Only the first unescaped group is expanded in this call; the recursion below deals with the
    // rest. a{b,c{d,e}}f first gives abf and ac{d,e}f, and the second then gives acdf and acef.
    for (qsizetype open = 0; open < pattern.size(); ++open) {
        if (pattern.at(open) == u'\\') {
            ++open;
            continue;
        }
        if (pattern.at(open) != u'{')
            continue;
        int depth = 0;
        QList<qsizetype> commas;
        qsizetype close = -1;
        for (qsizetype j = open; j < pattern.size() && close < 0; ++j) {
            const QChar c = pattern.at(j);
            if (c == u'\\') {
                ++j;
            } else if (c == u'{') {
                ++depth;
            } else if (c == u'}') {
                if (--depth == 0)
                    close = j;
            } else if (c == u',' && depth == 1) {
                commas.append(j);
            }
        }
        // Without a matching close the brace is ordinary text, so the pattern stands as it is.
        if (close < 0)
            return {pattern};
        const QString head = pattern.left(open);
        const QString tail = pattern.mid(close + 1);
        const QString body = pattern.mid(open + 1, close - open - 1);
        QStringList alternatives;
        if (commas.isEmpty()) {
            if (!body.contains(QLatin1String("..")))
                return {pattern}; // {x} is not a brace expression
            // A sequence is widened to a wildcard instead of being counted out: f{1..9} becomes
            // f*, which also covers names outside the range.
            alternatives.append(QStringLiteral("*"));
        } else {
            qsizetype from = open + 1;
            for (const qsizetype comma : std::as_const(commas)) {
                alternatives.append(pattern.mid(from, comma - from));
                from = comma + 1;
            }
            alternatives.append(pattern.mid(from, close - from));
        }
        QStringList forms;
        for (const QString &alternative : std::as_const(alternatives)) {
            // The whole word is rebuilt and scanned again, so groups in the alternative and in the
            // tail are expanded too. It ends because each round removes one pair of braces.
            for (const QString &form : braceForms(head + alternative + tail)) {
                if (forms.size() >= kMaxBraceForms)
                    return forms;
                forms.append(form);
            }
        }
        return forms;
    }
    return {pattern};
}

// `path` (absolute, clean, literal) where it really is: the existing part
// with every link resolved, the rest as written.
QString resolved(const QString &path)
{
    // Climbs from the full path until something exists, collecting the missing names in `rest`.
    // With /p/link pointing to /data and no file new there, /p/link/new first misses, then /p/link
    // resolves to /data and the result is /data/new. This lets a file that is yet to be created be
    // judged by where it would land.
    QString existing = path;
    QString rest;
    while (!existing.isEmpty() && existing != QLatin1String("/")) {
        const QFileInfo info(existing);
        if (info.exists()) {
            const QString real = info.canonicalFilePath();
            // An empty canonical path means the entry could not be resolved after all, and the
            // path as written is the fallback. Cleaning matters when a link leads to /, where
            // joining would give a double slash.
            return real.isEmpty() ? path : QDir::cleanPath(real + rest);
        }
        rest.prepend(QLatin1Char('/') + info.fileName());
        existing = info.path();
    }
    return path;
}

} // namespace

// Gives the cleaned spelling first and, only if it differs, the resolved one, so the list has one
// or two entries. The input is a literal path; a wildcard in it would be looked up on disk as an
// ordinary character.
QStringList pathForms(const QString &path)
{
    const QString clean = QDir::cleanPath(path);
    const QString real = resolved(clean);
    return real == clean ? QStringList{clean} : QStringList{clean, real};
}

namespace {

// The /proc and /dev/fd names of a working folder or an open folder: the
// process's own working folder is where the shell is; another process's, or
// an open descriptor's, may be any of those or the home.
QStringList withoutAliases(const QString &path, const Folders &folders, const QString &home)
{
    // The lookahead demands a slash or the end after the name, so /proc/self/cwdx doesn't match,
    // and it leaves the slash in the remainder that is joined to a base.
    static const QRegularExpression cwd(QStringLiteral("^/proc/(self|thread-self|[0-9]+)/cwd(?=/|$)"));
    static const QRegularExpression root(QStringLiteral("^/proc/(self|thread-self|[0-9]+)/root(?=/|$)"));
    // Here a slash must follow: /dev/fd/3 itself names the open descriptor and is left alone,
    // while /dev/fd/3/x goes through a folder and is rewritten.
    static const QRegularExpression fd(QStringLiteral("^/(dev/fd|proc/(self|thread-self|[0-9]+)/fd)/[0-9]+(?=/)"));
    // The known folders are used as patterns, like the rest of the path, which is why the home is
    // escaped before it joins them. The home also stands in for the working folder when none is
    // known.
    QStringList bases = folders.known;
    QStringList others = bases;
    others.append(escaped(home));
    if (bases.isEmpty())
        bases.append(escaped(home));
    // The root alias is peeled off first and the remainder examined again, so
    // /proc/self/root/proc/self/cwd/x still ends up under the working folder. An empty remainder
    // means / itself.
    QRegularExpressionMatch match = root.match(path);
    if (match.hasMatch())
        return withoutAliases(path.mid(match.capturedLength()).isEmpty() ? QStringLiteral("/")
                                                                         : path.mid(match.capturedLength()),
                              folders, home);
    QStringList result;
    match = cwd.match(path);
    if (match.hasMatch()) {
        // The first group is self, thread-self or a process number; a leading digit means a
        // numbered process, whose folder may also be the home.
        const bool self = !match.captured(1).at(0).isDigit();
        for (const QString &base : self ? bases : others)
            result.append(base + path.mid(match.capturedLength()));
        return result;
    }
    match = fd.match(path);
    if (match.hasMatch()) {
        for (const QString &base : std::as_const(others))
            result.append(base + path.mid(match.capturedLength()));
        return result;
    }
    return {path};
}

QStringList parts(const QString &path)
{
    // Skipping empty parts makes doubled and trailing slashes vanish. The path / becomes an empty
    // list, which walk() relies on when it treats / as the holder of everything.
    return path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

// Whether a candidate's part could name a location's part; a location's
// part "*" stands for any one name (every user's home).
bool componentMatches(const QString &pattern, const QString &name)
{
    // With no flags, fnmatch lets * match a leading dot, so .ss* and * both reach .ssh, and it
    // honours the backslashes that escaped() adds. The name side is plain text and must not be
    // escaped.
    return name == QLatin1String("*") || fnmatch(pattern.toUtf8().constData(), name.toUtf8().constData(), 0) == 0;
}

// Walks the pattern's parts against a literal path's. `below`: whether the
// pattern could name the path or something under it; otherwise whether it
// could name the path or a folder that holds it.
bool walk(const QStringList &pattern, qsizetype i, const QStringList &path, qsizetype j, bool below)
{
    // The pattern has run out. When asking about things below, it must have used up the whole
    // path: /home/u doesn't name /home/u/.ssh. When asking about holders, stopping early is a
    // match, since /home/u holds /home/u/.ssh.
    if (i == pattern.size())
        return !below || j == path.size();
    // The path has run out first. Any further pattern parts lead to something under it, so .ssh/id
    // matches .ssh when `below` is set; otherwise only ** parts may remain, as they can stand for
    // nothing.
    if (j == path.size()) {
        if (below)
            return true;
        for (; i < pattern.size(); ++i) {
            if (pattern.at(i) != QLatin1String("**"))
                return false;
        }
        return true;
    }
    // A part that is exactly ** covers zero or more folders: either drop it here, or let it take
    // one path part and stay. Each step advances one of the two indexes, so the recursion ends.
    if (pattern.at(i) == QLatin1String("**"))
        return walk(pattern, i + 1, path, j, below) || walk(pattern, i, path, j + 1, below);
    return componentMatches(pattern.at(i), path.at(j)) && walk(pattern, i + 1, path, j + 1, below);
}

} // namespace

// Makes literal text into a pattern that matches only itself. Literal paths need this before they
// are joined to pattern text or returned among candidates().
QString escaped(const QString &text)
{
    QString pattern;
    for (const QChar c : text) {
        if (isGlobChar(c))
            pattern += u'\\';
        pattern += c;
    }
    return pattern;
}

// Entries are relative to a home folder. Naming a folder is enough to cover its contents, because
// protectedReason() also matches whatever lies below an entry.
QStringList toolCredentialPlaces()
{
    return {
        // Logins and tokens of version control, package registries and
        // clouds. (Files that build tools read on every build, such as
        // Gradle's and Maven's user settings, are left out: closing them
        // would stop every build, not only the ones that publish.)
        QStringLiteral(".git-credentials"), QStringLiteral(".config/git/credentials"), QStringLiteral(".netrc"),
        QStringLiteral(".config/gh"), QStringLiteral(".config/hub"), QStringLiteral(".config/glab-cli"),
        QStringLiteral(".pypirc"), QStringLiteral(".npmrc"), QStringLiteral(".cargo/credentials"),
        QStringLiteral(".cargo/credentials.toml"), QStringLiteral(".gem/credentials"),
        QStringLiteral(".composer/auth.json"), QStringLiteral(".config/composer/auth.json"),
        QStringLiteral(".m2/settings-security.xml"), QStringLiteral(".docker/config.json"), QStringLiteral(".kube"),
        QStringLiteral(".aws"), QStringLiteral(".azure"), QStringLiteral(".config/gcloud"), QStringLiteral(".oci"),
        QStringLiteral(".terraform.d/credentials.tfrc.json"), QStringLiteral(".vault-token"),
        QStringLiteral(".config/rclone"), QStringLiteral(".s3cfg"), QStringLiteral(".boto"),
        QStringLiteral(".pgpass"), QStringLiteral(".my.cnf"), QStringLiteral(".password-store"),
        // The display's cookies: with one, any program can read and type into the user's windows.
        QStringLiteral(".Xauthority"), QStringLiteral(".ICEauthority"),
    };
}

// Relative to a home folder and matched like toolCredentialPlaces(), so a folder entry such as
// .config/nvim includes the files in it.
QStringList startupPlaces()
{
    return {
        // Folders on the PATH.
        QStringLiteral(".local/bin"), QStringLiteral("bin"), QStringLiteral(".cargo/bin"), QStringLiteral("go/bin"),
        QStringLiteral(".npm-global"), QStringLiteral(".yarn/bin"), QStringLiteral(".deno/bin"),
        QStringLiteral(".bun/bin"), QStringLiteral(".pyenv/shims"), QStringLiteral(".pyenv/bin"),
        QStringLiteral(".rbenv/shims"), QStringLiteral(".nvm/nvm.sh"),
        // Files read at login, by every shell or by the desktop session.
        QStringLiteral(".pam_environment"), QStringLiteral(".config/environment.d"), QStringLiteral(".xprofile"),
        QStringLiteral(".xsessionrc"), QStringLiteral(".xsession"), QStringLiteral(".xinitrc"),
        QStringLiteral(".inputrc"), QStringLiteral(".bash_aliases"), QStringLiteral(".bash_completion"),
        QStringLiteral(".local/share/bash-completion"), QStringLiteral(".oh-my-zsh"), QStringLiteral(".zsh"),
        QStringLiteral(".config/zsh"), QStringLiteral(".tmux.conf"), QStringLiteral(".config/tmux"),
        QStringLiteral(".screenrc"), QStringLiteral(".local/share/systemd/user"), QStringLiteral(".config/direnv"),
        QStringLiteral(".local/share/direnv"), QStringLiteral(".local/share/applications"),
        QStringLiteral(".config/mimeapps.list"), QStringLiteral(".mailcap"), QStringLiteral(".config/starship.toml"),
        // Interpreters' and debuggers' start-up files.
        QStringLiteral(".pythonrc"), QStringLiteral(".pythonrc.py"), QStringLiteral(".ipython"),
        QStringLiteral(".irbrc"), QStringLiteral(".pryrc"), QStringLiteral(".Rprofile"),
        QStringLiteral(".julia/config"), QStringLiteral(".gdbinit"), QStringLiteral(".config/gdb"),
        QStringLiteral(".lldbinit"), QStringLiteral(".psqlrc"), QStringLiteral(".sqliterc"),
        QStringLiteral(".yarnrc"),
        // Editors' start-up files and plug-ins.
        QStringLiteral(".vimrc"), QStringLiteral(".gvimrc"), QStringLiteral(".exrc"), QStringLiteral(".vim"),
        QStringLiteral(".config/nvim"), QStringLiteral(".local/share/nvim"), QStringLiteral(".emacs"),
        QStringLiteral(".emacs.el"), QStringLiteral(".emacs.d"), QStringLiteral(".config/emacs"),
        QStringLiteral(".nanorc"), QStringLiteral(".config/nano"), QStringLiteral(".config/micro"),
        QStringLiteral(".config/Code/User"), QStringLiteral(".vscode/extensions"),
        // Other version control tools' settings, which name programs to run.
        QStringLiteral(".hgrc"), QStringLiteral(".config/hg"), QStringLiteral(".subversion/config"),
        // Terminals, which run what their settings name.
        QStringLiteral(".config/kitty"), QStringLiteral(".config/alacritty"), QStringLiteral(".wezterm.lua"),
        QStringLiteral(".config/wezterm"),
    };
}

QList<Location> protectedLocations(const QString &home, const std::optional<QString> &root)
{
    const QString profile = QStringLiteral("Shell profile tampering");
    const QString credential = QStringLiteral("Keyring credential read");
    const QString gitConfig = QStringLiteral("Git configuration that runs programs");
    const QString toolCredentials = QStringLiteral("Command-line tool credentials");
    const QString startup = QStringLiteral("Place that runs programs later");
    QList<Location> rows;
    // The user's home as spelled and as it really is, and every other home:
    // another account's keys and profile are as private as the user's own.
    QStringList homes = pathForms(home);
    QStringList others = pathForms(QStringLiteral("/root"));
    for (const QString &form : pathForms(QStringLiteral("/home")))
        others.append(form + QStringLiteral("/*"));
    for (const QString &other : std::as_const(others)) {
        if (!homes.contains(other))
            homes.append(other);
    }
    for (const QString &form : std::as_const(homes)) {
        const auto at = [&](const QString &relative) { return QDir::cleanPath(form + QLatin1Char('/') + relative); };
        // Order decides which reason is reported, since protectedReason() stops at the first
        // match. A candidate for .config/git/credentials meets the .config/git row here before its
        // own row among the tool credentials, so it is reported as Git configuration.
        rows += {
            {at(QStringLiteral(".ssh")), QStringLiteral("SSH key / config access")},
            {at(QStringLiteral(".bashrc")), profile},
            {at(QStringLiteral(".bash_profile")), profile},
            {at(QStringLiteral(".bash_login")), profile},
            {at(QStringLiteral(".bash_logout")), profile},
            {at(QStringLiteral(".profile")), profile},
            {at(QStringLiteral(".zshrc")), profile},
            {at(QStringLiteral(".zprofile")), profile},
            {at(QStringLiteral(".zshenv")), profile},
            {at(QStringLiteral(".zlogin")), profile},
            {at(QStringLiteral(".zlogout")), profile},
            {at(QStringLiteral(".config/fish")), profile},
            {at(QStringLiteral(".config/autostart")), QStringLiteral("Autostart entry (persistence)")},
            {at(QStringLiteral(".config/systemd/user")), QStringLiteral("User service change (persistence)")},
            {at(QStringLiteral(".local/share/keyrings")), credential},
            {at(QStringLiteral(".gnupg")), credential},
            {at(QStringLiteral(".gitconfig")), gitConfig},
            {at(QStringLiteral(".config/git")), gitConfig},
        };
        for (const QString &file : SecretsStore::keyFiles())
            rows.append({at(file), credential});
        for (const QString &relative : toolCredentialPlaces())
            rows.append({at(relative), toolCredentials});
        for (const QString &relative : startupPlaces())
            rows.append({at(relative), startup});
    }
    // The app's own secrets: the file store used where no Secret Service answers.
    for (const QString &form : pathForms(AppPaths::dataDir() + QStringLiteral("/secrets")))
        rows.append({form, credential});
    // The project's own git configuration and hooks: git runs what they name.
    if (root) {
        for (const QString &form : pathForms(*root)) {
            rows.append({form + QStringLiteral("/.git/config"), gitConfig});
            rows.append({form + QStringLiteral("/.git/hooks"), gitConfig});
        }
    }
    return rows;
}

// True for a relative pattern once the working folder has been lost track of. Forms starting with
// / or ~ don't depend on that folder, and an empty pattern names nothing.
bool isUnknown(const QString &pattern, const Folders &folders)
{
    return folders.lost && !pattern.isEmpty() && !pattern.startsWith(QLatin1Char('/'))
           && !pattern.startsWith(QLatin1Char('~'));
}

QStringList candidates(const QString &pattern, const Folders &folders, const QString &home, bool followLast)
{
    QStringList absolute;
    // Braces come first, as in a shell, because they can produce the leading ~ or /: {~,/tmp}/x is
    // two quite different places. Empty forms, such as one half of {,a}, are dropped.
    for (const QString &form : braceForms(pattern)) {
        if (form.isEmpty())
            continue;
        if (form.startsWith(QLatin1Char('~'))) {
            // ~user: some user's home; what follows is judged as under ours.
            const qsizetype slash = form.indexOf(QLatin1Char('/'));
            // Keeps everything from the first slash on: ~bob/.ssh is judged as .ssh in our home,
            // and a bare ~ or ~bob as the home itself.
            absolute.append(escaped(home) + (slash < 0 ? QString() : form.mid(slash)));
        } else if (form.startsWith(QLatin1Char('/'))) {
            absolute.append(form);
        } else {
            // A relative form yields one candidate for each folder the shell might be in.
            for (const QString &folder : folders.known)
                absolute.append(folder + QLatin1Char('/') + form);
            const QString clean = QDir::cleanPath(form);
            // When the starting folder is uncertain, climbing out of it may end in the home. The
            // leading .. parts are removed and the rest is placed there: ../../.ssh becomes .ssh
            // in the home, and a plain .. becomes the home.
            if ((folders.known.isEmpty() || folders.startUnknown)
                && (clean == QLatin1String("..") || clean.startsWith(QLatin1String("../")))) {
                QString rest = clean;
                while (rest == QLatin1String("..") || rest.startsWith(QLatin1String("../")))
                    rest = rest.mid(3);
                absolute.append(escaped(home) + QLatin1Char('/') + rest);
            }
        }
    }
    QStringList result;
    for (const QString &path : std::as_const(absolute)) {
        // Aliases are replaced before cleaning, because .. after an alias must climb from the
        // folder it stands for. With /p/a as the working folder, /proc/self/cwd/../x becomes
        // /p/a/../x and then /p/x; cleaning first would give /proc/self/x.
        for (const QString &plain : withoutAliases(path, folders, home)) {
            const QString clean = QDir::cleanPath(plain);
            if (!result.contains(clean))
                result.append(clean);
            // A pattern with wildcards names no single entry to look up, so only its written form
            // is kept.
            if (hasGlob(clean))
                continue;
            // Where it really is, links followed (all but the last part when asked).
            const QString literal = unescaped(clean);
            QString real;
            // The root has no last part to hold back, so it is resolved directly in both modes.
            if (followLast || literal == QLatin1String("/")) {
                real = resolved(literal);
            } else {
                const QFileInfo info(literal);
                // Resolves the parent but keeps the last name, so that a link is judged as the
                // link and not as its target. If /p/d leads to /data and k in it is a link, /p/d/k
                // gives /data/k, wherever k points.
                real = QDir::cleanPath(resolved(info.path()) + QLatin1Char('/') + info.fileName());
            }
            // The real path is literal text and is escaped to match the other entries, which are
            // patterns.
            if (real != literal && !result.contains(escaped(real)))
                result.append(escaped(real));
        }
    }
    return result;
}

// Reports the first location that the candidate could name or reach into, so the order of the list
// matters. The candidate is a pattern as candidates() returns it; no match gives nullopt.
std::optional<QString> protectedReason(const QString &candidate, const QList<Location> &locations)
{
    const QStringList pattern = parts(candidate);
    for (const Location &location : locations) {
        if (walk(pattern, 0, parts(location.path), 0, true))
            return location.reason;
    }
    return std::nullopt;
}

bool couldHold(const QString &candidate, const QString &folder)
{
    return walk(parts(candidate), 0, parts(folder), 0, false);
}

bool leavesProject(const QString &text, const Folders &folders, const QString &home, const std::optional<QString> &root)
{
    // Tested before anything else, since as an absolute path it would otherwise count as outside.
    if (text == QLatin1String("/dev/null"))
        return false;
    // With no project root there is nothing to compare against, so only the spelling is judged:
    // absolute, starting with ~, or climbing out once cleaned, as a/../../b does.
    if (!root) {
        const QString clean = QDir::cleanPath(text);
        return text.startsWith(QLatin1Char('/')) || text.startsWith(QLatin1Char('~')) || clean == QLatin1String("..")
               || clean.startsWith(QLatin1String("../"));
    }
    // The text is taken literally, so its wildcards and braces are escaped; ~ is not, and still
    // means the home. One candidate outside is enough: a link inside the project that leads to
    // /etc yields both its own path and /etc, and the second decides.
    const QStringList found = candidates(escaped(text), folders, home);
    return std::any_of(found.cbegin(), found.cend(), [&](const QString &candidate) { return isOutside(candidate, *root); });
}

// Expects a cleaned pattern, since a .. part would be compared as an ordinary name. Being under
// either spelling of the root counts as inside.
bool isOutside(const QString &candidate, const QString &root)
{
    const QStringList path = parts(candidate);
    for (const QString &form : pathForms(root)) {
        const QStringList folder = parts(form);
        if (path.size() < folder.size())
            continue;
        bool inside = true;
        for (qsizetype i = 0; i < folder.size() && inside; ++i)
            inside = !hasGlob(path.at(i)) && unescaped(path.at(i)) == folder.at(i);
        if (inside)
            return false;
    }
    return true;
}

// Works on plain text, without wildcards or cleaning, so both arguments must be spelled alike.
bool isSameOrBelow(const QString &path, const QString &folder)
{
    // Compared in place: this runs for every pair of places each command.
    if (!path.startsWith(folder))
        return false;
    // A shared prefix is not enough: /a/bc starts with /a/b, but the character after the prefix is
    // c, not a slash. A folder ending in a slash, such as /, already marks the boundary. The index
    // is valid because the path is longer than the folder by the time it is read.
    return path.size() == folder.size() || folder.endsWith(QLatin1Char('/')) || path.at(folder.size()) == QLatin1Char('/');
}

namespace {

// The path `head` ends with, before the colons and blanks that lead to a
// refusal's reason: quoted whole, or the last word; empty where none.
QString pathBefore(QString head)
{
    while (!head.isEmpty() && (head.back() == QLatin1Char(' ') || head.back() == QLatin1Char(':')))
        head.chop(1);
    if (head.isEmpty())
        return {};
    const QChar last = head.back();
    // A closing quote shows where the path ends, and the search goes back to its opening partner,
    // so blanks inside survive: cannot remove 'my file' gives 'my file'. Curly quotes have
    // distinct opening forms; the straight ones pair with themselves.
    if (QStringLiteral("'\"`\u2019\u201d").contains(last)) {
        const QChar open = last == QChar(0x2019) ? QChar(0x2018) : last == QChar(0x201d) ? QChar(0x201c) : last;
        const qsizetype start = head.lastIndexOf(open, head.size() - 2);
        return start < 0 ? QString() : head.mid(start, head.size() - start);
    }
    // Without quotes a blank can't be told from a separator, so only the last word is taken. If
    // there is no blank, lastIndexOf gives -1 and the whole text is returned.
    return head.mid(head.lastIndexOf(QLatin1Char(' ')) + 1);
}

// The path `quoted` names, without the quotes around it.
QString unquoted(QString quoted)
{
    // Each end is stripped on its own and repeatedly, so nested or unpaired quotes go too. Text
    // made only of quotes becomes empty, which refusalsIn() drops.
    while (!quoted.isEmpty() && QStringLiteral("'\"`\u2018\u201c").contains(quoted.front()))
        quoted.remove(0, 1);
    while (!quoted.isEmpty() && QStringLiteral("'\"`\u2019\u201d").contains(quoted.back()))
        quoted.chop(1);
    return quoted;
}

} // namespace

QList<Refusal> refusalsIn(const QString &output)
{
    // Written in lower case because they are sought in the lowered line.
    static const QStringList reasons{QStringLiteral("read-only file system"), QStringLiteral("device or resource busy"),
                                     QStringLiteral("resource busy"), QStringLiteral("invalid cross-device link"),
                                     QStringLiteral("permission denied"), QStringLiteral("operation not permitted")};
    QList<Refusal> refusals;
    for (const QString &line : output.split(QLatin1Char('\n'))) {
        const QString lowered = line.toLower();
        Refusal refusal;
        for (const QString &each : reasons) {
            // Looks for this reason's first usable occurrence. The wording ssh prints for a failed
            // key login is passed over, as it concerns a remote login and not a local path, but
            // the search goes on in case a real refusal follows on the same line.
            for (qsizetype at = lowered.indexOf(each); at >= 0; at = lowered.indexOf(each, at + 1)) {
                if (each == QLatin1String("permission denied") && lowered.mid(at).startsWith(QLatin1String("permission denied (publickey")))
                    continue;
                // The earliest reason in the line wins, so there is at most one refusal per line.
                // Device or resource busy also contains resource busy, but starts sooner and is
                // therefore kept. This depends on a new Refusal having a negative `at`.
                if (refusal.at < 0 || at < refusal.at) {
                    refusal.at = at;
                    refusal.reason = each;
                }
                break;
            }
        }
        if (refusal.at < 0)
            continue;
        refusal.line = line;
        // Programs put the path on either side of the reason, so both are tried. cat: /x:
        // Permission denied gives /x from before; zsh: permission denied: /x gives zsh from before
        // and /x from after. The paths are therefore guesses, and may include a program's name.
        const QString before = unquoted(pathBefore(line.left(refusal.at)));
        QString after = line.mid(refusal.at + refusal.reason.size());
        after = after.startsWith(QLatin1Char(':')) ? unquoted(after.mid(1).trimmed()) : QString();
        for (const QString &path : {before, after}) {
            if (!path.isEmpty())
                refusal.paths << path;
        }
        // Kept even when no path was found, so a caller must be ready for an empty `paths`.
        refusals << refusal;
    }
    return refusals;
}

} // namespace ShellPaths
