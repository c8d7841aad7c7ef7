#include "ShellProgramRules.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QMutex>
#include <QNetworkInterface>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSysInfo>

#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>

namespace ShellProgramRules {

const QString kGitRunsPrograms = QStringLiteral("Git configuration that runs programs");
const QString kRunsProgram = QStringLiteral("Runs a program named in its arguments");

namespace {

// A submodule's address relative to the superproject's remote ("../lib"),
// which git joins to that remote's address.
bool isRelativeAddress(const QString &address)
{
    if (!address.startsWith(QLatin1String("./")) && !address.startsWith(QLatin1String("../")))
        return false;
    return !address.contains(QLatin1String("::"))
           && std::none_of(address.cbegin(), address.cend(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
}

// Where git fetches and pushes: a remote's or a submodule's address, or a
// branch's remote. One on this machine, a helper or an unknown scheme runs
// programs there (the hooks of a repository a push reaches, a helper
// program): only network transports and remotes by name count.
bool isNetworkOrName(const QString &section, const QString &name, const QString &value)
{
    static const QRegularExpression remoteName(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._-]*$"));
    // "." is the repository itself: an upstream that is a branch of its own.
    if (section == QLatin1String("branch") && name == QLatin1String("remote"))
        return value == QLatin1String(".") || remoteName.match(value).hasMatch() || isNetworkAddress(value);
    if (section == QLatin1String("submodule") && name == QLatin1String("url"))
        return isNetworkAddress(value) || isRelativeAddress(value);
    return isNetworkAddress(value);
}

} // namespace

bool isInertSetting(const QString &key, const QString &value)
{
    const QString k = key.toLower();
    const QString v = value.trimmed();
    // What git itself writes when it makes a repository, and settings that
    // hold names, addresses, branches and choices among git's own ways.
    static const QSet<QString> exact{
        QStringLiteral("user.name"),           QStringLiteral("user.email"),
        QStringLiteral("author.name"),         QStringLiteral("author.email"),
        QStringLiteral("committer.name"),      QStringLiteral("committer.email"),
        QStringLiteral("user.signingkey"),     QStringLiteral("core.bare"),
        QStringLiteral("core.repositoryformatversion"), QStringLiteral("core.filemode"),
        QStringLiteral("core.logallrefupdates"), QStringLiteral("core.ignorecase"),
        QStringLiteral("core.precomposeunicode"), QStringLiteral("core.symlinks"),
        QStringLiteral("core.autocrlf"),       QStringLiteral("core.eol"),
        QStringLiteral("core.safecrlf"),       QStringLiteral("core.quotepath"),
        QStringLiteral("core.abbrev"),         QStringLiteral("core.commentchar"),
        QStringLiteral("core.sharedrepository"), QStringLiteral("init.defaultbranch"),
        QStringLiteral("push.default"),        QStringLiteral("push.autosetupremote"),
        QStringLiteral("push.followtags"),     QStringLiteral("pull.rebase"),
        QStringLiteral("pull.ff"),             QStringLiteral("fetch.prune"),
        QStringLiteral("fetch.prunetags"),     QStringLiteral("merge.ff"),
        QStringLiteral("merge.conflictstyle"), QStringLiteral("rebase.autosquash"),
        QStringLiteral("rebase.autostash"),    QStringLiteral("rebase.updaterefs"),
        QStringLiteral("branch.autosetupmerge"), QStringLiteral("branch.autosetuprebase"),
        QStringLiteral("branch.sort"),         QStringLiteral("tag.sort"),
        QStringLiteral("rerere.enabled"),      QStringLiteral("diff.renames"),
        QStringLiteral("diff.algorithm"),      QStringLiteral("diff.colormoved"),
        QStringLiteral("status.showuntrackedfiles"), QStringLiteral("log.decorate"),
        QStringLiteral("log.date"),            QStringLiteral("column.ui"),
        QStringLiteral("index.version"),       QStringLiteral("gc.auto"),
        QStringLiteral("gc.autodetach"),       QStringLiteral("extensions.objectformat"),
        QStringLiteral("extensions.worktreeconfig"), QStringLiteral("extensions.refstorage"),
        QStringLiteral("extensions.preciousobjects"), QStringLiteral("extensions.partialclone"),
        QStringLiteral("extensions.noop")};
    if (exact.contains(k) || k.startsWith(QLatin1String("color.")) || k.startsWith(QLatin1String("advice.")))
        return true;
    // An alias runs git with words git reads its own way (abbreviated
    // options, its own quoting): never taken as inert.
    if (k.startsWith(QLatin1String("alias.")))
        return false;
    // Keys with a name between: remote.<name>.url, branch.<name>.merge…
    const qsizetype first = k.indexOf(QLatin1Char('.'));
    const qsizetype last = k.lastIndexOf(QLatin1Char('.'));
    if (first < 0 || first == last)
        return false;
    const QString section = k.left(first);
    const QString name = k.mid(last + 1);
    if (section == QLatin1String("remote")) {
        // pushurl, push and mirror send the user's pushes elsewhere or
        // force them: not inert.
        static const QSet<QString> remote{
            QStringLiteral("url"),  QStringLiteral("fetch"),
            QStringLiteral("tagopt"),  QStringLiteral("prune"),    QStringLiteral("prunetags"),
            QStringLiteral("skipdefaultupdate"), QStringLiteral("skipfetchall"), QStringLiteral("promisor"),
            QStringLiteral("partialclonefilter")};
        if (name == QLatin1String("url"))
            return isNetworkOrName(section, name, value);
        return remote.contains(name);
    }
    if (section == QLatin1String("branch")) {
        static const QSet<QString> branch{QStringLiteral("merge"), QStringLiteral("rebase"),
                                          QStringLiteral("description")};
        return branch.contains(name) || (name == QLatin1String("remote") && isNetworkOrName(section, name, value));
    }
    if (section == QLatin1String("submodule")) {
        static const QSet<QString> submodule{QStringLiteral("url"), QStringLiteral("active"), QStringLiteral("path"),
                                             QStringLiteral("branch"), QStringLiteral("ignore"),
                                             QStringLiteral("shallow"), QStringLiteral("fetchrecursesubmodules")};
        static const QSet<QString> updates{QStringLiteral("checkout"), QStringLiteral("rebase"), QStringLiteral("merge"),
                                           QStringLiteral("none")};
        if (name == QLatin1String("update"))
            return updates.contains(v.toLower());
        if (name == QLatin1String("url"))
            return isNetworkOrName(section, name, value);
        return submodule.contains(name);
    }
    return false;
}

namespace {

// What git takes for a URL's scheme (letters, digits, '+', '-', '.', a
// letter or digit first) in front of "://", or in front of "::" for a
// transport helper.
qsizetype schemeLength(const QString &address)
{
    qsizetype at = 0;
    while (at < address.size()) {
        const QChar c = address.at(at);
        const bool ascii = c.unicode() < 128;
        const bool alphanumeric = ascii && c.isLetterOrNumber();
        if (!(alphanumeric || (at > 0 && (c == u'+' || c == u'-' || c == u'.'))))
            break;
        ++at;
    }
    return at;
}

// A host as ssh and git take it: no option to a program ('-' first), no
// escapes git would decode into one, nothing but a host's characters.
bool isPlainHost(const QString &host)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_][A-Za-z0-9._-]*$"));
    return plain.match(host).hasMatch();
}

bool isThisMachine(QString host);

// The names the hosts file gives one of this machine's addresses, read
// again whenever the file changed.
QStringList hostsFileNamesOfThisMachine()
{
    static QMutex lock;
    static QDateTime seen;
    static QStringList names;
    const QMutexLocker locked(&lock);
    const QString path = QStringLiteral("/etc/hosts");
    const QDateTime changed = QFileInfo(path).lastModified();
    if (changed == seen)
        return names;
    seen = changed;
    names.clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return names;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QList<QByteArray> fields = line.first(line.contains('#') ? line.indexOf('#') : line.size()).simplified().split(' ');
        if (fields.size() < 2)
            continue;
        // Only an address by number: a name there is no address at all.
        in_addr v4{};
        in6_addr v6{};
        const bool number = ::inet_aton(fields.first().constData(), &v4) != 0
                            || ::inet_pton(AF_INET6, fields.first().constData(), &v6) == 1;
        if (!number || !isThisMachine(QString::fromLatin1(fields.first())))
            continue;
        for (qsizetype at = 1; at < fields.size(); ++at) {
            QString name = QString::fromUtf8(fields.at(at)).toLower();
            while (name.endsWith(QLatin1Char('.')))
                name.chop(1);
            names << name;
        }
    }
    return names;
}

// Whether `host` names this machine: a loopback or unspecified address in
// any spelling the resolver takes ("127.1", "2130706433", "[::ffff:127.0.0.1]"),
// an address of one of its interfaces, a loopback name, its own name, or a
// name the hosts file gives one of those. Git over ssh or its daemon to
// such a host runs the far repository's hooks here, outside the walls.
// (A name that a name server elsewhere resolves to this machine is not
// known here: nothing is asked of the network.)
bool isThisMachine(QString host)
{
    host = host.toLower();
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    while (host.endsWith(QLatin1Char('.')))
        host.chop(1);
    const QByteArray bytes = host.toLatin1();
    // One of this machine's own interfaces' addresses.
    const auto ownAddress = [](const QHostAddress &address) {
        const QList<QHostAddress> all = QNetworkInterface::allAddresses();
        return std::any_of(all.cbegin(), all.cend(), [&](const QHostAddress &each) { return each.isEqual(address); });
    };
    in_addr v4{};
    if (::inet_aton(bytes.constData(), &v4) != 0) {
        const quint32 address = ntohl(v4.s_addr);
        return (address >> 24) == 127 || address == 0 || ownAddress(QHostAddress(address));
    }
    in6_addr v6{};
    if (::inet_pton(AF_INET6, bytes.constData(), &v6) == 1) {
        if (IN6_IS_ADDR_LOOPBACK(&v6) || IN6_IS_ADDR_UNSPECIFIED(&v6))
            return true;
        if (IN6_IS_ADDR_V4MAPPED(&v6)) {
            const quint32 address = quint32(v6.s6_addr[12]) << 24 | quint32(v6.s6_addr[13]) << 16
                                    | quint32(v6.s6_addr[14]) << 8 | quint32(v6.s6_addr[15]);
            return (address >> 24) == 127 || address == 0 || ownAddress(QHostAddress(address));
        }
        return ownAddress(QHostAddress(v6.s6_addr));
    }
    static const QStringList loopbackNames{
        QStringLiteral("localhost"),  QStringLiteral("localhost.localdomain"),  QStringLiteral("ip6-localhost"),
        QStringLiteral("ip6-loopback"), QStringLiteral("localhost4"), QStringLiteral("localhost4.localdomain4"),
        QStringLiteral("localhost6"), QStringLiteral("localhost6.localdomain6")};
    if (loopbackNames.contains(host) || host.endsWith(QLatin1String(".localhost")))
        return true;
    const QString own = QSysInfo::machineHostName().toLower();
    if (!own.isEmpty() && (host == own || host == own.section(QLatin1Char('.'), 0, 0)))
        return true;
    return hostsFileNamesOfThisMachine().contains(host);
}

// `[user@]host[:port]` of a URL, or `[user@]host` of an scp-like address,
// with an IPv6 host in brackets; never this machine.
bool isPlainAuthority(const QString &authority, bool port)
{
    QString rest = authority;
    const qsizetype at = rest.lastIndexOf(QLatin1Char('@'));
    if (at >= 0) {
        static const QRegularExpression user(QStringLiteral("^[A-Za-z0-9_][A-Za-z0-9._+-]*$"));
        if (!user.match(rest.left(at)).hasMatch())
            return false;
        rest = rest.mid(at + 1);
    }
    if (rest.startsWith(QLatin1Char('['))) {
        // One pattern each: a single static would keep whichever the first
        // call chose.
        static const QRegularExpression withPort(QStringLiteral("^\\[[0-9A-Fa-f:.]+\\](:[0-9]+)?$"));
        static const QRegularExpression bare(QStringLiteral("^\\[[0-9A-Fa-f:.]+\\]$"));
        return (port ? withPort : bare).match(rest).hasMatch()
               && !isThisMachine(rest.left(rest.indexOf(QLatin1Char(']')) + 1));
    }
    if (port) {
        static const QRegularExpression withPort(QStringLiteral(":[0-9]*$"));
        rest.remove(withPort);
    }
    return isPlainHost(rest) && !isThisMachine(rest);
}

} // namespace

