// Runs the scripted stand-in of the service on 127.0.0.1 until interrupted, so
// the app can be driven through a whole conversation from a scenario file:
//
//   standin-service [--port N] [--manifest LATEST.json] [--record FILE] [SCENARIO.json]
//
// On start it prints its address and the whole command that starts the app
// of this build against it, every service address pointed at the stand-in:
//
//   PELLUMBRA_API_BASE=http://127.0.0.1:N PELLUMBRA_OAUTH_BASE=http://127.0.0.1:N
//     PELLUMBRA_UPDATE_BASE=http://127.0.0.1:N <build>/pellumbra-mac    (one line)
//
// The scenario format is described in tests/support/ScriptedService.h. As
// the service does, the stand-in refuses (status 400) a request whose input
// holds a function call without its output or an output without its call. The
// update manifest at /latest.json names this build's own version, so "Check
// for Updates…" finds the app up to date without reaching the maker's site;
// with --manifest that file is served instead. The image and video endpoints
// of Imagine are always served, with small stills, video jobs that finish
// after one poll and their clips under /media/.
//
// The device sign-in endpoints are served too. A scenario's "signIn" object
// scripts them (without it every poll answers "authorization_pending"):
//
//   "signIn": {
//     "interval": 3,               seconds between polls the app is told
//     "pending": 1,                polls answered "authorization_pending" first
//     "tokens": {"access_token": "…", "refresh_token": "…", "email": "…", "expires_in": 3600}
//   }
//
// Answers to requests that run side by side (a conductor and its lanes) may
// carry "match": a text the request's body must contain. When any answer of
// "responses" has one, each request takes the first unused answer, in the
// file's order, whose "match" it contains (an answer without one takes any).
//
// With --record every request received is appended to FILE as one JSON
// object a line: {"method", "path", "query", "authorization", "body"} where
// "body" is the parsed JSON body when it is one, else the body as text.
#include "support/ImagineStandIn.h"
#include "support/ManifestStandIn.h"
#include "support/OAuthStandIn.h"
#include "support/ScriptedService.h"
#include "support/StandInServer.h"
#include "release/AppUpdateChecker.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QRegularExpression>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

// `text` as one word of a POSIX shell: as it is when it holds nothing the
// shell would read specially, else in single quotes.
QString shellWord(const QString &text)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./:=+-]+$"));
    if (plain.match(text).hasMatch())
        return text;
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// The command that starts the app of this build against the stand-in at
// `base`: the program beside the stand-in's own folder, with the service,
// sign-in and update addresses all pointed at the stand-in.
QString appCommandLine(const QString &base)
{
    const QString program = QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("../pellumbra-mac"));
    const QString app = QFileInfo(program).isExecutable() ? QDir::cleanPath(program) : QStringLiteral("pellumbra-mac");
    QStringList words;
    for (const char *variable : {"PELLUMBRA_API_BASE", "PELLUMBRA_OAUTH_BASE", "PELLUMBRA_UPDATE_BASE"})
        words.append(QString::fromLatin1(variable) + QLatin1Char('=') + shellWord(base));
    words.append(shellWord(app));
    return words.join(QLatin1Char(' '));
}

// One recorded request as a line of JSON.
QByteArray recordLine(const StandInRequest &request)
{
    QJsonObject line{
        {QStringLiteral("method"), QString::fromLatin1(request.method)},
        {QStringLiteral("path"), request.path},
        {QStringLiteral("query"), request.query.toString(QUrl::FullyDecoded)},
        {QStringLiteral("authorization"), QString::fromLatin1(request.header("authorization"))},
    };
    QJsonParseError error;
    const QJsonDocument body = QJsonDocument::fromJson(request.body, &error);
    if (error.error == QJsonParseError::NoError && !body.isNull())
        line.insert(QStringLiteral("body"), body.isObject() ? QJsonValue(body.object()) : QJsonValue(body.array()));
    else
        line.insert(QStringLiteral("body"), QString::fromUtf8(request.body));
    return QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n';
}

// Scripts the device sign-in from the scenario's "signIn" object.
bool scriptSignIn(OAuthStandIn &oauth, const QString &scenarioPath, QString *error)
{
    QFile file(scenarioPath);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(scenarioPath, file.errorString());
        return false;
    }
    const QJsonValue signIn = QJsonDocument::fromJson(file.readAll()).object().value(u"signIn");
    if (signIn.isUndefined())
        return true;
    if (!signIn.isObject()) {
        *error = QStringLiteral("\"signIn\" is not an object");
        return false;
    }
    const QJsonObject script = signIn.toObject();
    if (script.contains(u"interval"))
        oauth.queueDeviceCodes({OAuthStandIn::deviceCodeAnswer({{QStringLiteral("interval"), script.value(u"interval")}})});
    QList<StandInResponse> polls;
    for (int i = 0; i < script.value(u"pending").toInt(); ++i)
        polls.append(OAuthStandIn::pending());
    if (script.value(u"tokens").isObject())
        polls.append(OAuthStandIn::tokens(script.value(u"tokens").toObject()));
    oauth.queuePolls(polls);
    return true;
}

