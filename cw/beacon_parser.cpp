#include "beacon_parser.h"

#include <algorithm>

namespace Kovtel {

namespace {

constexpr char toUpper(char c)
{
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

constexpr bool isWordCharacter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

/// The words of a text, upper-cased: runs of Latin letters and digits.
std::vector<std::string> wordsOf(std::string_view text)
{
    std::vector<std::string> words;
    std::string word;
    for (const char c : text) {
        if (isWordCharacter(c)) {
            word.push_back(toUpper(c));
        } else if (!word.empty()) {
            words.push_back(std::move(word));
            word.clear();
        }
    }
    if (!word.empty())
        words.push_back(std::move(word));
    return words;
}

/// A frame of the given words, at most sixteen of them.
BeaconFrame frameOfWords(std::span<const std::string> words)
{
    BeaconFrame frame;
    frame.readingCount = int(std::min<std::size_t>(words.size(), BeaconChannelCount));
    for (int i = 0; i < frame.readingCount; ++i)
        frame.readings[std::size_t(i)].text = words[std::size_t(i)];
    frame.complete = frame.readingCount == BeaconChannelCount;
    return frame;
}

} // namespace

bool IsBeaconIdentity(std::string_view word)
{
    if (word.size() != 6)
        return false;
    std::string upper(word);
    std::transform(upper.begin(), upper.end(), upper.begin(), toUpper);
    return upper == "KOVTEL" || upper == "KOWTEL";
}

void BeaconParser::feed(std::span<const HeardSymbol> symbols, std::vector<BeaconFrame> &out)
{
    for (const HeardSymbol &symbol : symbols) {
        switch (symbol.kind) {
        case HeardSymbol::Kind::Character:
            if (!symbol.text.empty())
                m_word.push_back(symbol);
            break;
        case HeardSymbol::Kind::WordSpace:
            endWord(out);
            break;
        case HeardSymbol::Kind::LineEnd:
            endWord(out);
            endFrame(out);
            break;
        }
    }
}

void BeaconParser::finish(std::vector<BeaconFrame> &out)
{
    endWord(out);
    endFrame(out);
}

void BeaconParser::endWord(std::vector<BeaconFrame> &out)
{
    if (m_word.empty())
        return;
    FrameReading reading;
    for (const HeardSymbol &symbol : m_word) {
        // Every byte of a doubtful character is marked, so `doubtful` indexes `text`.
        if (symbol.confidence < LowConfidence) {
            for (std::size_t k = 0; k < symbol.text.size(); ++k)
                reading.doubtful.push_back(reading.text.size() + k);
        }
        reading.text += symbol.text;
    }
    const double startTime = m_word.front().time;
    m_word.clear();

    if (IsBeaconIdentity(reading.text)) {
        endFrame(out);
        m_frame = BeaconFrame();
        m_frame.time = startTime;
        m_inFrame = true;
        return;
    }
    // Words outside a frame, and those after a frame's sixteenth, are not readings.
    if (!m_inFrame)
        return;
    m_frame.readings[std::size_t(m_frame.readingCount)] = std::move(reading);
    ++m_frame.readingCount;
    if (m_frame.readingCount == BeaconChannelCount) {
        m_frame.complete = true;
        endFrame(out);
    }
}

void BeaconParser::endFrame(std::vector<BeaconFrame> &out)
{
    if (!m_inFrame)
        return;
    out.push_back(std::move(m_frame));
    m_frame = BeaconFrame();
    m_inFrame = false;
}

std::vector<BeaconFrame> FramesInText(std::string_view text)
{
    const std::vector<std::string> words = wordsOf(text);
    std::vector<std::size_t> identities;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (IsBeaconIdentity(words[i]))
            identities.push_back(i);
    }

    std::vector<BeaconFrame> frames;
    if (identities.empty()) {
        if (words.size() >= std::size_t(BeaconChannelCount))
            frames.push_back(frameOfWords(words));
        return frames;
    }
    const std::span<const std::string> all(words);
    for (std::size_t k = 0; k < identities.size(); ++k) {
        const std::size_t first = identities[k] + 1;
        const std::size_t end = k + 1 < identities.size() ? identities[k + 1] : words.size();
        frames.push_back(frameOfWords(all.subspan(first, end - first)));
    }
    return frames;
}

void AppendHeardText(std::span<const HeardSymbol> symbols, std::string &text)
{
    for (const HeardSymbol &symbol : symbols) {
        if (symbol.kind == HeardSymbol::Kind::Character)
            text += symbol.text;
        else if (!text.empty() && text.back() != ' ')
            text += ' ';
    }
}

std::string HeardText(std::span<const HeardSymbol> symbols)
{
    std::string text;
    AppendHeardText(symbols, text);
    if (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

} // namespace Kovtel