bool isNetworkAddress(const QString &address)
{
    // Nothing git would read past: blanks, control characters, escapes.
    for (const QChar c : address) {
        if (c.unicode() <= 0x20 || c.unicode() == 0x7f || c.category() == QChar::Other_Format)
            return false;
    }
    if (address.isEmpty() || address.startsWith(QLatin1Char('-')))
        return false;
    const qsizetype scheme = schemeLength(address);
    // "scheme://…": git runs its own transport for file, git and ssh, and
    // the helper git-remote-<scheme> for any other; of those only the
    // network ones count, spelled as git compares them (lower case).
    if (scheme > 0 && address.mid(scheme, 3) == QLatin1String("://")) {
        static const QStringList network{QStringLiteral("https"), QStringLiteral("http"), QStringLiteral("git"),
                                         QStringLiteral("ssh"), QStringLiteral("git+ssh"), QStringLiteral("ssh+git")};
        if (!network.contains(address.left(scheme)))
            return false;
        const QString rest = address.mid(scheme + 3);
        const qsizetype slash = rest.indexOf(QLatin1Char('/'));
        const QString authority = slash < 0 ? rest : rest.left(slash);
        // An ssh path git hands to the far side as an option is refused by
        // git; it is no address here either.
        if (slash >= 0 && rest.mid(slash + 1).startsWith(QLatin1Char('-')))
            return false;
        return !authority.isEmpty() && isPlainAuthority(authority, true);
    }
    // "helper::address": git runs git-remote-<helper> (ext:: runs a command).
    if (scheme > 0 && address.mid(scheme, 2) == QLatin1String("::"))
        return false;
    // scp-like "[user@]host:path", which git reads as ssh where no slash
    // comes before the first colon; anything else is a path here.
    qsizetype colon = -1;
    if (address.contains(QLatin1String("@[")) || address.startsWith(QLatin1Char('['))) {
        const qsizetype close = address.indexOf(QLatin1Char(']'));
        if (close < 0 || address.mid(close + 1, 1) != QLatin1String(":"))
            return false;
        colon = close + 1;
    } else {
        colon = address.indexOf(QLatin1Char(':'));
    }
    if (colon <= 0)
        return false;
    const QString authority = address.left(colon);
    const QString path = address.mid(colon + 1);
    if (authority.contains(QLatin1Char('/')) || path.startsWith(QLatin1String("//")) || path.startsWith(QLatin1Char(':'))
        || path.startsWith(QLatin1Char('-')))
        return false;
    return isPlainAuthority(authority, false);
}

