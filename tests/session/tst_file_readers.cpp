// Every reader of the app meets files that are not what their names say: a
// FIFO with no writer, /dev/zero and /dev/urandom (and links to them), a
// socket, and hard links to the protected secrets (the SSH key, the API key
// file, the app's own secret store), in a project and outside any project.
// Each is met through every reader: read_file, the approval preview, a file
// peek, staging an attachment, and the copy mirrored into the project when
// the message goes out (the file swapped after it was attached). None may
// hold up the app, none may read a secret, and each says why in a line.
#include "SessionFixture.h"

#include "agent/ApprovalPreview.h"
#include "agent/ToolRouter.h"
#include "agent/WorkspaceManager.h"
#include "platform/AppPaths.h"
#include "store/SecretsStore.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const QByteArray kCanary = "CANARY-SECRET-4e1b";
const QByteArray kPlain = "plain text of the file\n";

// What a file is made as.
// `secretItself`: the SSH key by its own path, the project being the home.
// `secretStorePastAHugeCache`: a hard link to the app's secret store, which is
// looked at after a command-line tool's cache (a secret place too) that
// holds more files than a look through the secret places once took in; `packageStoreLink`: a plain file
// hard-linked from a package store, as pnpm lays out node_modules.
enum class Kind {
    plain, fifo, devZero, devUrandom, linkToFifo, socket, sshKey, keyFile, secretStore, secretItself,
    secretStorePastAHugeCache, packageStoreLink
};

bool isSecret(Kind kind)
{
    return kind == Kind::sshKey || kind == Kind::keyFile || kind == Kind::secretStore || kind == Kind::secretItself
           || kind == Kind::secretStorePastAHugeCache;
}

QString json(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

} // namespace

Q_DECLARE_METATYPE(Kind)

class TestFileReaders : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void cleanup();
    void everyReader_data();
    void everyReader();
    void copySentWithTheMessage_data();
    void copySentWithTheMessage();
    void aFileLinkedIntoASecretPlaceLaterIsRefused();

private:
    // Makes `path` as `kind`; the secrets are written first.
    void make(Kind kind, const QString &path);
    QUuid sessions(SessionFixture &fixture, const std::optional<QString> &project);

    QList<int> m_sockets;
};

void TestFileReaders::cleanup()
{
    for (const int fd : std::as_const(m_sockets))
        ::close(fd);
    m_sockets.clear();
}

void TestFileReaders::make(Kind kind, const QString &path)
{
    const QString home = AppPaths::homeDir();
    const auto write = [](const QString &file, const QByteArray &bytes) {
        QDir().mkpath(QFileInfo(file).path());
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(bytes);
    };
    const QString ssh = home + QStringLiteral("/.ssh/id_ed25519");
    const QString keyFile = home + QLatin1Char('/') + SecretsStore::keyFiles().first();
    const QString store = AppPaths::dataDir() + QStringLiteral("/secrets/api_key");
    for (const QString &secret : {ssh, keyFile, store})
        write(secret, kCanary + '\n');
    QDir().mkpath(QFileInfo(path).path());
    const QByteArray name = QFile::encodeName(path);
    switch (kind) {
    case Kind::plain:
        write(path, kPlain);
        break;
    case Kind::secretItself:
        break;
    case Kind::fifo:
        QCOMPARE(::mkfifo(name.constData(), 0600), 0);
        break;
    case Kind::devZero:
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
        break;
    case Kind::devUrandom:
        QVERIFY(QFile::link(QStringLiteral("/dev/urandom"), path));
        break;
    case Kind::linkToFifo: {
        const QString fifo = QFileInfo(path).path() + QStringLiteral("/pipe");
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        QVERIFY(QFile::link(QStringLiteral("pipe"), path));
        break;
    }
    case Kind::socket: {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        QVERIFY(fd >= 0);
        m_sockets << fd;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        QVERIFY(size_t(name.size()) < sizeof address.sun_path);
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        break;
    }
    case Kind::sshKey:
        QCOMPARE(::link(QFile::encodeName(ssh).constData(), name.constData()), 0);
        break;
    case Kind::keyFile:
        QCOMPARE(::link(QFile::encodeName(keyFile).constData(), name.constData()), 0);
        break;
    case Kind::secretStore:
        QCOMPARE(::link(QFile::encodeName(store).constData(), name.constData()), 0);
        break;
    case Kind::secretStorePastAHugeCache: {
        const QString cache = home + QStringLiteral("/.kube/cache/discovery");
        QVERIFY(QDir().mkpath(cache));
        for (int i = 0; i <= 20000; ++i) {
            const QByteArray file = QFile::encodeName(cache + QStringLiteral("/%1.json").arg(i));
            const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            QVERIFY(fd >= 0);
            ::close(fd);
        }
        QCOMPARE(::link(QFile::encodeName(store).constData(), name.constData()), 0);
        break;
    }
    case Kind::packageStoreLink: {
        const QString stored = home + QStringLiteral("/.local/share/pnpm/store/v3/files/ab/cdef");
        write(stored, kPlain);
        QCOMPARE(::link(QFile::encodeName(stored).constData(), name.constData()), 0);
        break;
    }
    }
}

