/*
 * Fetches a JSON manifest over the network, compares it with the running version and build, and
 * holds the result as one status from which the verdict, the page to open and the messages are
 * derived. Both the launch check and the user's check go through the same fetch, which hands back
 * either a manifest or an error with a next step; they differ in how they compare and in what they
 * record. Both are coroutines that give up control while the reply is pending, so the checker can
 * be destroyed in between, and each tests a guarded pointer before it touches members again.
 * Status changes go through one setter that signals listeners only when something differs.
 */
#include "AppUpdateChecker.h"

#include "platform/Clock.h"
#include "platform/Desktop.h"
#include "platform/Encoding.h"
#include "platform/Json.h"
#include "platform/OwnedReply.h"
#include "platform/UserDefaults.h"
#include "service/ServiceEndpoints.h"

#include <QDesktopServices>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <memory>
#include <qcoro/qcoronetworkreply.h>

#ifndef MIRL_APP_VERSION
// Both fallbacks are quoted, and a value set by the build must be a string literal too, because it
// is pasted into QStringLiteral.
#define MIRL_APP_VERSION "0"
#endif
#ifndef MIRL_APP_BUILD
#define MIRL_APP_BUILD "0"
#endif

namespace {

// Created on the first call and kept until the program's static objects are destroyed; returned by
// reference so that shared() can fill it.
std::unique_ptr<AppUpdateChecker> &sharedSlot()
{
    static std::unique_ptr<AppUpdateChecker> instance;
    return instance;
}

// What the user can do after a failed check: a reply that never came points
// at the connection, a bad answer at the server.
const QString kCheckConnection = QStringLiteral("Check your internet connection and try again.");
const QString kServerTrouble = QStringLiteral("The update server could not answer right now. Try again later.");
const QString kTryAgain = QStringLiteral("Try again.");

// The text of a failed reply as the user should read it.
QString replyFailure(const QNetworkReply &reply)
{
    // A transfer timeout makes Qt abort the reply, which then reports OperationCanceledError, so
    // both codes are worded as a timeout.
    if (reply.error() == QNetworkReply::OperationCanceledError || reply.error() == QNetworkReply::TimeoutError)
        return QStringLiteral("The request timed out.");
    return reply.errorString();
}

bool isHttps(const QUrl &url)
{
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

} // namespace

// Like the other factories, this starts from a default Status and fills only what its kind uses.
// Leftover values in other fields would count as a change, since setStatus() compares all fields.
AppUpdateChecker::Status AppUpdateChecker::Status::checking()
{
    Status s;
    s.kind = Kind::Checking;
    return s;
}

AppUpdateChecker::Status AppUpdateChecker::Status::upToDate(const QString &current)
{
    Status s;
    s.kind = Kind::UpToDate;
    s.current = current;
    return s;
}

AppUpdateChecker::Status AppUpdateChecker::Status::available(const QString &latest,
                                                              const std::optional<QString> &notes,
                                                              const QUrl &downloadURL)
{
    Status s;
    s.kind = Kind::Available;
    s.latest = latest;
    s.notes = notes;
    s.downloadURL = downloadURL;
    return s;
}

AppUpdateChecker::Status AppUpdateChecker::Status::failed(const QString &error, const QString &nextStep)
{
    Status s;
    s.kind = Kind::Failed;
    s.error = error;
    s.nextStep = nextStep;
    return s;
}

// The version is the one required key. The optional ones are tested for presence first, so that
// "build": null leaves the build empty while a present build that yields no integer rejects the
// manifest.
std::optional<AppUpdateChecker::Manifest> AppUpdateChecker::Manifest::fromJson(const QByteArray &body)
{
    const auto object = Json::parseObject(body);
    if (!object)
        return std::nullopt;
    // Present means present and not null; a present value of the wrong kind
    // spoils the whole manifest.
    const auto present = [&](const char *key) {
        const QJsonValue v = object->value(QLatin1String(key));
        return !v.isUndefined() && !v.isNull();
    };
    Manifest m;
    const auto version = Json::string(*object, u"version");
    if (!version)
        return std::nullopt;
    m.version = *version;
    if (present("build")) {
        m.build = Json::integer(*object, u"build");
        if (!m.build)
            return std::nullopt;
    }
    if (present("notes")) {
        m.notes = Json::string(*object, u"notes");
        if (!m.notes)
            return std::nullopt;
    }
    if (present("url")) {
        m.url = Json::string(*object, u"url");
        if (!m.url)
            return std::nullopt;
    }
    return m;
}

AppUpdateChecker &AppUpdateChecker::shared()
{
    auto &slot = sharedSlot();
    if (!slot)
        slot = std::make_unique<AppUpdateChecker>();
    return *slot;
}

AppUpdateChecker::AppUpdateChecker(QObject *parent) : AppUpdateChecker(Setup(), parent) {}

// A network manager made here is a child of the checker and dies with it; one passed in keeps its
// owner and must outlive the requests made through it. The same holds for the clock, which is kept
// as a plain pointer.
AppUpdateChecker::AppUpdateChecker(Setup setup, QObject *parent) : QObject(parent)
{
    m_version = setup.version.isEmpty() ? bundleVersion() : setup.version;
    // Text that is not a decimal integer becomes build 0, which userDecision() treats as no usable
    // build number.
    m_build = decimalInteger(setup.buildText.isEmpty() ? bundleBuild() : setup.buildText).value_or(0);
    m_manifestURL = setup.manifestURL.isEmpty() ? ServiceEndpoints::updateManifest() : setup.manifestURL;
    m_downloadPageURL = setup.downloadPageURL.isEmpty() ? ServiceEndpoints::downloadPage() : setup.downloadPageURL;
    m_clock = setup.clock ? setup.clock : &Clock::system();
    // May stay null: defaults() then looks up the shared preferences at each use instead of
    // binding them here.
    m_defaults = setup.defaults;
    m_network = setup.network ? setup.network : new QNetworkAccessManager(this);
    m_opener = setup.opener ? std::move(setup.opener) : UrlOpener([](const QUrl &url) {
        return QDesktopServices::openUrl(url);
    });
}

AppUpdateChecker::~AppUpdateChecker() = default;

QString AppUpdateChecker::bundleVersion()
{
    const QString version = QStringLiteral(MIRL_APP_VERSION);
    return version.isEmpty() ? QStringLiteral("0") : version;
}

QString AppUpdateChecker::bundleBuild()
{
    const QString build = QStringLiteral(MIRL_APP_BUILD);
    return build.isEmpty() ? QStringLiteral("0") : build;
}

std::optional<qint64> AppUpdateChecker::decimalInteger(const QString &text)
{
    // The pattern is needed because toLongLong() alone ignores surrounding white space. \z, unlike
    // $, also refuses a trailing line break, so "57\n" gives nullopt.
    static const QRegularExpression pattern(QStringLiteral("\\A[+-]?[0-9]+\\z"));
    if (!pattern.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10); // false on overflow
    if (!ok)
        return std::nullopt;
    return value;
}

// Compares numbers, not text: "1.10" against "1.9" is decided by 10 > 9. "1.4" against "1.4.0"
// pads the shorter list with 0, finds no difference and gives false, as equal versions are not
// newer.
bool AppUpdateChecker::isVersion(const QString &a, const QString &newerThan)
{
    const auto numbers = [](const QString &text) {
        QList<qint64> result;
        // A dropped piece closes the gap, so later pieces move up a place: "1.x.3" is compared as
        // 1, 3.
        for (const QString &piece : text.split(QLatin1Char('.'), Qt::SkipEmptyParts)) {
            if (const auto n = decimalInteger(piece))
                result.append(*n);
        }
        return result;
    };
    const QList<qint64> left = numbers(a);
    const QList<qint64> right = numbers(newerThan);
    for (qsizetype i = 0; i < std::max(left.size(), right.size()); ++i) {
        const qint64 l = i < left.size() ? left[i] : 0;
        const qint64 r = i < right.size() ? right[i] : 0;
        if (l != r)
            return l > r;
    }
    return false;
}

UserDefaults &AppUpdateChecker::defaults() const
{
    return m_defaults ? *m_defaults : UserDefaults::shared();
}

QString AppUpdateChecker::currentText() const
{
    return m_version + QStringLiteral(" (") + QString::number(m_build) + QLatin1Char(')');
}

QUrl AppUpdateChecker::downloadAddress(const Manifest &manifest) const
{
    // Only an https address from the manifest is taken; anything else (another
    // scheme, a bad or empty address) falls back to the maker's page.
    if (manifest.url) {
        // StrictMode makes a malformed address invalid instead of letting QUrl repair it. The
        // fallback page is not tested here, which is why verdict() and openDownloadPage() test the
        // address again.
        const QUrl url(*manifest.url, QUrl::StrictMode);
        if (isHttps(url))
            return url;
    }
    return m_downloadPageURL;
}

// Build numbers decide when both sides have one of at least 1; versions decide on a tie or when
// either is missing. With build 57 running, manifest build 58 is an update and 56 is not, whatever
// the versions say; at 57 a version 1.4.3 beats 1.4.2.
AppUpdateChecker::Status AppUpdateChecker::userDecision(const Manifest &m) const
{
    const Status newer = Status::available(m.version, m.notes, downloadAddress(m));
    const Status same = Status::upToDate(currentText());
    if (m.build && *m.build >= 1 && m_build >= 1) {
        if (*m.build > m_build)
            return newer;
        if (*m.build < m_build)
            return same;
    }
    return isVersion(m.version, m_version) ? newer : same;
}

AppUpdateChecker::Status AppUpdateChecker::launchDecision(const Manifest &m) const
{
    // A missing build counts as 0 here, unlike in userDecision(). With build 57 running, such a
    // manifest is not announced at launch even if its version is higher; the versions are compared
    // only when the builds are equal.
    const qint64 build = m.build.value_or(0);
    if (build > m_build)
        return Status::available(m.version, m.notes, downloadAddress(m));
    if (build == m_build && isVersion(m.version, m_version))
        return Status::available(m.version, m.notes, downloadAddress(m));
    return Status::upToDate(currentText());
}

void AppUpdateChecker::setStatus(const Status &status)
{
    if (m_status == status)
        return;
    // Stored before the signal, so that slots reading status() or verdict() see the new state.
    m_status = status;
    Q_EMIT statusChanged();
}

void AppUpdateChecker::markChecked()
{
    m_lastCheckedAt = m_clock->now();
    Q_EMIT lastCheckedAtChanged();
}

QCoro::Task<AppUpdateChecker::Fetched> AppUpdateChecker::fetchManifest(bool userCheck)
{
    QNetworkRequest request(m_manifestURL);
    // Together with the next attribute this bypasses any cache, so an old stored manifest cannot
    // hide a new release.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setTransferTimeout(kRequestTimeoutMs);
    if (userCheck)
        request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("PellumbraMac/") + m_version);