bool isEverydaySetting(const QString &key, const QString &value)
{
    const QString k = key.toLower();
    if (k == QLatin1String("user.name") || k == QLatin1String("user.email"))
        return true;
    // What `git sparse-checkout` sets: which files the worktree holds, and
    // that each worktree reads settings of its own (files closed like the
    // rest). Plain switches; none runs anything.
    static const QStringList switches{QStringLiteral("core.sparsecheckout"), QStringLiteral("core.sparsecheckoutcone"),
                                      QStringLiteral("index.sparse"), QStringLiteral("extensions.worktreeconfig")};
    static const QStringList booleans{QStringLiteral("true"), QStringLiteral("false"), QStringLiteral("yes"),
                                      QStringLiteral("no"), QStringLiteral("on"), QStringLiteral("off"),
                                      QStringLiteral("1"), QStringLiteral("0")};
    if (switches.contains(k))
        return booleans.contains(value.toLower());
    // The format an extension asks for, which git raises as it sets one.
    if (k == QLatin1String("core.repositoryformatversion"))
        return value == QLatin1String("0") || value == QLatin1String("1");
    const qsizetype first = k.indexOf(QLatin1Char('.'));
    const qsizetype last = k.lastIndexOf(QLatin1Char('.'));
    if (first < 0 || first == last)
        return false;
    const QString section = k.left(first);
    const QString subsection = key.mid(first + 1, last - first - 1);
    const QString name = k.mid(last + 1);
    if (section == QLatin1String("branch")) {
        // A remote by name (the caller knows which are there), or a network address.
        if (name == QLatin1String("remote"))
            return isNetworkOrName(section, name, value);
        if (name == QLatin1String("merge"))
            return value.startsWith(QLatin1String("refs/")) && !value.contains(QLatin1Char(' '));
        if (name == QLatin1String("rebase"))
            return QStringList{QStringLiteral("true"), QStringLiteral("false"), QStringLiteral("merges")}.contains(value);
        return name == QLatin1String("description");
    }
    if (section == QLatin1String("remote")) {
        if (name == QLatin1String("url"))
            return isNetworkOrName(section, name, value);
        if (name == QLatin1String("fetch")) {
            const QRegularExpression line(QStringLiteral("^\\+?refs/heads/[^:\\s]*:refs/remotes/")
                                          + QRegularExpression::escape(subsection) + QStringLiteral("/[^:\\s]*$"));
            return line.match(value).hasMatch();
        }
        if (name == QLatin1String("tagopt"))
            return value == QLatin1String("--no-tags") || value == QLatin1String("--tags");
        return false;
    }
    if (section == QLatin1String("submodule")) {
        if (name == QLatin1String("url"))
            return isNetworkOrName(section, name, value);
        if (name == QLatin1String("active"))
            return value == QLatin1String("true") || value == QLatin1String("false");
        if (name == QLatin1String("update"))
            return QStringList{QStringLiteral("checkout"), QStringLiteral("rebase"), QStringLiteral("merge"),
                               QStringLiteral("none")}
                .contains(value);
        return false;
    }
    return false;
}