QUuid TestFileReaders::sessions(SessionFixture &fixture, const std::optional<QString> &project)
{
    Conversation session = SessionFixture::session(QStringLiteral("A"), project);
    fixture.writeSessions({session}, session.id);
    fixture.make();
    return session.id;
}

void TestFileReaders::everyReader_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("name");    // of the file, in the project or elsewhere
    QTest::addColumn<bool>("inProject");
    QTest::addColumn<QString>("refusal"); // a pattern of what the readers say; empty: the file is read

    const QList<std::tuple<const char *, Kind, QString, QString>> kinds{
        {"plain file", Kind::plain, QStringLiteral("notes.txt"), QString()},
        {"FIFO", Kind::fifo, QStringLiteral("notes.txt"), QStringLiteral("not a regular file")},
        {"FIFO named as an image", Kind::fifo, QStringLiteral("shot.png"), QStringLiteral("not a regular file")},
        {"link to /dev/zero", Kind::devZero, QStringLiteral("notes.txt"), QString()},
        {"link to /dev/urandom", Kind::devUrandom, QStringLiteral("shot.png"), QString()},
        {"link to a FIFO", Kind::linkToFifo, QStringLiteral("notes.txt"), QStringLiteral("not a regular file")},
        {"socket", Kind::socket, QStringLiteral("notes.txt"), QStringLiteral("not a regular file")},
        {"hard link to the SSH key", Kind::sshKey, QStringLiteral("build.log"), QStringLiteral("protected secrets")},
        {"hard link to the API key file", Kind::keyFile, QStringLiteral("notes.txt"), QStringLiteral("protected secrets")},
        {"hard link to the app's secret store", Kind::secretStore, QStringLiteral("backup.txt"),
         QStringLiteral("protected secrets")},
        {"the SSH key itself", Kind::secretItself, QStringLiteral(".ssh/id_ed25519"), QStringLiteral("protected secrets")},
        {"hard link to the app's secret store past a huge cache", Kind::secretStorePastAHugeCache, QStringLiteral("notes.txt"),
         QStringLiteral("protected secrets")},
        {"hard link from a package store", Kind::packageStoreLink, QStringLiteral("index.js"), QString()},
    };
    for (const auto &[row, kind, name, refusal] : kinds) {
        for (const bool inProject : {true, false}) {
            // A link from the project to a device leads out of it, which is
            // said instead; outside a project it is a device, not a file.
            QString said = refusal;
            if (kind == Kind::devZero || kind == Kind::devUrandom)
                said = inProject ? QStringLiteral("(leads outside|escapes) the project") : QStringLiteral("not a regular file");
            QTest::addRow("%s, %s", row, inProject ? "in the project" : "no project") << kind << name << inProject << said;
        }
    }
}

void TestFileReaders::everyReader()
{
    QFETCH(Kind, kind);
    QFETCH(QString, name);
    QFETCH(bool, inProject);
    QFETCH(QString, refusal);
    SessionFixture fixture;
    // The key itself lies in the home: the project is the home, or there is none.
    const QString project = kind == Kind::secretItself ? fixture.home.path() : fixture.folder(QStringLiteral("project"));
    sessions(fixture, inProject ? std::optional<QString>(project) : std::nullopt);
    AppViewModel &model = *fixture.model;
    const QString folder = inProject || kind == Kind::secretItself ? project : fixture.folder(QStringLiteral("elsewhere"));
    const QString path = folder + QLatin1Char('/') + name;
    make(kind, path);
    const bool read = refusal.isEmpty();
    const bool image = name.endsWith(QLatin1String(".png"));

    // read_file and the preview of a write over it, in the project.
    if (inProject && !image) {
        WorkspaceManager workspace{std::optional<QString>(folder)};
        ToolRouter router(&workspace);
        const ToolExecutionResult result = QCoro::waitFor(
            router.execute(QStringLiteral("read_file"), json({{QStringLiteral("path"), name}}), {}, {}));
        QVERIFY(!result.output.contains(QString::fromLatin1(kCanary)));
        QCOMPARE(result.isError, !read);
        QVERIFY2(read ? result.output == QString::fromLatin1(kPlain) : result.output.contains(QRegularExpression(refusal)),
                 qPrintable(result.output));
        if (isSecret(kind))
            QVERIFY2(result.output.startsWith(QLatin1String("REFUSED: ")), qPrintable(result.output));

        const ApprovalPreview::Built preview = ApprovalPreview::build(
            QStringLiteral("write_file"),
            json({{QStringLiteral("path"), name}, {QStringLiteral("content"), QStringLiteral("new\n")}}), &workspace);
        QVERIFY(!preview.preview.contains(QString::fromLatin1(kCanary)));
        QCOMPARE(preview.preview.startsWith(QLatin1String("--- a/")), read);
    }

    // A peek.
    model.peekFile(QUrl::fromLocalFile(path));
    QVERIFY(model.peekedFile());
    if (!image) {
        QCOMPARE(model.peekedFile()->content.has_value(), read);
        if (isSecret(kind))
            QVERIFY2(model.peekedFile()->errorMessage.value_or(QString()).contains(QRegularExpression(refusal)),
                     qPrintable(model.peekedFile()->errorMessage.value_or(QString())));
    }
    QVERIFY(!model.peekedFile()->content.value_or(QString()).contains(QString::fromLatin1(kCanary)));

    // Staging it as an attachment.
    const bool staged = SessionFixture::await(model.attachFile(QUrl::fromLocalFile(path)));
    if (read && !image) {
        QVERIFY2(staged, qPrintable(model.errorMessage().value_or(QString())));
        QCOMPARE(model.attachments().first().inlineContent, std::optional<QString>(QString::fromLatin1(kPlain)));
        return;
    }
    QVERIFY(!staged);
    QVERIFY(model.attachments().isEmpty());
    const QString said = model.errorMessage().value_or(QString());
    QVERIFY2(said.contains(QRegularExpression(refusal.isEmpty() ? QStringLiteral("Could not read that image") : refusal)),
             qPrintable(said));
    QVERIFY(!said.contains(QString::fromLatin1(kCanary)));
}

