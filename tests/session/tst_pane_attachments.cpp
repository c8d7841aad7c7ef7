/*
 * Follows attached files and pictures from staging, through pane changes and removal, to the
 * message that carries them. Most tests start with twoSessions, which puts two sessions on one
 * project folder and selects the first. They stage through the model, wait for the task with
 * accepted(), then compare the pane lists, the files on disk and the error banner. Calls without a
 * pane act on the selected session, so which one is selected matters throughout. The message block
 * and the ignore line are plain functions, checked from tables without a model.
 */
#include "SessionFixture.h"

#include "platform/Encoding.h"
#include "platform/WorkerPool.h"
#include "store/ConversationStore.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMimeData>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>
#include <QThreadPool>

// Staged attachments of each pane, and the block that lists them in the
// user message.
class TestPaneAttachments : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void attachmentBlock_data();
    void attachmentBlock();
    void gitIgnoreLine_data();
    void gitIgnoreLine();

    void fileIsStagedOncePerPane();
    void sameSizedImagesAreComparedByContent();
    void removingTakesTwinsOfTheSamePicture();
    void clearingOnePaneKeepsTheOthers();
    void dropsAndStaleGenerations();
    void refusalsReachTheBanner();
    void sendCopiesIntoTheInbox();
    void linksOutOfTheProjectAreNotRead_data();
    void linksOutOfTheProjectAreNotRead();
    void linkPlantedAfterAttachingIsNotCopied();
    void stagedFilesStayWithTheirSession_data();
    void stagedFilesStayWithTheirSession();

private:
    // Builds the model as well, so callers use fixture.model only after this call. Returns the
    // selected session's id; the second one's goes to `other` when a pointer is given.
    QUuid twoSessions(SessionFixture &fixture, QUuid *other = nullptr);
};

namespace {

// Shorter names for the fixture's helpers.
QByteArray picture(int width, int height, quint32 seed)
{
    return SessionFixture::noiseBmp(width, height, seed);
}

// Waits for the staging task and returns whether something was staged. False covers a quiet
// refusal as well as one that sets the banner, so tests check errorMessage() where the difference
// counts.
bool accepted(QCoro::Task<bool> task)
{
    return SessionFixture::await(std::move(task));
}

// Fills in the fields the message block is built from, without creating a file under /tmp. A
// negative `original` means the size was not changed by staging, so `bytes` is used for both.
AttachedFile item(const QString &path, qint64 bytes, bool image = false,
                  std::optional<QString> inlineContent = std::nullopt, qint64 original = -1)
{
    AttachedFile file;
    file.id = QUuid::createUuid();
    file.url = QUrl::fromLocalFile(QStringLiteral("/tmp/") + path);
    file.displayPath = path;
    file.byteCount = bytes;
    file.originalByteCount = original < 0 ? bytes : original;
    file.isImage = image;
    file.inlineContent = inlineContent;
    return file;
}


} // namespace