bool runsPrograms(const QString &key, const QString &value)
{
    return !isInertSetting(key, value);
}

namespace {

using ShellInvocation::Invocation;
using ShellInvocation::Options;
using ShellInvocation::options;

const QString kEnvironmentProgram = QStringLiteral("Environment that names a program to run");
const QString kOutsideEdit = QStringLiteral("Edits files outside the project (sed -i)");
const QString kSedScript = QStringLiteral("Sed script that runs a command or writes a file");
const QString kAwkProgram = QStringLiteral("Awk program that runs commands");

// `git config …` that sets a key that is not inert: "key value", "set key
// value", with --add / --replace-all, in any file. A section renamed may
// turn inert entries into ones that run programs ([x] st = … becoming an
// alias): it counts too.
bool gitConfigRunsPrograms(const QStringList &rest)
{
    static const QSet<QString> takesValue{QStringLiteral("-f"),        QStringLiteral("--file"),
                                          QStringLiteral("--blob"),    QStringLiteral("--type"),
                                          QStringLiteral("--default"), QStringLiteral("--comment"),
                                          QStringLiteral("--value"),   QStringLiteral("-t")};
    QStringList operands;
    for (qsizetype at = 0; at < rest.size(); ++at) {
        const QString &arg = rest.at(at);
        if (arg == QLatin1String("--rename-section"))
            return true;
        // Reading and listing set nothing.
        if (arg.startsWith(QLatin1String("--get")) || arg == QLatin1String("--list") || arg == QLatin1String("-l"))
            return false;
        // Removing a key or section of an upstream, a remote or the user's
        // name goes with everyday git; anything else is the user's to approve.
        if (arg.startsWith(QLatin1String("--unset")) || arg == QLatin1String("--remove-section")) {
            const QStringList left = rest.mid(at + 1);
            const auto named = std::find_if(left.cbegin(), left.cend(),
                                            [](const QString &word) { return !word.startsWith(QLatin1Char('-')); });
            const QString key = named == left.cend() ? QString() : named->toLower();
            return !(key.startsWith(QLatin1String("branch.")) || key.startsWith(QLatin1String("remote."))
                     || key.startsWith(QLatin1String("user.")));
        }
        if (takesValue.contains(arg)) {
            ++at;
            continue;
        }
        if (arg == QLatin1String("--"))
            continue;
        if (!arg.startsWith(QLatin1Char('-')))
            operands.append(arg);
    }
    if (!operands.isEmpty() && operands.first() == QLatin1String("rename-section"))
        return true;
    if (!operands.isEmpty() && (operands.first() == QLatin1String("unset") || operands.first() == QLatin1String("remove-section"))) {
        const QString key = operands.value(1).toLower();
        return !(key.startsWith(QLatin1String("branch.")) || key.startsWith(QLatin1String("remote."))
                 || key.startsWith(QLatin1String("user.")));
    }
    static const QSet<QString> setsNothing{QStringLiteral("get"), QStringLiteral("list"), QStringLiteral("edit")};
    if (!operands.isEmpty() && setsNothing.contains(operands.first()))
        return false;
    if (!operands.isEmpty() && operands.first() == QLatin1String("set"))
        operands.removeFirst();
    // Stored, a setting outlives the command: only the everyday ones go
    // unasked; every other one is for the user to approve by name.
    return operands.size() >= 2 && !isEverydaySetting(operands.at(0), operands.at(1));
}

// Whether a sed script runs a command (the e command, the e flag of s) or
// writes a file (w, W, the w flag of s).
bool sedScriptRunsOrWrites(const QString &script)
{
    const qsizetype n = script.size();
    qsizetype i = 0;
    // Skips a delimited part (a regular expression or replacement) that
    // starts after its opening delimiter; returns the index after the closer.
    const auto skipPart = [&](QChar delimiter) {
        while (i < n && script.at(i) != delimiter) {
            if (script.at(i) == u'\\')
                ++i;
            ++i;
        }
        ++i;
    };
    const auto skipLine = [&] {
        while (i < n && script.at(i) != u'\n')
            ++i;
    };
    while (i < n) {
        const QChar c = script.at(i);
        if (c.isSpace() || c == u';' || c == u'{' || c == u'}' || c == u'!' || c.isDigit() || c == u'$' || c == u','
            || c == u'~' || c == u'+') {
            ++i;
            continue;
        }
        if (c == u'/' || c == u'\\') { // an address: /re/ or \cREc
            const QChar delimiter = c == u'\\' && i + 1 < n ? script.at(i + 1) : u'/';
            i += c == u'\\' ? 2 : 1;
            skipPart(delimiter);
            while (i < n && (script.at(i) == u'I' || script.at(i) == u'M'))
                ++i;
            continue;
        }
        ++i;
        switch (c.unicode()) {
        case u'e':
        case u'w':
        case u'W':
            return true;
        case u's': {
            if (i >= n)
                return false;
            const QChar delimiter = script.at(i++);
            skipPart(delimiter);
            skipPart(delimiter);
            while (i < n && script.at(i) != u';' && script.at(i) != u'\n' && script.at(i) != u'}') {
                if (script.at(i) == u'e' || script.at(i) == u'w')
                    return true;
                ++i;
            }
            break;
        }
        case u'y': {
            if (i >= n)
                return false;
            const QChar delimiter = script.at(i++);
            skipPart(delimiter);
            skipPart(delimiter);
            break;
        }
        case u'a':
        case u'i':
        case u'c':
        case u'r':
        case u'R':
        case u':':
        case u'b':
        case u't':
        case u'T':
            skipLine(); // text, a file name or a label
            break;
        default:
            break;
        }
    }
    return false;
}

// The scripts of a sed command (-e, --expression, or the first operand),
// and whether one comes from a file the check cannot read.
std::optional<QString> sedReason(const QStringList &args)
{
    QStringList scripts;
    QStringList operands;
    bool fromFile = false;
    for (qsizetype at = 0; at < args.size(); ++at) {
        const QString &arg = args.at(at);
        if (arg == QLatin1String("-e") || arg == QLatin1String("--expression"))
            scripts.append(args.value(++at));
        else if (arg.startsWith(QLatin1String("--expression=")))
            scripts.append(arg.section(QLatin1Char('='), 1));
        else if (arg == QLatin1String("-f") || arg.startsWith(QLatin1String("--file")))
            fromFile = true;
        else if (arg == QLatin1String("-l"))
            ++at;
        else if (arg.startsWith(QLatin1Char('-')) && !arg.startsWith(QLatin1String("--")) && arg.size() > 1) {
            const qsizetype e = arg.indexOf(QLatin1Char('e'));
            const qsizetype f = arg.indexOf(QLatin1Char('f'));
            const qsizetype i = arg.indexOf(QLatin1Char('i'));
            if (i >= 0 && (e < 0 || i < e) && (f < 0 || i < f))
                continue; // -i takes the rest of the word as its suffix
            if (e >= 0)
                scripts.append(e + 1 < arg.size() ? arg.mid(e + 1) : args.value(++at));
            else if (f >= 0)
                fromFile = true;
        } else if (!arg.startsWith(QLatin1Char('-'))) {
            operands.append(arg);
        }
    }
    if (scripts.isEmpty() && !fromFile && !operands.isEmpty())
        scripts.append(operands.first());
    if (fromFile || std::any_of(scripts.cbegin(), scripts.cend(), sedScriptRunsOrWrites))
        return kSedScript;
    return std::nullopt;
}

// An awk program that runs commands: system(), or a pipe to or from a
// command; a program read from a file cannot be seen.
std::optional<QString> awkReason(const QStringList &args)
{
    QString program;
    for (qsizetype at = 0; at < args.size(); ++at) {
        const QString &arg = args.at(at);
        if (arg == QLatin1String("-f") || arg.startsWith(QLatin1String("--file")) || arg == QLatin1String("-e")
            || arg.startsWith(QLatin1String("--source")) || arg.startsWith(QLatin1String("-f")))
            return kAwkProgram;
        if (arg == QLatin1String("-F") || arg == QLatin1String("-v"))
            ++at;
        else if (arg == QLatin1String("--"))
            continue;
        else if (!arg.startsWith(QLatin1Char('-'))) {
            program = arg;
            break;
        }
    }
    static const QRegularExpression runs(QStringLiteral("\\bsystem\\s*\\(|(^|[^|])\\|([^|]|$)"));
    return runs.match(program).hasMatch() ? std::optional<QString>(kAwkProgram) : std::nullopt;
}


} // namespace

