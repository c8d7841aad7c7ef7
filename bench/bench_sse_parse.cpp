// Reading speed of the model-turn event stream: a recorded 20 MB stream of
// small text deltas, handed to the parser in network-sized pieces.
#include "service/QelvonStreamParser.h"

#include <QByteArray>
#include <benchmark/benchmark.h>

namespace {

constexpr qsizetype streamBytes = 20 * 1024 * 1024;
constexpr qsizetype pieceBytes = 16 * 1024;

// Each entry is pasted unchanged into a JSON string, so it has to be escaped already: "\\n" here
// puts a backslash and an n in the stream, not a line break that would end the data line.
const char *const words[] = {"The", " quick", " brown", " fox", " jumps", " over", " the", " lazy", " dog", ".",
                             "\\n", " It", "'s", " a", " `main()`", " call", " with", " \\\"quotes\\\"", " and", " ü"};

// Typed events as the service sends them: an event name line, a data line, a
// blank line; every ten deltas a keep-alive comment.
QByteArray typedStream()
{
    QByteArray stream;
    // The loop checks the size before it appends, so the stream overshoots streamBytes by less
    // than one event plus the closing line; the extra 4096 bytes hold that without a reallocation.
    stream.reserve(streamBytes + 4096);
    stream += "event: response.created\ndata: {\"type\":\"response.created\",\"response\":{\"id\":\"resp_bench\","
              "\"status\":\"in_progress\",\"output\":[]}}\n\n";
    for (int i = 0; stream.size() < streamBytes; ++i) {
        stream += "event: response.output_text.delta\ndata: {\"type\":\"response.output_text.delta\","
                  "\"item_id\":\"msg_0123456789abcdef\",\"output_index\":0,\"content_index\":0,\"delta\":\"";
        stream += words[i % std::size(words)];
        stream += "\"}\n\n";
        if (i % 10 == 9)
            stream += ": keep-alive\n\n";
    }
    stream += "data: [DONE]\n\n";
    return stream;
}

// Chat-completion chunks.
QByteArray chatStream()
{
    QByteArray stream;
    stream.reserve(streamBytes + 4096);
    for (int i = 0; stream.size() < streamBytes; ++i) {
        stream += "data: {\"id\":\"chatcmpl-bench\",\"object\":\"chat.completion.chunk\",\"choices\":[{\"index\":0,"
                  "\"delta\":{\"content\":\"";
        stream += words[i % std::size(words)];
        stream += "\"}}]}\n\n";
    }
    stream += "data: [DONE]\n\n";
    return stream;
}

// Every iteration starts a fresh parser, so no state carries over, and the time covers both
// parsing and assembling the turn.
void parse(benchmark::State &state, const QByteArray &stream)
{
    for (auto _ : state) {
        QelvonStreamParser parser;
        qsizetype pieces = 0;
        for (qsizetype at = 0; at < stream.size(); at += pieceBytes) {
            // Pieces are cut by size alone, so an event may straddle two pushes. The stream runs
            // slightly past 20 MiB, which gives 1280 full pieces and a short last one that
            // std::min keeps in bounds.
            parser.push(QByteArrayView(stream).sliced(at, std::min(pieceBytes, stream.size() - at)));
            // Drains the events that are ready before the next push; the count is of events, not
            // of pushes.
            while (const auto event = parser.next())
                ++pieces;
        }
        benchmark::DoNotOptimize(pieces);
        benchmark::DoNotOptimize(parser.assembleTurn());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * stream.size());
}

void BM_ParseTypedEvents(benchmark::State &state)
{
    // Static, so the stream is built once, before the timed loop, even when the library calls this
    // function again to settle the iteration count.
    static const QByteArray stream = typedStream();
    parse(state, stream);
}

void BM_ParseChatChunks(benchmark::State &state)
{
    static const QByteArray stream = chatStream();
    parse(state, stream);
}

} // namespace

BENCHMARK(BM_ParseTypedEvents)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseChatChunks)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