void TestPaneAttachments::attachmentBlock_data()
{
    QTest::addColumn<QString>("draft");
    QTest::addColumn<QList<AttachedFile>>("files");
    QTest::addColumn<QString>("expected");

    // Comes after the draft in each row that has files. Without files the message is the draft,
    // unchanged.
    const QString heading = QStringLiteral("\n\n---\n**Attached files** (paths relative to the open project):");
    QTest::newRow("no attachments") << QStringLiteral("Just text") << QList<AttachedFile>()
                                    << QStringLiteral("Just text");
    // An empty draft is replaced by a standing sentence. The picture's inline text must not show
    // up, and both sizes are given: 51234 bytes staged out of 2048000.
    QTest::newRow("image, empty draft")
        << QString() << QList<AttachedFile>{item(QStringLiteral(".pellumbra-inbox/AB12CD34-shot.jpg"), 51234, true,
                                                 QStringLiteral("ignored"), 2048000)}
        << QStringLiteral("Use the attached files as context.") + heading +
               QStringLiteral("\n\n### `.pellumbra-inbox/AB12CD34-shot.jpg`\n_(image staged 51234 B from 2048000 B "
                              "original; path `.pellumbra-inbox/AB12CD34-shot.jpg` — also sent as vision on this "
                              "turn)_");
    // The text ends with its own line break and the block adds another before the closing fence,
    // hence the empty line. The second file has no inline content, so it is listed as a pointer
    // with its size and the tool to read it with.
    QTest::newRow("inline text and a pointer")
        << QStringLiteral("Fix it")
        << QList<AttachedFile>{item(QStringLiteral("src/a.c"), 12, false, QStringLiteral("int main;\n")),
                               item(QStringLiteral("big.log"), 5242880)}
        << QStringLiteral("Fix it") + heading +
               QStringLiteral("\n\n### `src/a.c`\n```\nint main;\n\n```"
                              "\n\n### `big.log`\n_(not inlined; 5242880 bytes; use `read_file` on `big.log`)_");
    // The limit counts characters as a reader sees them. The family emoji is one such character
    // but eight UTF-16 units, three surrogate pairs and two joiners. With 59999 letters before it
    // the text has exactly 60000 characters, while QString::size() is already above that.
    const QString exact = QStringLiteral("é").repeated(59999) + QStringLiteral("👨‍👩‍👧");
    QTest::newRow("60000 characters stay whole")
        << QStringLiteral("x") << QList<AttachedFile>{item(QStringLiteral("t.txt"), 1, false, exact)}
        << QStringLiteral("x") + heading + QStringLiteral("\n\n### `t.txt`\n```\n") + exact + QStringLiteral("\n```");
    // The added "z" is character 60001. It is cut, the emoji before it stays in one piece, and the
    // marker goes inside the fence.
    QTest::newRow("60001 characters are cut")
        << QStringLiteral("x")
        << QList<AttachedFile>{item(QStringLiteral("t.txt"), 1, false, exact + QStringLiteral("z"))}
        << QStringLiteral("x") + heading + QStringLiteral("\n\n### `t.txt`\n```\n") + exact +
               QStringLiteral("\n…(truncated)\n```");
}

void TestPaneAttachments::attachmentBlock()
{
    QFETCH(QString, draft);
    QFETCH(QList<AttachedFile>, files);
    QFETCH(QString, expected);
    const QString message = AppViewModel::composeUserMessage(draft, files);
    QCOMPARE(message, expected);
    // The transcript's display side recognises the block it wrote.
    if (!files.isEmpty())
        QVERIFY(!ChatMessage::stripAttachmentChrome(message).contains(QStringLiteral("**Attached files**")));
}

void TestPaneAttachments::gitIgnoreLine_data()
{
    QTest::addColumn<bool>("exists");
    QTest::addColumn<std::optional<QString>>("current");
    QTest::addColumn<std::optional<QByteArray>>("expected");
    // An empty optional means that the file is not to be written at all, which is different from
    // writing the same text again.
    const std::optional<QByteArray> unchanged;
    QTest::newRow("missing") << false << std::optional<QString>() << std::optional<QByteArray>(".pellumbra-inbox/\n");
    // Blank lines at the end are dropped before the entry is added, so it follows the last real
    // line directly.
    QTest::newRow("trailing blank lines") << true << std::optional<QString>(QStringLiteral("node_modules\n\n\n"))
                                          << std::optional<QByteArray>("node_modules\n.pellumbra-inbox/\n");
    // Blank lines at the start go too, and CR LF becomes a plain line feed.
    QTest::newRow("leading blank lines, CR LF") << true << std::optional<QString>(QStringLiteral("\n\r\nbuild/\r\n"))
                                                << std::optional<QByteArray>("build/\n.pellumbra-inbox/\n");
    // An existing file with no text still counts as one line, so the result starts with an empty
    // line. The missing file above gets the entry alone.
    QTest::newRow("empty") << true << std::optional<QString>(QString())
                           << std::optional<QByteArray>("\n.pellumbra-inbox/\n");
    // A mention of the folder anywhere is enough, even in a comment, and the user's file is left
    // as it is.
    QTest::newRow("named in a comment") << true << std::optional<QString>(QStringLiteral("# .pellumbra-inbox later\n"))
                                        << unchanged;
    // The file exists but gave no text. Writing now would replace content that could not be read,
    // so nothing is changed.
    QTest::newRow("unreadable") << true << std::optional<QString>() << unchanged;
}