std::optional<QString> gitReason(const QStringList &args)
{
    // An ext:: address runs the command it names.
    if (std::any_of(args.cbegin(), args.cend(),
                    [](const QString &arg) { return arg.contains(QLatin1String("ext::"), Qt::CaseInsensitive); }))
        return kRunsProgram;
    // git's own options come before its verb; -c sets a key for this one
    // run, and --config-env takes the value from the environment, which the
    // check cannot read.
    const ShellInvocation::GitCommand git = ShellInvocation::gitCommand(args);
    for (const QString &setting : git.settings) {
        if (runsPrograms(setting.section(QLatin1Char('='), 0, 0), setting.section(QLatin1Char('='), 1)))
            return kGitRunsPrograms;
    }
    for (const QString &setting : git.environmentSettings) {
        if (runsPrograms(setting.section(QLatin1Char('='), 0, 0), QStringLiteral("!")))
            return kGitRunsPrograms;
    }
    if (git.verbAt < 0)
        return std::nullopt;
    const qsizetype at = git.verbAt;
    const QString sub = git.verb;
    const QStringList rest = args.mid(at + 1);
    const Options o = options(rest);
    if (sub == QLatin1String("config") && gitConfigRunsPrograms(rest))
        return kGitRunsPrograms;
    // clone's own -c/--config sets a key in the repository it makes, which
    // the checkout it then makes runs by.
    if (sub == QLatin1String("clone")) {
        for (qsizetype i = 0; i < rest.size(); ++i) {
            const QString &arg = rest.at(i);
            if (arg == QLatin1String("--"))
                break;
            QString setting;
            if (arg == QLatin1String("--config"))
                setting = rest.value(++i);
            else if (arg.startsWith(QLatin1String("--config=")))
                setting = arg.mid(9);
            else if (arg.startsWith(QLatin1Char('-')) && !arg.startsWith(QLatin1String("--"))) {
                // A cluster of short options (-qc key=value): -b, -o, -u and
                // -j take the rest of the word or the next one, as -c does.
                for (qsizetype at = 1; at < arg.size(); ++at) {
                    const QChar letter = arg.at(at);
                    if (letter == u'c') {
                        setting = at + 1 < arg.size() ? arg.mid(at + 1) : rest.value(++i);
                        break;
                    }
                    if (letter == u'b' || letter == u'o' || letter == u'u' || letter == u'j') {
                        if (at + 1 == arg.size())
                            ++i;
                        break;
                    }
                }
            }
            if (setting.isEmpty())
                continue;
            if (runsPrograms(setting.section(QLatin1Char('='), 0, 0), setting.section(QLatin1Char('='), 1)))
                return kGitRunsPrograms;
        }
    }
    if (sub == QLatin1String("reset") && o.hasLong("hard"))
        return QStringLiteral("Discards uncommitted work (git reset --hard)");
    if (sub == QLatin1String("clean") && (o.hasShort('f') || o.hasLong("force")))
        return QStringLiteral("Deletes untracked files (git clean -f)");
    if (sub == QLatin1String("push")) {
        const bool plusRefspec = std::any_of(o.operands.cbegin(), o.operands.cend(),
                                             [](const QString &ref) { return ref.startsWith(QLatin1Char('+')); });
        if (o.hasShort('f') || o.hasLong("force") || o.hasLong("force-with-lease") || o.hasLong("force-if-includes")
            || plusRefspec)
            return QStringLiteral("Force push (git push --force)");
    }
    if (sub == QLatin1String("checkout")) {
        const bool pathspec = rest.contains(QStringLiteral("--")) || o.operands.contains(QStringLiteral("."));
        if (pathspec || o.hasShort('f') || o.hasLong("force"))
            return QStringLiteral("Discards uncommitted changes (git checkout / git restore)");
    }
    if (sub == QLatin1String("restore")) {
        const bool onlyStaged = (o.hasShort('S') || o.hasLong("staged")) && !o.hasShort('W') && !o.hasLong("worktree");
        if (!onlyStaged && !o.operands.isEmpty())
            return QStringLiteral("Discards uncommitted changes (git checkout / git restore)");
    }
    if (sub == QLatin1String("branch")
        && (o.hasShort('D') || ((o.hasShort('d') || o.hasLong("delete")) && (o.hasShort('f') || o.hasLong("force")))))
        return QStringLiteral("Force branch delete (git branch -D)");
    // Subcommands told to run a program of the caller's choosing.
    if ((sub == QLatin1String("difftool") || sub == QLatin1String("mergetool")) && (o.hasShort('x') || o.hasLong("extcmd")))
        return kRunsProgram;
    if (o.hasLong("upload-pack") || o.hasLong("receive-pack") || o.hasLong("exec")
        || (sub == QLatin1String("clone") && o.hasShort('u')))
        return kRunsProgram;
    if (sub == QLatin1String("grep") && (o.hasShort('O') || o.hasLong("open-files-in-pager")))
        return kRunsProgram;
    if (sub == QLatin1String("rebase") && o.hasShort('x'))
        return kRunsProgram;
    if (sub == QLatin1String("bisect") && o.operands.value(0) == QLatin1String("run"))
        return kRunsProgram;
    if (sub == QLatin1String("submodule") && o.operands.contains(QStringLiteral("foreach")))
        return kRunsProgram;
    if (sub == QLatin1String("filter-branch"))
        return kRunsProgram;
    return std::nullopt;
}