    const OwnedReply holder(m_network->get(request));
    const QPointer<QNetworkReply> &reply = holder.reply;
    // Nothing after this wait uses the checker's members, only the reply and constants, so the
    // rest can run even if the checker is gone.
    co_await reply.data();
    // The guarded pointer is null when the reply was deleted during the wait, for instance along
    // with its network manager.
    if (!reply)
        co_return Fetched{std::nullopt, QStringLiteral("The request was cancelled."), kTryAgain};

    // Looked at before error(), because Qt also reports an HTTP 404 or 500 as a network error, and
    // those should point the user at the server, not at the connection. The attribute is invalid
    // when no HTTP answer came, as after a failed host lookup.
    const QVariant statusCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (statusCode.isValid()) {
        const int code = statusCode.toInt();
        if (code < 200 || code > 299)
            co_return Fetched{std::nullopt, QStringLiteral("The server gave a bad response (HTTP %1).").arg(code),
                              kServerTrouble};
    }
    // Also catches a transfer that broke off after a good status code, before its partial body
    // could be parsed.
    if (reply->error() != QNetworkReply::NoError)
        co_return Fetched{std::nullopt, replyFailure(*reply), kCheckConnection};

    auto manifest = Manifest::fromJson(reply->readAll());
    if (!manifest)
        co_return Fetched{std::nullopt,
                          QStringLiteral("The data couldn’t be read because it isn’t in the correct format."),
                          kServerTrouble};
    co_return Fetched{std::move(manifest), QString(), QString()};
}