void TestPaneAttachments::gitIgnoreLine()
{
    QFETCH(bool, exists);
    QFETCH(std::optional<QString>, current);
    QFETCH(std::optional<QByteArray>, expected);
    QCOMPARE(AppViewModel::gitIgnoreWithInbox(current, exists), expected);
    // A second send finds the line and changes nothing.
    if (expected)
        QCOMPARE(AppViewModel::gitIgnoreWithInbox(QString::fromUtf8(*expected), true), std::nullopt);
}

QUuid TestPaneAttachments::twoSessions(SessionFixture &fixture, QUuid *other)
{
    // Both sessions work in the same folder, so a difference between their panes comes from the
    // session and not from the project.
    Conversation first = SessionFixture::session(QStringLiteral("A"), fixture.folder(QStringLiteral("project")));
    Conversation second = SessionFixture::session(QStringLiteral("B"), fixture.folder(QStringLiteral("project")));
    fixture.writeSessions({first, second}, first.id);
    fixture.make();
    if (other)
        *other = second.id;
    return first.id;
}

void TestPaneAttachments::fileIsStagedOncePerPane()
{
    SessionFixture fixture;
    QUuid other;
    const QUuid selected = twoSessions(fixture, &other);
    AppViewModel &model = *fixture.model;
    const QString notes = fixture.home.write(QStringLiteral("project/docs/notes.md"), "# Notes\n");

    // The first call names no pane and the second names the selected one. Both mean the same list,
    // so the second is refused as a duplicate.
    QVERIFY(accepted(model.attachFile(QUrl::fromLocalFile(notes))));
    QVERIFY(!accepted(model.attachFile(QUrl::fromLocalFile(notes), selected)));
    QCOMPARE(model.attachmentsForPane(selected).size(), 1);
    const AttachedFile &staged = model.attachments().first();
    QCOMPARE(staged.displayPath, QStringLiteral("docs/notes.md"));
    QCOMPARE(staged.inlineContent, std::optional<QString>(QStringLiteral("# Notes\n")));
    // A duplicate is refused quietly, without a banner.
    QCOMPARE(model.errorMessage(), std::nullopt);

    // The other session's pane has a list of its own.
    QVERIFY(accepted(model.attachFile(QUrl::fromLocalFile(notes), other)));
    QCOMPARE(model.attachmentsForPane(other).size(), 1);
    QCOMPARE(model.attachments().size(), 1);

    // Removing a user's file unstages it in every pane and leaves the file.
    model.removeAttachment(staged.id, selected);
    QVERIFY(model.attachments().isEmpty());
    QVERIFY(model.attachmentsForPane(other).isEmpty());
    QVERIFY(QFile::exists(notes));
}

// Uncompressed pictures of equal width and height have equal byte counts, and the names are the
// same too. Only the content can tell the two apart.
void TestPaneAttachments::sameSizedImagesAreComparedByContent()
{
    SessionFixture fixture;
    twoSessions(fixture);
    AppViewModel &model = *fixture.model;
    const QByteArray red = picture(80, 60, 1);
    const QByteArray blue = picture(80, 60, 2);
    QCOMPARE(red.size(), blue.size());

    QVERIFY(accepted(model.attachImageData(red, QStringLiteral("Screenshot.png"))));
    // A different picture of the same size is a new attachment.
    QVERIFY(accepted(model.attachImageData(blue, QStringLiteral("Screenshot.png"))));
    // The same picture dropped again is not.
    QVERIFY(!accepted(model.attachImageData(red, QStringLiteral("Screenshot.png"))));
    QCOMPARE(model.attachments().size(), 2);
    // Empty picture data is also refused without a banner.
    QVERIFY(!accepted(model.attachImageData(QByteArray(), QStringLiteral("Screenshot.png"))));
    QCOMPARE(model.errorMessage(), std::nullopt);
}

