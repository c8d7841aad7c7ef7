#include "FileTreeWalk.h"

#include <QCollator>
#include <QFile>
#include <QLocale>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <sys/stat.h>

namespace {

// Tool and build folders that only bury the project's own files.
const QSet<QString> &skipNames()
{
    static const QSet<QString> names{
        QStringLiteral(".build"),       QStringLiteral(".git"), QStringLiteral(".swiftpm"),
        QStringLiteral("node_modules"), QStringLiteral("DerivedData"), QStringLiteral("dist"),
        QStringLiteral("Pods"),         QStringLiteral("Carthage"), QStringLiteral("build"),
        QStringLiteral(".cache"),
    };
    return names;
}

struct Listed
{
    QString name;
    bool isDirectory = false;
    QCollatorSortKey sortKey;
};

// One folder's visible entries, sorted; false when it cannot be listed.
bool listFolder(const QString &folder, const QCollator &collator, std::vector<Listed> &out)
{
    const QByteArray encoded = QFile::encodeName(folder);
    DIR *dir = ::opendir(encoded.constData());
    if (!dir)
        return false;
    errno = 0;
    while (const dirent *entry = ::readdir(dir)) {
        const char *raw = entry->d_name;
        if (raw[0] == '.') // hidden, and "." and ".."
            continue;
        const QString name = QFile::decodeName(raw);
        if (skipNames().contains(name))
            continue;
        bool isDirectory = false;
        if (entry->d_type == DT_DIR) {
            isDirectory = true;
        } else if (entry->d_type == DT_UNKNOWN) {
            // Without a type from the listing, ask for the entry itself (never
            // what a link points at). A failed look counts as a file.
            struct stat info;
            const QByteArray full = encoded + '/' + raw;
            isDirectory = ::lstat(full.constData(), &info) == 0 && S_ISDIR(info.st_mode);
        }
        // DT_LNK and every other type: a file. A link to a folder is not entered.
        out.push_back({name, isDirectory, collator.sortKey(name)});
    }
    ::closedir(dir);
    std::stable_sort(out.begin(), out.end(), [](const Listed &a, const Listed &b) { return a.sortKey.compare(b.sortKey) < 0; });
    return true;
}

std::vector<FileNode> loadWith(const QString &folder, int depth, int maxDepth, const QCollator &collator,
                               bool *unreadable)
{
    std::vector<FileNode> nodes;
    if (depth > maxDepth)
        return nodes;
    std::vector<Listed> listed;
    const bool ok = listFolder(folder, collator, listed);
    if (unreadable)
        *unreadable = !ok;
    if (!ok)
        return nodes;
    nodes.reserve(listed.size());
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    for (Listed &entry : listed) {
        FileNode node;
        node.path = prefix + entry.name;
        node.name = std::move(entry.name);
        node.isDirectory = entry.isDirectory;
        if (node.isDirectory && depth < maxDepth) {
            bool childUnreadable = false;
            node.children = loadWith(node.path, depth + 1, maxDepth, collator, &childUnreadable);
            node.unreadable = childUnreadable;
        }
        nodes.push_back(std::move(node));
    }
    return nodes;
}

QCollator nameCollator()
{
    // The user's language orders the names; without one (the C locale) the
    // English rules do, so case still does not split the list.
    const QLocale locale = QLocale().language() == QLocale::C ? QLocale(QLocale::English) : QLocale();
    QCollator collator(locale);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator;
}

void linkChildren(std::vector<FileNode> &nodes, const FileNode *parent)
{
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        nodes[i].parent = parent;
        nodes[i].row = int(i);
        linkChildren(nodes[i].children, &nodes[i]);
    }
}

} // namespace

void FileTreeSnapshot::link()
{
    linkChildren(nodes, nullptr);
}

namespace FileTreeWalk {

bool isSkipped(const QString &name)
{
    return skipNames().contains(name);
}

std::vector<FileNode> load(const QString &folder, int depth, int maxDepth, bool *unreadable)
{
    // One collator per walk: it is not shared between threads.
    const QCollator collator = nameCollator();
    return loadWith(folder, depth, maxDepth, collator, unreadable);
}

std::shared_ptr<const FileTreeSnapshot> walk(const QString &rootPath, int maxDepth)
{
    auto snapshot = std::make_shared<FileTreeSnapshot>();
    snapshot->rootPath = rootPath;
    snapshot->depth = maxDepth;
    bool unreadable = false;
    snapshot->nodes = load(rootPath, 0, maxDepth, &unreadable);
    snapshot->rootUnreadable = unreadable;
    snapshot->link();
    return snapshot;
}

} // namespace FileTreeWalk
