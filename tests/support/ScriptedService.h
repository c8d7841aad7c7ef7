#pragma once
#include "StandInServer.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QMutex>
#include <QString>
#include <functional>
#include <optional>

// A scriptable stand-in of the service's responses API on top of
// StandInServer. A scenario (JSON) lists the answer to each request, in order:
//
// {
//   "responses": [                  one entry per POST /v1/responses
//     {
//       "dialect": "responses",     or "chat" (chat-completion chunks)
//       "id": "resp_1",             the response id (default "resp_standin_<n>")
//       "events": [
//         {"text": "Hello"},                        a piece of reply text
//         {"function_call": {"name": "list_dir", "arguments": "{}", "call_id": "call_1"}},
//         {"item": {...}},                          an output item as it is
//         {"usage": {"input_tokens": 900, "output_tokens": 40}},
//         {"error": "message"},                     an "error" event
//         {"failed": "message"},                    a "response.failed" event
//         {"pause": 250},                           wait before the next event (ms)
//         {"until": "name"},                        wait until the file "name" exists in
//                                                   the folder MIRL_STANDIN_GATES (else the
//                                                   current one): the test says when
//         {"raw": "data: {...}"}                    lines sent as they are
//       ],
//       "done": true,               end with "data: [DONE]" (default true)
//       "cut": false                drop the connection after the events
//     },
//     {"status": 429, "body": "two\nlines"},       an HTTP error instead of a stream
//     {"hold": true}                               never answer
//   ],
//   "compact": [                    one entry per POST /v1/responses/compact
//     {"status": 200, "body": {"id": "cmp_1", "output": [...], "usage": {...}}},
//     {"status": 200, "body": {...}, "until": "name"}  half the body, the rest once
//                                                   the gate "name" is open (as above)
//     {"hold": true}                               never answer
//   ]
// }
//
// A responses-dialect stream reads like the service's own: the response is
// created, text arrives in a message item, calls as function-call items with
// argument deltas, and "response.completed" carries every output item and the
// usage. A request beyond the script is answered with status 500; one whose
// input breaks the pairing of calls and outputs, with status 400 (it takes no
// answer of the script); so is one that holds a call id twice as a call, or
// twice as an output.
class ScriptedService
{
public:
    explicit ScriptedService(StandInServer &server);

    // Replaces the scenario and starts again at its first answers. False, with
    // the reason in `error`, when the scenario is malformed.
    bool load(const QJsonObject &scenario, QString *error = nullptr);
    bool loadFile(const QString &path, QString *error = nullptr);

    // The answer to the `number`-th (1-based) request of a scripted turn.
    static StandInResponse turnResponse(const QJsonObject &turn, int number);
    // The event-stream chunks of a scripted turn, each with its delay.
    static QList<StandInChunk> turnChunks(const QJsonObject &turn, int number);
    static StandInResponse compactResponse(const QJsonObject &answer);

    // The service pairs each function call of a request's input with its
    // output, once each, and refuses the request otherwise: an HTTP 400 with
    // an error JSON naming the first unpaired or repeated call or output. Nothing for a request
    // whose input pairs up. Every route that answers requests asks this first.
    static std::optional<StandInResponse> pairingRefusal(const StandInRequest &request);

    int responsesServed() const;
    // The requests refused by `pairingRefusal`.
    int pairingRefusals() const;
    int compactionsServed() const;

    // Called on the server's thread for each request, with its number on its
    // path and whether the script had an answer for it.
    void setObserver(std::function<void(const StandInRequest &, int number, bool scripted)> observer);

private:
    StandInResponse next(const StandInRequest &request, bool compaction);

    StandInServer &m_server;
    mutable QMutex m_mutex;
    QJsonArray m_responses;
    QJsonArray m_compactions;
    int m_responsesServed = 0;
    int m_compactionsServed = 0;
    int m_pairingRefusals = 0;
    std::function<void(const StandInRequest &, int, bool)> m_observer;
};