void TestPaneAttachments::removingTakesTwinsOfTheSamePicture()
{
    SessionFixture fixture;
    QUuid other;
    twoSessions(fixture, &other);
    AppViewModel &model = *fixture.model;
    const QByteArray photo = picture(80, 60, 3);
    const QString file = fixture.home.write(QStringLiteral("project/photo.bmp"), photo);
    // Same dimensions as the photo but other pixels, so it has the same size and must survive when
    // the photo is removed.
    const QString lookalike = fixture.home.write(QStringLiteral("project/other.bmp"), picture(80, 60, 4));

    // An image file staged twice makes two copies of the same picture.
    QVERIFY(accepted(model.attachFile(QUrl::fromLocalFile(file))));
    // A text file attached twice is refused the second time; an image file is accepted, because
    // each staging makes a new copy with its own address.
    QVERIFY(accepted(model.attachFile(QUrl::fromLocalFile(file))));
    QVERIFY(accepted(model.attachFile(QUrl::fromLocalFile(lookalike))));
    QVERIFY(accepted(model.attachFile(QUrl::fromLocalFile(file), other)));
    // A copy of the list, so the ids and paths can still be checked after the model has dropped
    // the entries.
    const QList<AttachedFile> staged = model.attachments();
    QCOMPARE(staged.size(), 3);
    // The two copies have different addresses, so removal has to find the twin by its content.
    QVERIFY(staged.at(0).url != staged.at(1).url);
    QCOMPARE(staged.at(2).originalByteCount, staged.at(0).originalByteCount);

    model.removeAttachment(staged.at(0).id, std::nullopt);
    // Both copies of the picture go; a different picture of the same size and
    // the other session's copy stay.
    QCOMPARE(model.attachments().size(), 1);
    QCOMPARE(model.attachments().first().id, staged.at(2).id);
    // Staged copies belong to the app and are deleted from disk with their entries. A user's own
    // file is only unstaged, as fileIsStagedOncePerPane shows.
    QVERIFY(!QFile::exists(staged.at(0).url.toLocalFile()));
    QVERIFY(!QFile::exists(staged.at(1).url.toLocalFile()));
    QVERIFY(QFile::exists(staged.at(2).url.toLocalFile()));
    QCOMPARE(model.attachmentsForPane(other).size(), 1);
    QVERIFY(QFile::exists(model.attachmentsForPane(other).first().url.toLocalFile()));
}

void TestPaneAttachments::clearingOnePaneKeepsTheOthers()
{
    SessionFixture fixture;
    QUuid other;
    const QUuid selected = twoSessions(fixture, &other);
    AppViewModel &model = *fixture.model;
    QVERIFY(accepted(model.attachImageData(picture(40, 30, 5), QStringLiteral("Screenshot.png"))));
    QVERIFY(accepted(model.attachImageData(picture(40, 30, 6), QStringLiteral("Screenshot.png"), other)));
    // The paths are noted first, since the entries that hold them are gone after clearing.
    const QString mine = model.attachments().first().url.toLocalFile();
    const QString theirs = model.attachmentsForPane(other).first().url.toLocalFile();
    const quint64 epoch = model.attachmentEpoch();

    model.clearAttachments();
    QVERIFY(model.attachments().isEmpty());
    QVERIFY(!QFile::exists(mine));
    QVERIFY(QFile::exists(theirs));
    QCOMPARE(model.attachmentsForPane(other).size(), 1);
    // The epoch must grow when the list is cleared; its exact step is left open.
    QVERIFY(model.attachmentEpoch() > epoch);

    // Focusing the other pane brings its staged image back to the composer.
    model.focusSplitPane(other);
    QCOMPARE(model.conversations()->selectedConversationID(), std::optional<QUuid>(other));
    QCOMPARE(model.attachments().size(), 1);
    QCOMPARE(model.attachmentsForPane(selected).size(), 0);
}

