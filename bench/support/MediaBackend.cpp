// Every benchmark plays media through the back end the app itself uses
// (FFmpeg, whose libraries come with Qt's multimedia package), however it is
// started: run directly, Qt would otherwise pick GStreamer, whose element
// plugins nothing here installs, and its player crashes while it is made. A
// back end named in the environment is kept.
//
// Set before main, so before any application object or media back end exists.
#include <QByteArray>
#include <QtGlobal>

namespace {

const bool kMediaBackendChosen = [] {
    if (!qEnvironmentVariableIsSet("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    return true;
}();

} // namespace