QCoro::Task<void> AppUpdateChecker::checkOnLaunchIfNeeded()
{
    if (isAppStoreBuild())
        co_return;
    // No update framework runs beside this check on Linux: there is nothing to start.
    const QDateTime now = m_clock->now();
    if (const auto text = defaults().string(kLastAutoCheckKey)) {
        // A check 82800 seconds (23 hours) ago ends this one; at exactly 86400 seconds a new one
        // runs. A missing or unreadable time counts as never checked.
        if (const auto last = Encoding::parseIsoDate(*text); last && last->secsTo(now) < kAutoCheckIntervalSecs)
            co_return;
    }

    QPointer<AppUpdateChecker> self(this);
    // The status is not set to Checking, so a silent check stays invisible and does not block
    // check(). The count drops only after the test of self, as it is a member.
    ++m_launchChecksRunning;
    const Fetched fetched = co_await fetchManifest(false);
    if (!self)
        co_return;
    --m_launchChecksRunning;
    // A failure is only recorded, so a broken manifest is not asked for again within a day.
    if (fetched.manifest) {
        markChecked();
        defaults().set(kLastAutoCheckKey, Encoding::isoDate(m_clock->now()));
        setStatus(launchDecision(*fetched.manifest));
    } else {
        defaults().set(kLastAutoCheckKey, Encoding::isoDate(m_clock->now()));
    }
}