void TestPaneAttachments::dropsAndStaleGenerations()
{
    SessionFixture fixture;
    QUuid other;
    twoSessions(fixture, &other);
    AppViewModel &model = *fixture.model;
    const QString notes = fixture.home.write(QStringLiteral("project/notes.txt"), "hello");
    const QString folder = fixture.folder(QStringLiteral("project/sub"));

    QMimeData mime;
    // Of the three addresses the web link is left out by droppedItems(), which leaves two. The
    // folder gets through that step and is passed over later, when the drop is taken in.
    mime.setUrls({QUrl::fromLocalFile(notes), QUrl::fromLocalFile(folder), QUrl(QStringLiteral("https://x.test/a"))});
    const QList<AppViewModel::DroppedItem> items = AppViewModel::droppedItems(mime);
    QCOMPARE(items.size(), 2);
    // True means the drop was taken, not that it is staged already. The files arrive later, so the
    // list is polled below.
    QVERIFY(model.ingestDrop(items, other));
    // The drop focuses its pane; the folder is ignored.
    QCOMPARE(model.conversations()->selectedConversationID(), std::optional<QUuid>(other));
    QVERIFY(QTest::qWaitFor([&] { return model.attachments().size() == 1; }, mirl::test::patient(5000)));
    QCOMPARE(model.attachments().first().displayPath, QStringLiteral("notes.txt"));

    QMimeData image;
    // The bytes are a BMP picture offered as image/png. The extension is taken from the offered
    // type and not from the data.
    image.setData(QStringLiteral("image/png"), picture(30, 20, 8));
    const QList<AppViewModel::DroppedItem> pictures = AppViewModel::droppedItems(image);
    QCOMPARE(pictures.size(), 1);
    QCOMPARE(pictures.first().imageExtension, QStringLiteral("png"));
    // Clearing while the picture is being prepared wins over the drop.
    QVERIFY(model.ingestDrop(pictures, other));
    model.clearAttachments();
    // The picture's copy is written on a worker and dropped once the result
    // is back on the main thread: the worker has written it, then it goes.
    workerPool()->waitForDone();
    QTRY_COMPARE(QDir(fixture.staging->rootPath()).entryList(QDir::Files), QStringList());
    QVERIFY(model.attachments().isEmpty());

    // A drop that started under an older generation stages nothing.
    QVERIFY(!accepted(model.attachFile(QUrl::fromLocalFile(notes), other, model.attachmentGeneration() - 1)));
    // An empty drop, or one with nothing but plain text, is declined, so ingestDrop returns false.
    QVERIFY(!model.ingestDrop({}, other));
    QMimeData nothing;
    nothing.setText(QStringLiteral("plain"));
    QVERIFY(!model.ingestDrop(AppViewModel::droppedItems(nothing), other));
}

void TestPaneAttachments::refusalsReachTheBanner()
{
    SessionFixture fixture;
    twoSessions(fixture);
    AppViewModel &model = *fixture.model;
    // Ten different files fill the list exactly. Different names are needed, as a repeated file
    // would be refused as a duplicate before the limit is reached.
    for (int i = 0; i < 10; ++i) {
        const QString path = fixture.home.write(QStringLiteral("project/f%1.txt").arg(i), "x");
        QVERIFY(accepted(model.attachFile(QUrl::fromLocalFile(path))));
    }
    const QString eleventh = fixture.home.write(QStringLiteral("project/f10.txt"), "x");
    QVERIFY(!accepted(model.attachFile(QUrl::fromLocalFile(eleventh))));
    // Unlike a duplicate, a full list is reported to the user, and the ten already staged stay.
    QCOMPARE(model.errorMessage(), std::optional<QString>(QStringLiteral("Max 10 attachments. Remove some first.")));
    QCOMPARE(model.attachments().size(), 10);
}

void TestPaneAttachments::sendCopiesIntoTheInbox()
{
    SessionFixture fixture;
    const QUuid id = twoSessions(fixture);
    // The held turn keeps the session busy, so the next message waits in the send inbox, where the
    // test can read it as composed.
    fixture.script(QJsonObject{{QStringLiteral("responses"), QJsonArray{QJsonObject{{QStringLiteral("hold"), true}}}}});
    AppViewModel &model = *fixture.model;
    QVERIFY(fixture.startRun(id, QStringLiteral("start")));

    const QString notes = fixture.home.write(QStringLiteral("project/docs/notes.md"), "# Notes\n");
    QVERIFY(accepted(model.attachFile(QUrl::fromLocalFile(notes))));
    // Copied before sending, because sending empties the list and the id is needed for the name of
    // the copy.
    const AttachedFile staged = model.attachments().first();
    model.send(QString(), id);
    QCOMPARE(model.sendInbox().size(), 1);

    // The copy's name is the first eight characters of the attachment's id, a dash and the file
    // name, so files of the same name from different folders do not share one name.
    const QString copyName = Encoding::uuidText(staged.id).left(8) + QStringLiteral("-notes.md");
    const QString inboxPath = QStringLiteral(".pellumbra-inbox/") + copyName;
    const QString text = model.sendInbox().first().message.content;
    QVERIFY(text.startsWith(QStringLiteral("Use the attached files as context.")));
    // The message points to the copy in the inbox, not to docs/notes.md. The text's own line break
    // gives the empty line before the fence.
    QVERIFY(text.contains(QStringLiteral("### `") + inboxPath + QStringLiteral("`\n```\n# Notes\n\n```")));
    QCOMPARE(TempHome::read(fixture.folder(QStringLiteral("project")) + QLatin1Char('/') + inboxPath),
             QByteArray("# Notes\n"));
    // The user's own file stays where it is.
    QVERIFY(QFile::exists(notes));
    QVERIFY(model.attachments().isEmpty());
}