// Variables that name a program to run, a place programs or configuration
// are read from, or code an interpreter loads: set for a command, they
// decide what it runs.
std::optional<QString> environmentReason(const QStringList &assignments)
{
    static const QSet<QString> gitConfig{QStringLiteral("GIT_CONFIG"), QStringLiteral("GIT_CONFIG_COUNT"),
                                         QStringLiteral("GIT_CONFIG_PARAMETERS"), QStringLiteral("GIT_CONFIG_GLOBAL"),
                                         QStringLiteral("GIT_CONFIG_SYSTEM"), QStringLiteral("GIT_DIR"),
                                         QStringLiteral("GIT_COMMON_DIR"), QStringLiteral("HOME"),
                                         QStringLiteral("XDG_CONFIG_HOME")};
    static const QSet<QString> programs{
        QStringLiteral("GIT_SSH"),        QStringLiteral("GIT_EXTERNAL_DIFF"), QStringLiteral("PAGER"),
        QStringLiteral("EDITOR"),         QStringLiteral("VISUAL"),            QStringLiteral("GIT_EXEC_PATH"),
        QStringLiteral("GIT_TEMPLATE_DIR"), QStringLiteral("GIT_ALLOW_PROTOCOL"), QStringLiteral("LD_PRELOAD"),
        QStringLiteral("LD_LIBRARY_PATH"), QStringLiteral("LD_AUDIT"),         QStringLiteral("BASH_ENV"),
        QStringLiteral("ENV"),            QStringLiteral("PATH"),              QStringLiteral("PROMPT_COMMAND"),
        QStringLiteral("NODE_OPTIONS"),   QStringLiteral("PYTHONSTARTUP"),     QStringLiteral("PYTHONPATH"),
        QStringLiteral("PERL5OPT"),       QStringLiteral("PERL5LIB"),          QStringLiteral("RUBYOPT"),
        QStringLiteral("LESSOPEN"),       QStringLiteral("LESSCLOSE"),         QStringLiteral("BROWSER"),
        QStringLiteral("RUSTC_WRAPPER"),  QStringLiteral("RUSTC"),             QStringLiteral("ZDOTDIR"),
        QStringLiteral("MAKEFLAGS"),      QStringLiteral("SHELL")};
    static const QRegularExpression programSuffix(QStringLiteral("_(COMMAND|EDITOR|PAGER|ASKPASS|PROGRAM|SHELL|WRAPPER)$"));
    for (const QString &assignment : assignments) {
        const QString name = assignment.section(QLatin1Char('='), 0, 0).remove(QLatin1Char('+')).toUpper();
        if (gitConfig.contains(name) || name.startsWith(QLatin1String("GIT_CONFIG_KEY_"))
            || name.startsWith(QLatin1String("GIT_CONFIG_VALUE_")))
            return kGitRunsPrograms;
        if (programs.contains(name) || programSuffix.match(name).hasMatch() || name.startsWith(QLatin1String("NPM_CONFIG_")))
            return kEnvironmentProgram;
    }
    return std::nullopt;
}

