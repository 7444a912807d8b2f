// libFuzzer target for the HTTPS requests' reply reader: whatever a peer
// sends, in whatever pieces the network cuts it, the reader must stay
// within its bounds and come to the same end. The first byte of the input
// chooses the size of the pieces; the rest is the peer's bytes.

#include "HttpReplyReader.h"

#include <QByteArray>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace orbek;

namespace {

constexpr qint64 MaxBody = 1024;

[[noreturn]] void finding(const char *what)
{
    std::fprintf(stderr, "http reply fuzzer: %s\n", what);
    std::abort();
}

struct Outcome
{
    HttpReplyReader::State state;
    int status;
    QByteArray body;
};

Outcome read(const char *data, qsizetype size, qsizetype piece, bool closeAtEnd)
{
    HttpReplyReader reader(MaxBody);
    for (qsizetype at = 0; at < size && reader.state() == HttpReplyReader::State::Reading; at += piece)
        reader.feed(data + at, qMin(piece, size - at));
    if (closeAtEnd)
        reader.finish();
    if (reader.state() == HttpReplyReader::State::Done && !reader.headersComplete())
        finding("done without the final headers");
    if (reader.headersComplete() && (reader.status() < 200 || reader.status() > 999))
        finding("an interim or impossible status taken as the final one");
    Outcome outcome{reader.state(), reader.status(), reader.takeBody()};
    if (outcome.body.size() > MaxBody)
        finding("a body beyond its bound");
    return outcome;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const qsizetype piece = qsizetype(data[0] % 64) + 1;
    const char *bytes = reinterpret_cast<const char *>(data + 1);
    const qsizetype length = qsizetype(size - 1);

    const Outcome whole = read(bytes, length, length > 0 ? length : 1, true);
    const Outcome pieces = read(bytes, length, piece, true);
    // Where the network cuts the bytes must not change what they say;
    // a bound met with one cut may be met as another (the pending room
    // fills differently), but never a reply in one and none in the other.
    const bool wholeDone = whole.state == HttpReplyReader::State::Done;
    const bool piecesDone = pieces.state == HttpReplyReader::State::Done;
    if (wholeDone != piecesDone)
        finding("a reply read whole and in pieces ends differently");
    if (wholeDone && (whole.status != pieces.status || whole.body != pieces.body))
        finding("a reply read whole and in pieces says different things");
    read(bytes, length, piece, false);
    return 0;
}