void TestPaneAttachments::linksOutOfTheProjectAreNotRead_data()
{
    QTest::addColumn<QString>("target"); // where the link in the project points, from its folder
    QTest::addColumn<bool>("inside");
    // A relative target is resolved from the folder that holds the link, here the project, so ".."
    // leads to the temporary home.
    QTest::newRow("the key, beside the project") << QStringLiteral("../.ssh/id_rsa") << false;
    // The home does not exist yet when the rows are built, so "%home" stands in for its path until
    // the test fills it in.
    QTest::newRow("an absolute path out") << QStringLiteral("%home/.ssh/id_rsa") << false;
    // A marker, not a path: the test links a whole folder and then asks for a file through it.
    QTest::newRow("a folder out, a file in it") << QStringLiteral("folder-out") << false;
    // Shows that links as such are accepted; what counts is where they end.
    QTest::newRow("a file of the project") << QStringLiteral("docs/real.txt") << true;
}

// What a command planted in the project (`ln -s ../.ssh/id_rsa build.log`)
// is neither previewed nor attached; a link that stays inside is followed.
void TestPaneAttachments::linksOutOfTheProjectAreNotRead()
{
    QFETCH(QString, target);
    QFETCH(bool, inside);
    SessionFixture fixture;
    twoSessions(fixture);
    AppViewModel &model = *fixture.model;
    // The text is easy to recognise, so a leak into a preview or an attachment would be visible.
    fixture.home.write(QStringLiteral(".ssh/id_rsa"), "KEY-CANARY\n");
    fixture.home.write(QStringLiteral("project/docs/real.txt"), "real text\n");
    const QString project = fixture.folder(QStringLiteral("project"));
    QString link = project + QStringLiteral("/build.log");
    if (target == QLatin1String("folder-out")) {
        // Here the last part of the path is an ordinary file and the link is the folder above it,
        // so looking at the file alone would not find the way out.
        QVERIFY(QFile::link(fixture.home.file(QStringLiteral(".ssh")), project + QStringLiteral("/keys")));
        link = project + QStringLiteral("/keys/id_rsa");
    } else {
        QVERIFY(QFile::link(QString(target).replace(QStringLiteral("%home"), fixture.home.path()), link));
    }

    // Preview and attaching are separate ways to read a file, so both are tried on the same link.
    model.peekFile(QUrl::fromLocalFile(link));
    QVERIFY(model.peekedFile());
    const bool attached = accepted(model.attachFile(QUrl::fromLocalFile(link)));
    if (inside) {
        QCOMPARE(model.peekedFile()->content, std::optional<QString>(QStringLiteral("real text\n")));
        QVERIFY(attached);
        QCOMPARE(model.attachments().first().inlineContent, std::optional<QString>(QStringLiteral("real text\n")));
        return;
    }
    // The preview still opens, but with a reason in place of the text. Attaching gives the same
    // reason in the banner and stages nothing.
    QVERIFY(!model.peekedFile()->content);
    QVERIFY2(model.peekedFile()->errorMessage.value_or(QString()).contains(QLatin1String("leads outside the project folder")),
             qPrintable(model.peekedFile()->errorMessage.value_or(QString())));
    QVERIFY(!attached);
    QVERIFY(model.attachments().isEmpty());
    QVERIFY2(model.errorMessage().value_or(QString()).contains(QLatin1String("leads outside the project folder")),
             qPrintable(model.errorMessage().value_or(QString())));
}

