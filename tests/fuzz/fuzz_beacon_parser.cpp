// The beacon parser on arbitrary input: the bytes as a typed text through FramesInText,
// and the same bytes as a stream of heard symbols through BeaconParser, fed whole and in
// pieces of sizes the input chooses.

#include "beacon_parser.h"
#include "fuzz_input.h"

#include <string>
#include <vector>

using namespace Kovtel;

namespace {

/// Letters of the identity weigh more, so frames are reached often.
constexpr char Alphabet[] = "KOVTELWKOVTELW0123456789ABCDFGHIJMNPQRSUXYZ";

// Only ASCII capitals and digits count, whatever the locale.
bool isUpperAlnum(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Fails the fuzz run on any broken rule of a frame. heard marks frames built from symbols: these
// carry one confidence per character and must not take even a garbled identity as a reading.
void checkFrame(const BeaconFrame &frame, const char *where, bool heard)
{
    const std::string at = std::string(where) + ": ";
    if (frame.readingCount < 0 || frame.readingCount > BeaconChannelCount)
        Fuzz::fail(at + "reading count " + std::to_string(frame.readingCount));
    // Incomplete must hold exactly when fewer readings than channels arrived. With the next two
    // checks, this ties readingCount, verdict, complete and doubts to one another.
    if ((frame.verdict == FrameVerdict::Incomplete) != (frame.readingCount < BeaconChannelCount))
        Fuzz::fail(at + "the verdict does not match the reading count");
    if (frame.complete != (frame.verdict == FrameVerdict::Complete))
        Fuzz::fail(at + "complete does not match the verdict");
    if ((frame.verdict == FrameVerdict::Doubtful) == frame.doubts.empty())
        Fuzz::fail(at + "a doubtful frame without doubts, or doubts in another");
    for (int i = 0; i < BeaconChannelCount; ++i) {
        const FrameReading &reading = frame.readings[std::size_t(i)];
        // Slots past the count must be left wholly empty.
        if (i >= frame.readingCount) {
            if (!reading.text.empty() || !reading.doubtful.empty() || !reading.confidence.empty())
                Fuzz::fail(at + "a reading past the count: " + reading.text);
            continue;
        }
        if (reading.text.empty())
            Fuzz::fail(at + "an empty reading");
        for (const char c : reading.text) {
            if (!isUpperAlnum(c))
                Fuzz::fail(at + "reading " + reading.text + " holds another character");
        }
        if (IsBeaconIdentity(reading.text) || (heard && IsGarbledBeaconIdentity(reading.text)))
            Fuzz::fail(at + "the identity taken as a reading");
        if (reading.confidence.size() != (heard ? reading.text.size() : 0))
            Fuzz::fail(at + "confidences do not match the characters of " + reading.text);
        // Doubtful positions must be strictly increasing indexes into the reading's text.
        for (std::size_t k = 0; k < reading.doubtful.size(); ++k) {
            if (reading.doubtful[k] >= reading.text.size()
                || (k > 0 && reading.doubtful[k] <= reading.doubtful[k - 1]))
                Fuzz::fail(at + "doubtful positions out of order or past the text");
        }
    }
}

// Frames found in typed text must carry no time and must survive a round trip. Written out as
// KOVTEL followed by their readings, one space apart, they must read back as exactly one equal
// frame.
void checkText(std::string_view text)
{
    const std::vector<BeaconFrame> frames = FramesInText(text);
    for (const BeaconFrame &frame : frames) {
        checkFrame(frame, "text", false);
        if (frame.time != 0)
            Fuzz::fail("a typed frame with a time");
        // A frame written out again as text is read back the same.
        std::string again = "KOVTEL";
        for (int i = 0; i < frame.readingCount; ++i)
            again += " " + frame.readings[std::size_t(i)].text;
        const std::vector<BeaconFrame> reread = FramesInText(again);
        if (reread.size() != 1 || reread.front() != frame)
            Fuzz::fail("a frame written out as text reads back otherwise: " + again);
    }
}

// Maps each byte to one symbol: below 24 a word space, 24 to 31 a line end, and otherwise one
// character of Alphabet, with a confidence of its high four bits over 15. Time moves by 0.05 times
// the low two bits, so neighbouring symbols can share a time. For example, byte 65 gives
// Alphabet[22], the digit 8, at confidence 4/15, and moves time by 0.05.
std::vector<HeardSymbol> symbolsOf(std::string_view bytes)
{
    std::vector<HeardSymbol> symbols;
    double time = 0;
    for (const char byte : bytes) {
        const auto b = static_cast<unsigned char>(byte);
        HeardSymbol symbol;
        symbol.time = time;
        time += 0.05 * (b & 3);
        if (b < 24) {
            symbol.kind = HeardSymbol::Kind::WordSpace;
        } else if (b < 32) {
            symbol.kind = HeardSymbol::Kind::LineEnd;
        } else {
            symbol.text = std::string(1, Alphabet[b % (sizeof Alphabet - 1)]);
            symbol.confidence = float(b >> 4) / 15.0f;
        }
        symbols.push_back(std::move(symbol));
    }
    return symbols;
}

// Feeding symbols in pieces must give the same frames as feeding them all at once, so whatever the
// parser carries between calls must not change the result.
void checkSymbols(std::string_view bytes)
{
    if (bytes.empty())
        return;
    // The first byte chooses the sizes of the pieces fed.
    const std::size_t piece = static_cast<unsigned char>(bytes[0]) % 7;
    const std::vector<HeardSymbol> symbols = symbolsOf(bytes.substr(1));

    BeaconParser whole;
    std::vector<BeaconFrame> frames;
    whole.feed(symbols, frames);
    whole.finish(frames);

    BeaconParser piecewise;
    std::vector<BeaconFrame> piecewiseFrames;
    const std::span<const HeardSymbol> all(symbols);
    for (std::size_t at = 0; at < all.size();) {
        const std::size_t size = std::min(piece, all.size() - at);
        piecewise.feed(all.subspan(at, size), piecewiseFrames);
        // A piece size of 0 feeds an empty span, then steps on one symbol and feeds it alone. This
        // tries empty feeds too, and the loop still ends.
        at += size == 0 ? 1 : size;
        if (size == 0)
            piecewise.feed(all.subspan(at - 1, 1), piecewiseFrames);
    }
    piecewise.finish(piecewiseFrames);
    if (piecewiseFrames != frames)
        Fuzz::fail("symbols fed in pieces give other frames than fed whole");

    // Frame times may repeat but must never go back.
    double previous = -1;
    for (const BeaconFrame &frame : frames) {
        checkFrame(frame, "symbols", true);
        if (frame.time < previous)
            Fuzz::fail("frames out of time order");
        previous = frame.time;
    }
    // A second finish has nothing left to end.
    std::vector<BeaconFrame> more;
    // A second finish, with nothing fed in between, must add no frame.
    whole.finish(more);
    if (!more.empty())
        Fuzz::fail("a frame ended twice");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // The same bytes go to both paths, and each path runs on its own.
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    checkText(bytes);
    checkSymbols(bytes);
    return 0;
}