// Answers POST /v1/responses by the "match" texts of the scenario's answers,
// when it has any.
bool routeByContent(StandInServer &server, const QString &scenarioPath)
{
    QFile file(scenarioPath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QJsonArray turns = QJsonDocument::fromJson(file.readAll()).object().value(u"responses").toArray();
    if (std::none_of(turns.begin(), turns.end(), [](const QJsonValue &turn) { return turn.toObject().contains(u"match"); }))
        return false;
    struct State
    {
        QMutex mutex;
        QList<bool> used;
        int served = 0;
    };
    auto state = std::make_shared<State>();
    state->used.fill(false, turns.size());
    server.route("POST", QStringLiteral("/v1/responses"), [state, turns](const StandInRequest &request) {
        if (auto refusal = ScriptedService::pairingRefusal(request)) {
            std::printf("POST /v1/responses: a call and its output do not pair up (400)\n");
            std::fflush(stdout);
            return *refusal;
        }
        QMutexLocker lock(&state->mutex);
        const int number = ++state->served;
        for (qsizetype i = 0; i < turns.size(); ++i) {
            const QJsonObject turn = turns.at(i).toObject();
            const QByteArray match = turn.value(u"match").toString().toUtf8();
            if (state->used.at(i) || (!match.isEmpty() && !request.body.contains(match)))
                continue;
            state->used[i] = true;
            std::printf("POST /v1/responses #%d: answer %d (%s)\n", number, int(i + 1), match.constData());
            std::fflush(stdout);
            return ScriptedService::turnResponse(turn, number);
        }
        std::printf("POST /v1/responses #%d: no answer matches (500)\n", number);
        std::fflush(stdout);
        return StandInResponse::text(500, "The stand-in service has no answer that matches this request.");
    });
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("standin-service"));

    QCommandLineParser options;
    options.setApplicationDescription(
        QStringLiteral("A scripted stand-in of the service's responses API, with its image and video endpoints."));
    options.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port on 127.0.0.1 (default: any free one)."),
                                        QStringLiteral("port"), QStringLiteral("0"));
    options.addOption(portOption);
    const QCommandLineOption manifestOption(QStringLiteral("manifest"),
                                            QStringLiteral("Serve this file as the update manifest at /latest.json "
                                                           "(default: one naming this build's version)."),
                                            QStringLiteral("file"));
    options.addOption(manifestOption);
    const QCommandLineOption recordOption(QStringLiteral("record"),
                                          QStringLiteral("Append every request received to this file, one JSON line each."),
                                          QStringLiteral("file"));
    options.addOption(recordOption);
    options.addPositionalArgument(QStringLiteral("scenario"), QStringLiteral("The scenario file (JSON)."));
    options.process(app);
    if (options.positionalArguments().size() > 1)
        options.showHelp(2);

    bool portOk = false;
    const uint port = options.value(portOption).toUInt(&portOk);
    if (!portOk || port > 65535) {
        std::fprintf(stderr, "standin-service: not a port: %s\n", qPrintable(options.value(portOption)));
        return 2;
    }

    StandInServer server{quint16(port)};
    if (server.port() == 0) {
        std::fprintf(stderr, "standin-service: cannot listen on 127.0.0.1:%u\n", port);
        return 1;
    }
    if (options.isSet(manifestOption)) {
        QFile manifest(options.value(manifestOption));
        if (!manifest.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "standin-service: %s: %s\n", qPrintable(manifest.fileName()),
                         qPrintable(manifest.errorString()));
            return 1;
        }
        ManifestStandIn::serve(server, manifest.readAll());
    } else {
        ManifestStandIn::serve(server, ManifestStandIn::manifest(AppUpdateChecker::bundleVersion(),
                                                                 AppUpdateChecker::decimalInteger(AppUpdateChecker::bundleBuild())));
    }
    ScriptedService service(server);
    ImagineStandIn imagine(server);
    OAuthStandIn oauth(server);
    QString error;
    if (!options.positionalArguments().isEmpty()
        && (!service.loadFile(options.positionalArguments().first(), &error)
            || !scriptSignIn(oauth, options.positionalArguments().first(), &error))) {
        std::fprintf(stderr, "standin-service: %s\n", qPrintable(error));
        return 1;
    }

    if (!options.positionalArguments().isEmpty())
        routeByContent(server, options.positionalArguments().first());

    // The record is appended as requests arrive, so a reader sees each one
    // within a few milliseconds while the service keeps running.
    QFile record(options.value(recordOption));
    QTimer recorder;
    qsizetype recorded = 0;
    if (options.isSet(recordOption)) {
        if (!record.open(QIODevice::WriteOnly | QIODevice::Append)) {
            std::fprintf(stderr, "standin-service: %s: %s\n", qPrintable(record.fileName()),
                         qPrintable(record.errorString()));
            return 1;
        }
        QObject::connect(&recorder, &QTimer::timeout, &app, [&] {
            const QList<StandInRequest> requests = server.requests();
            for (; recorded < requests.size(); ++recorded)
                record.write(recordLine(requests.at(recorded)));
            record.flush();
        });
        recorder.start(20);
    }
    service.setObserver([](const StandInRequest &request, int number, bool scripted) {
        const QJsonObject body = request.json();
        std::printf("%s %s #%d: model %s, %d input items%s\n", request.method.constData(), qPrintable(request.path),
                    number, qPrintable(body.value(u"model").toString()), int(body.value(u"input").toArray().size()),
                    scripted ? "" : " (no scripted answer left: 500)");
        std::fflush(stdout);
    });

    std::printf("Stand-in service on %s\nStart the app against it with:\n  %s\n", qPrintable(server.baseUrl()),
                qPrintable(appCommandLine(server.baseUrl())));
    std::fflush(stdout);
    return app.exec();
}
