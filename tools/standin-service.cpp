// Runs the scripted stand-in of the service on 127.0.0.1 until interrupted, so
// the app can be driven through a whole conversation from a scenario file:
//
//   standin-service [--port N] [--manifest LATEST.json] [SCENARIO.json]
//   PELLUMBRA_API_BASE=http://127.0.0.1:N PELLUMBRA_UPDATE_BASE=http://127.0.0.1:N pellumbra-mac
//
// The scenario format is described in tests/support/ScriptedService.h. With
// --manifest the file is served as the update manifest at /latest.json. The
// image and video endpoints of Imagine are always served, with small stills,
// video jobs that finish after one poll and their clips under /media/.
#include "support/ImagineStandIn.h"
#include "support/ManifestStandIn.h"
#include "support/ScriptedService.h"
#include "support/StandInServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <cstdio>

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
                                            QStringLiteral("Serve this file as the update manifest at /latest.json."),
                                            QStringLiteral("file"));
    options.addOption(manifestOption);
    options.addPositionalArgument(QStringLiteral("scenario"), QStringLiteral("The scenario file (JSON)."));
    options.process(app);
    const bool withManifest = options.isSet(manifestOption);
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
    if (withManifest) {
        QFile manifest(options.value(manifestOption));
        if (!manifest.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "standin-service: %s: %s\n", qPrintable(manifest.fileName()),
                         qPrintable(manifest.errorString()));
            return 1;
        }
        ManifestStandIn::serve(server, manifest.readAll());
    }
    ScriptedService service(server);
    ImagineStandIn imagine(server);
    QString error;
    if (!options.positionalArguments().isEmpty() && !service.loadFile(options.positionalArguments().first(), &error)) {
        std::fprintf(stderr, "standin-service: %s\n", qPrintable(error));
        return 1;
    }
    service.setObserver([](const StandInRequest &request, int number, bool scripted) {
        const QJsonObject body = request.json();
        std::printf("%s %s #%d: model %s, %d input items%s\n", request.method.constData(), qPrintable(request.path),
                    number, qPrintable(body.value(u"model").toString()), int(body.value(u"input").toArray().size()),
                    scripted ? "" : " (no scripted answer left: 500)");
        std::fflush(stdout);
    });

    std::printf("Stand-in service on %s\nStart the app with PELLUMBRA_API_BASE=%s%s%s\n", qPrintable(server.baseUrl()),
                qPrintable(server.baseUrl()), withManifest ? " PELLUMBRA_UPDATE_BASE=" : "",
                withManifest ? qPrintable(server.baseUrl()) : "");
    std::fflush(stdout);
    return app.exec();
}