QCoro::Task<void> AppUpdateChecker::check(bool force)
{
    if (isAppStoreBuild()) {
        setStatus(Status::upToDate(currentText()));
        co_return;
    }
    // Works because the Checking status is set before the first wait, so a second call already
    // finds it.
    if (m_status.kind == Status::Kind::Checking && !force)
        co_return;
    setStatus(Status::checking());

    QPointer<AppUpdateChecker> self(this);
    const Fetched fetched = co_await fetchManifest(true);
    if (!self)
        co_return;
    // Set after a failed check as well, unlike at launch. The stored launch time is left alone, so
    // a user's check does not put off the next launch check.
    markChecked();
    setStatus(fetched.manifest ? userDecision(*fetched.manifest) : Status::failed(fetched.error, fetched.nextStep));
}

QUrl AppUpdateChecker::pageToOpen() const
{
    return m_status.kind == Status::Kind::Available ? m_status.downloadURL : m_downloadPageURL;
}

bool AppUpdateChecker::openDownloadPage()
{
    // pageNotOpenedText() works out the same page from the current status, so its text fits this
    // call only while the status has not changed since.
    const QUrl url = pageToOpen();
    if (!isHttps(url))
        return false;
    return m_opener(url);
}

namespace {
QString notSecure(const QUrl &url)
{
    return QStringLiteral("%1 is not a secure (https) address.").arg(url.toString(QUrl::FullyEncoded));
}
} // namespace

QString AppUpdateChecker::pageNotOpenedText() const
{
    const QUrl url = pageToOpen();
    if (!isHttps(url))
        return QStringLiteral("The download page was not opened: ") + notSecure(url);
    return Desktop::pageNotOpened(url);
}

std::optional<AppUpdateChecker::Verdict> AppUpdateChecker::verdict() const
{
    Verdict v;
    switch (m_status.kind) {
    case Status::Kind::Idle:
    case Status::Kind::Checking:
        return std::nullopt;
    case Status::Kind::UpToDate:
        v.kind = Verdict::Kind::upToDate;
        v.title = QStringLiteral("Pellumbra Mac is up to date.");
        v.message = QStringLiteral("You are on %1, the newest version.").arg(m_status.current);
        return v;
    case Status::Kind::Available: {
        v.kind = Verdict::Kind::available;
        v.title = QStringLiteral("Version %1 is available.").arg(m_status.latest);
        v.message = QStringLiteral("You are on %1.").arg(currentText());
        // Notes made up of white space only add nothing, not even the blank line.
        if (m_status.notes && !m_status.notes->trimmed().isEmpty())
            v.message += QStringLiteral("\n\n") + m_status.notes->trimmed();
        // Only a secure page is offered; any other is named, not opened.
        if (isHttps(m_status.downloadURL))
            v.page = m_status.downloadURL;
        else
            v.message += QStringLiteral("\n\nIts download page is not offered: ") + notSecure(m_status.downloadURL);
        return v;
    }
    case Status::Kind::Failed:
        v.kind = Verdict::Kind::failed;
        v.title = QStringLiteral("Could not check for updates.");
        v.message = m_status.error;
        // What failed, then what the user can do about it.
        if (!m_status.nextStep.isEmpty())
            v.message += QStringLiteral("\n\n") + m_status.nextStep;
        return v;
    }
    // Reached only by a kind the switch does not list, which then gives no verdict.
    return std::nullopt;
}