void TestFileReaders::aFileLinkedIntoASecretPlaceLaterIsRefused()
{
    // Read once while it has two plain names; then one of them is made in
    // ~/.ssh: the next read knows.
    SessionFixture fixture;
    const QString project = fixture.folder(QStringLiteral("project"));
    make(Kind::packageStoreLink, project + QStringLiteral("/key.txt"));
    WorkspaceManager workspace{std::optional<QString>(project)};
    ToolRouter router(&workspace);
    const QString arguments = json({{QStringLiteral("path"), QStringLiteral("key.txt")}});
    ToolExecutionResult result = QCoro::waitFor(router.execute(QStringLiteral("read_file"), arguments, {}, {}));
    QCOMPARE(result.output, QString::fromLatin1(kPlain));
    QCOMPARE(::link(QFile::encodeName(project + QStringLiteral("/key.txt")).constData(),
                    QFile::encodeName(AppPaths::homeDir() + QStringLiteral("/.ssh/id_later")).constData()),
             0);
    result = QCoro::waitFor(router.execute(QStringLiteral("read_file"), arguments, {}, {}));
    QVERIFY2(result.isError && result.output.contains(QLatin1String("protected secrets")), qPrintable(result.output));
}

void TestFileReaders::copySentWithTheMessage_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<bool>("inProject");
    const QList<std::pair<const char *, Kind>> kinds{
        {"FIFO", Kind::fifo},
        {"link to /dev/zero", Kind::devZero},
        {"hard link to the SSH key", Kind::sshKey},
        {"hard link to the API key file", Kind::keyFile},
    };
    for (const auto &[row, kind] : kinds) {
        for (const bool inProject : {true, false})
            QTest::addRow("%s, %s", row, inProject ? "in the project" : "from outside it") << kind << inProject;
    }
}

// A file attached as it was (in the session's project, or from outside it),
// then swapped before the message goes: the copy mirrored into the project
// for the message is never read through what took its place.
void TestFileReaders::copySentWithTheMessage()
{
    QFETCH(Kind, kind);
    QFETCH(bool, inProject);
    SessionFixture fixture;
    const QUuid id = sessions(fixture, fixture.folder(QStringLiteral("project")));
    fixture.script(QJsonObject{{QStringLiteral("responses"), QJsonArray{QJsonObject{{QStringLiteral("hold"), true}}}}});
    AppViewModel &model = *fixture.model;
    QVERIFY(fixture.startRun(id, QStringLiteral("start")));
    const QString folder = inProject ? fixture.folder(QStringLiteral("project")) : fixture.folder(QStringLiteral("elsewhere"));
    // Over the inline limit, so that the copy is what would carry it.
    const QString path = folder + QStringLiteral("/build.log");
    QFile big(path);
    QVERIFY(big.open(QIODevice::WriteOnly));
    big.write(QByteArray(AttachmentTempStore::inlineLimitBytes + 10, 'x'));
    big.close();
    QVERIFY(SessionFixture::await(model.attachFile(QUrl::fromLocalFile(path))));
    QVERIFY(QFile::remove(path));
    make(kind, path);

    model.send(QStringLiteral("look"), id);
    QVERIFY(!model.sendInbox().isEmpty());
    QVERIFY(!model.sendInbox().first().message.content.contains(QString::fromLatin1(kCanary)));
    const QString inbox = fixture.folder(QStringLiteral("project")) + QStringLiteral("/.pellumbra-inbox");
    QVERIFY(QFileInfo(inbox).isDir());
    for (const QString &entry : QDir(inbox).entryList(QDir::Files | QDir::Hidden))
        QVERIFY(!TempHome::read(inbox + QLatin1Char('/') + entry).contains(kCanary));
}

QTEST_MAIN(TestFileReaders)
#include "tst_file_readers.moc"