// Tools that run a program named in their arguments, or read the program
// they run from somewhere else.
std::optional<QString> namedProgramReason(const Invocation &command, const std::function<bool(const QString &)> &leavesProject)
{
    const QString &name = command.name;
    const QStringList &args = command.args;
    const auto hasArg = [&](std::initializer_list<const char *> prefixes) {
        return std::any_of(args.cbegin(), args.cend(), [&](const QString &arg) {
            for (const char *prefix : prefixes) {
                const QLatin1String p(prefix);
                if (arg == p || (arg.startsWith(p) && arg.at(p.size()) == u'='))
                    return true;
            }
            return false;
        });
    };
    if (name == QLatin1String("sed") || name == QLatin1String("gsed")) {
        if (auto reason = sedReason(args))
            return reason;
        const QStringList edited = ShellInvocation::outputsOf(command);
        if (std::any_of(edited.cbegin(), edited.cend(), [&](const QString &file) { return leavesProject(file); }))
            return kOutsideEdit;
    }
    if (name == QLatin1String("awk") || name == QLatin1String("gawk") || name == QLatin1String("mawk")
        || name == QLatin1String("nawk"))
        return awkReason(args);
    if (name == QLatin1String("make") || name == QLatin1String("gmake")) {
        for (qsizetype at = 0; at < args.size(); ++at) {
            const QString &arg = args.at(at);
            const QString variable = arg.section(QLatin1Char('='), 0, 0).section(QLatin1Char(':'), 0, 0).trimmed();
            if (ShellInvocation::isAssignment(arg.section(QLatin1Char(':'), 0, 0) + QLatin1Char('='))
                && arg.contains(QLatin1Char('='))
                && (variable == QLatin1String("SHELL") || variable == QLatin1String(".SHELLFLAGS")
                    || variable == QLatin1String("MAKESHELL")))
                return kRunsProgram;
            if (arg.startsWith(QLatin1String(".SHELLFLAGS")))
                return kRunsProgram;
            if (arg == QLatin1String("-E") || arg.startsWith(QLatin1String("--eval")))
                return kRunsProgram;
            QString file;
            if (arg == QLatin1String("-f") || arg == QLatin1String("--file") || arg == QLatin1String("--makefile"))
                file = args.value(at + 1);
            else if (arg.startsWith(QLatin1String("--file=")) || arg.startsWith(QLatin1String("--makefile=")))
                file = arg.section(QLatin1Char('='), 1);
            else if (arg.startsWith(QLatin1String("-f")) && !arg.startsWith(QLatin1String("--")))
                file = arg.mid(2);
            if (!file.isEmpty() && leavesProject(file))
                return kRunsProgram;
        }
    }
    if ((name == QLatin1String("rg") || name == QLatin1String("ripgrep")) && hasArg({"--pre"}))
        return kRunsProgram;
    if (name == QLatin1String("tar") || name == QLatin1String("bsdtar")) {
        if (hasArg({"--use-compress-program", "--to-command", "--info-script", "--new-volume-script", "--rsh-command",
                    "--rmt-command"}))
            return kRunsProgram;
        for (const QString &arg : args) {
            if (arg.startsWith(QLatin1String("--checkpoint-action")) && arg.contains(QLatin1String("exec")))
                return kRunsProgram;
            if (arg.startsWith(QLatin1Char('-')) && !arg.startsWith(QLatin1String("--"))
                && (arg.contains(QLatin1Char('I')) || arg.contains(QLatin1Char('F'))))
                return kRunsProgram;
        }
    }
    if (name == QLatin1String("go")) {
        static const QRegularExpression exec(QStringLiteral("^--?(exec|toolexec|vettool)(=|$)"));
        if (std::any_of(args.cbegin(), args.cend(), [](const QString &arg) { return exec.match(arg).hasMatch(); }))
            return kRunsProgram;
    }
    if (name == QLatin1String("npm") || name == QLatin1String("pnpm") || name == QLatin1String("yarn")
        || name == QLatin1String("npx")) {
        if (hasArg({"--script-shell", "--shell", "--node-options"}))
            return kRunsProgram;
        const QStringList folders = ShellInvocation::foldersOf(command);
        if (std::any_of(folders.cbegin(), folders.cend(), [&](const QString &folder) { return leavesProject(folder); }))
            return kRunsProgram;
    }
    if ((name.startsWith(QLatin1String("pip")) || args.contains(QStringLiteral("pip"))) && hasArg({"--python"}))
        return kRunsProgram;
    if (name == QLatin1String("parallel"))
        return kRunsProgram;
    if (name == QLatin1String("ssh") || name == QLatin1String("scp") || name == QLatin1String("sftp")) {
        if (std::any_of(args.cbegin(), args.cend(), [](const QString &arg) {
                return arg.contains(QLatin1String("proxycommand"), Qt::CaseInsensitive)
                       || arg.contains(QLatin1String("localcommand"), Qt::CaseInsensitive);
            }))
            return kRunsProgram;
    }
    return std::nullopt;
}


} // namespace ShellProgramRules