// A project file attached, then replaced by a link out of the project
// before the message goes: the copy sent along is not made through it.
void TestPaneAttachments::linkPlantedAfterAttachingIsNotCopied()
{
    SessionFixture fixture;
    const QUuid id = twoSessions(fixture);
    fixture.script(QJsonObject{{QStringLiteral("responses"), QJsonArray{QJsonObject{{QStringLiteral("hold"), true}}}}});
    AppViewModel &model = *fixture.model;
    QVERIFY(fixture.startRun(id, QStringLiteral("start")));
    fixture.home.write(QStringLiteral(".ssh/id_rsa"), "KEY-CANARY\n");
    // Over the inline limit, so that the copy is what carries it.
    const QString log = fixture.home.write(QStringLiteral("project/build.log"),
                                           QByteArray(AttachmentTempStore::inlineLimitBytes + 10, 'x'));
    QVERIFY(accepted(model.attachFile(QUrl::fromLocalFile(log))));
    // The file has to go first, because a link cannot be created under a name already in use.
    QVERIFY(QFile::remove(log));
    QVERIFY(QFile::link(fixture.home.file(QStringLiteral(".ssh/id_rsa")), log));
    model.send(QStringLiteral("look"), id);
    const QString inbox = fixture.folder(QStringLiteral("project")) + QStringLiteral("/.pellumbra-inbox");
    // Passes as well when the inbox is empty or was never created: leaving out the copy is a valid
    // outcome, copying the key's text is not.
    for (const QString &name : QDir(inbox).entryList(QDir::Files))
        QVERIFY(!TempHome::read(inbox + QLatin1Char('/') + name).contains("KEY-CANARY"));
    // The message must still be waiting, so a refused copy does not lose what the user wrote.
    QVERIFY(!model.sendInbox().isEmpty());
    QVERIFY(!model.sendInbox().first().message.content.contains(QLatin1String("KEY-CANARY")));
}

void TestPaneAttachments::stagedFilesStayWithTheirSession_data()
{
    // `withPane` decides whether the session is named when attaching or left to the selection. The
    // rows without it check that the file is tied to the session selected at that moment.
    QTest::addColumn<bool>("withPane");
    QTest::addColumn<bool>("composerFollows"); // the composer's own switch comes after the click
    QTest::newRow("file tree, no pane") << false << false;
    QTest::newRow("file tree, composer follows") << false << true;
    QTest::newRow("drop on the pane") << true << true;
}

// However a file was staged, a sidebar click to another session leaves it
// with the session it was staged in, and that session gets it back.
void TestPaneAttachments::stagedFilesStayWithTheirSession()
{
    QFETCH(bool, withPane);
    QFETCH(bool, composerFollows);
    SessionFixture fixture;
    QUuid b;
    const QUuid a = twoSessions(fixture, &b);
    AppViewModel &model = *fixture.model;
    const QString file = fixture.home.write(QStringLiteral("project/a.txt"), "A's file\n");

    QVERIFY(accepted(model.attachFile(QUrl::fromLocalFile(file), withPane ? std::optional<QUuid>(a) : std::nullopt)));
    // The selection moves here, before the composer's own switch. The file has to be put away with
    // session a at this point, or it would appear in b.
    model.selectSessionFromRail(b);
    // When this runs the selection is already b, so the second step must neither bring a's file
    // along nor drop it.
    if (composerFollows)
        QCOMPARE(model.switchSessionComposer(a, b, QString()), QString());
    QVERIFY(model.attachments().isEmpty());
    QVERIFY(model.attachmentsForPane(b).isEmpty());
    // The file still belongs to a while b is shown, so it can be found under a's id though
    // attachments() is empty.
    QCOMPARE(model.attachmentsForPane(a).size(), 1);
    QCOMPARE(model.attachmentsForPane(a).first().displayPath, QStringLiteral("a.txt"));

    model.selectSessionFromRail(a);
    if (composerFollows)
        model.switchSessionComposer(b, a, QString());
    // Exactly one entry: coming back must not stage the file a second time, whether or not the
    // composer made its own switch.
    QCOMPARE(model.attachments().size(), 1);
    QCOMPARE(model.attachments().first().displayPath, QStringLiteral("a.txt"));
}

QTEST_MAIN(TestPaneAttachments)
#include "tst_pane_attachments.moc"
