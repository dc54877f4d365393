#include "beacon_parser.h"

#include "channel_table.h"
#include "morse_alphabet.h"
#include "morse_consensus.h"
#include "word_layout.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>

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
BeaconFrame frameOfWords(std::span<const std::string> words, const ReadingRules &rules)
{
    BeaconFrame frame;
    frame.readingCount = int(std::min<std::size_t>(words.size(), BeaconChannelCount));
    for (int i = 0; i < frame.readingCount; ++i)
        frame.readings[std::size_t(i)].text = words[std::size_t(i)];
    JudgeFrame(frame, rules);
    return frame;
}

/// How sure a digit regrouped from the elements of two or more characters can be at most:
/// its elements were heard, but one of its inner gaps was taken for a gap between letters.
/// It is no reason on its own to doubt the frame, yet it weighs less than a digit heard whole.
constexpr float RegroupedConfidence = 0.75f;

/// A numeric reading heard with a gap inside a digit taken for a gap between letters
/// ("10SI" for 105: S and I are the five dots of a 5 cut in two). Every digit is five
/// elements, so the characters' elements regroup into digits in one way only, each digit
/// made of whole characters. None when they do not make digits all through.
std::optional<FrameReading> RegroupedIntoDigits(const FrameReading &heard)
{
    FrameReading regrouped;
    regrouped.time = heard.time;
    std::string elements;
    float confidence = 1;
    bool doubtful = false;
    int parts = 0;
    for (std::size_t k = 0; k < heard.text.size(); ++k) {
        const std::string_view pattern = Cw::PatternOf(heard.text[k]);
        if (pattern.empty())
            return std::nullopt;
        elements += pattern;
        confidence = std::min(confidence, heard.confidence[k]);
        doubtful
            = doubtful
              || std::find(heard.doubtful.begin(), heard.doubtful.end(), k) != heard.doubtful.end();
        ++parts;
        if (elements.size() < 5)
            continue;
        const Cw::PatternMatch digit = Cw::MatchPattern(elements);
        if (elements.size() > 5 || !digit.exact || digit.character < '0' || digit.character > '9')
            return std::nullopt;
        if (doubtful)
            regrouped.doubtful.push_back(regrouped.text.size());
        regrouped.text.push_back(digit.character);
        regrouped.confidence.push_back(parts > 1 ? std::min(confidence, RegroupedConfidence)
                                                 : confidence);
        elements.clear();
        confidence = 1;
        doubtful = false;
        parts = 0;
    }
    if (!elements.empty() || regrouped.text == heard.text)
        return std::nullopt;
    return regrouped;
}

} // namespace

std::string DescribeDoubt(const FrameDoubt &doubt)
{
    std::string text = "channel " + std::to_string(doubt.channel + 1) + " ("
                       + ChannelMnemonic(doubt.channel) + ") \"" + doubt.word + "\": ";
    if (doubt.reason == FrameDoubt::Reason::DoubtfulCharacter)
        text += "a character heard without confidence";
    else if (doubt.reason == FrameDoubt::Reason::UnsureSpacing)
        text += "its word spaces too unsure to tell where it begins and ends";
    else
        text += ReadingFaultText(doubt.fault);
    return text;
}

std::string_view FrameVerdictText(FrameVerdict verdict)
{
    switch (verdict) {
    case FrameVerdict::Complete:
        return "complete";
    case FrameVerdict::Doubtful:
        return "doubtful";
    case FrameVerdict::Incomplete:
        break;
    }
    return "incomplete";
}

void JudgeFrame(BeaconFrame &frame, const ReadingRules &rules)
{
    frame.doubts.clear();
    for (int i = 0; i < frame.readingCount; ++i) {
        FrameReading &reading = frame.readings[std::size_t(i)];
        ChannelReading read = ReadingOfWord(i, reading.text, rules);
        // Only heard words are regrouped: a typed word's letters are what was typed.
        const bool heard
            = !reading.text.empty() && reading.confidence.size() == reading.text.size();
        if (!read.possible() && heard && ChannelTable[std::size_t(i)].isNumeric()) {
            if (const std::optional<FrameReading> digits = RegroupedIntoDigits(reading)) {
                reading = *digits;
                read = ReadingOfWord(i, reading.text, rules);
            }
        }
        if (!read.possible()) {
            frame.doubts.push_back({i, reading.text, FrameDoubt::Reason::NotAReading, read.fault});
        } else {
            // Cut numbers are one letter for one digit: positions and confidences hold.
            reading.text = read.text;
        }
        if (reading.spacingUnsure)
            frame.doubts.push_back(
                {i, reading.text, FrameDoubt::Reason::UnsureSpacing, ReadingFault::None});
        else if (!reading.doubtful.empty())
            frame.doubts.push_back(
                {i, reading.text, FrameDoubt::Reason::DoubtfulCharacter, ReadingFault::None});
    }
    if (frame.readingCount < BeaconChannelCount)
        frame.verdict = FrameVerdict::Incomplete;
    else if (!frame.doubts.empty())
        frame.verdict = FrameVerdict::Doubtful;
    else
        frame.verdict = FrameVerdict::Complete;
    // An incomplete frame is not judged doubtful: what it lacks is said by its count.
    if (frame.verdict == FrameVerdict::Incomplete)
        frame.doubts.clear();
    frame.complete = frame.verdict == FrameVerdict::Complete;
}

std::size_t EditDistance(std::string_view a, std::string_view b)
{
    std::vector<std::size_t> previous(b.size() + 1);
    std::vector<std::size_t> current(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        previous[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t substitution = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
        }
        std::swap(previous, current);
    }
    return previous[b.size()];
}

bool IsBeaconIdentity(std::string_view word)
{
    if (word.size() != 6)
        return false;
    std::string upper(word);
    std::transform(upper.begin(), upper.end(), upper.begin(), toUpper);
    return upper == "KOVTEL" || upper == "KOWTEL";
}

namespace {

/// Where a frame's identity is due (after a frame's sixteenth word, or among the
/// housekeeping channels, which are two characters long), a word of five letters or more
/// whose keying lies this near the identity's is taken for it: "UEATEL" (0.20), "KOEEET"
/// (0.22). Elsewhere a garbled reading is as near ("MTATET" is 0.25), and shorter words are
/// too: two housekeeping readings run together ("DOFC" is 0.21).
constexpr double DueIdentityShare = 0.22;

/// A frame that waits for the next identity and has heard this many words beyond its
/// sixteenth has run on into the next transmission, whose identity was missed.
constexpr std::size_t RunOnWords = 12;
/// There, the identity is sought among the first words beyond, and may be keyed this far
/// from it: the place and the count of words leave little else it could be.
constexpr std::size_t RunOnIdentityWithin = 4;
constexpr double RunOnIdentityShare = 0.4;
/// A word space this sure is one (HeardSymbol::confidence: 1 at the sender's word gap):
/// a frame whose spaces are all as sure is not laid again.
constexpr double SureWordSpace = 0.85;
/// Letters before a garbled identity are its own when they bring its keying this much
/// nearer the identity's.
constexpr double NearerIdentityShare = 0.5;
/// A line end's silence, the start, and a gap far longer than the sender's word gaps are
/// the surest of word spaces (HeardSymbol::confidence: 1 at a word gap's length).
constexpr double SurestWordSpace = 2;
/// A frame waiting for its end takes at most this many words beyond its sixteenth as its
/// own; more are another transmission whose identity was missed.
constexpr std::size_t MostWordsRelaid = 16;

bool allLetters(std::string_view word)
{
    return std::all_of(word.begin(), word.end(), [](char c) {
        const char upper = toUpper(c);
        return upper >= 'A' && upper <= 'Z';
    });
}

/// How far the word's keying lies from the identity's, as a share of it.
double identityShare(std::string_view word)
{
    std::string upper(word);
    std::transform(upper.begin(), upper.end(), upper.begin(), toUpper);
    return std::min(Cw::MorseDistanceBetween(upper, "KOVTEL"),
                    Cw::MorseDistanceBetween(upper, "KOWTEL"));
}

/// Letters, and one digit at most: one letter of the identity may be heard as a digit
/// ("KO5TEL": a lost dash makes V a 5).
bool lettersAndADigit(std::string_view word)
{
    const auto letters = std::count_if(word.begin(), word.end(), [](char c) {
        const char upper = toUpper(c);
        return upper >= 'A' && upper <= 'Z';
    });
    const auto digits
        = std::count_if(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
    return digits <= 1 && letters + digits == std::ptrdiff_t(word.size());
}

bool isDueIdentity(std::string_view word)
{
    return word.size() >= 5 && word.size() <= 9 && lettersAndADigit(word)
           && identityShare(word) <= DueIdentityShare;
}

} // namespace

bool IsGarbledBeaconIdentity(std::string_view word)
{
    if (word.size() < 5 || word.size() > 8)
        return false;
    std::string upper(word);
    for (char &c : upper) {
        c = toUpper(c);
        if (c < 'A' || c > 'Z')
            return false;
    }
    return EditDistance(upper, "KOVTEL") <= 2 || EditDistance(upper, "KOWTEL") <= 2;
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
            m_spaceBefore = symbol.confidence;
            break;
        case HeardSymbol::Kind::LineEnd:
            endWord(out);
            m_spaceBefore = SurestWordSpace;
            endFrame(out);
            // An identity is not heard across a line end's silence.
            m_previous = Word();
            m_earlier = {};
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
        reading.confidence.insert(reading.confidence.end(), symbol.text.size(), symbol.confidence);
    }
    const double startTime = m_word.front().time;
    const double endTime = m_word.back().time;
    reading.time = startTime;
    reading.spaceBefore = m_spaceBefore;
    m_word.clear();
    const Word previous = m_previous;
    // The words before this one, most recent first.
    const std::array<Word, 3> before{previous, m_earlier[0], m_earlier[1]};
    m_earlier[1] = m_earlier[0];
    m_earlier[0] = previous;
    m_previous = {reading.text, startTime, m_lastHeard, false, false, false};
    const double heardBefore = m_lastHeard;
    m_lastHeard = endTime;

    if (m_inFrame && m_frame.readingCount == 0 && !IsBeaconIdentity(m_identity)
        && reading.text.size() <= 2 && allLetters(reading.text)
        && identityShare(m_identity + reading.text) < identityShare(m_identity)) {
        // The identity's last letter heard apart ("KOVTE D"): it is no reading.
        m_identity += reading.text;
        m_frame.endTime = endTime;
        m_previous.isReading = false;
        return;
    }

    // The numeric channels end at the first channel that copies text.
    const auto firstTextChannel = std::find_if(ChannelTable.begin(), ChannelTable.end(),
                                               [](const auto &c) { return !c.isNumeric(); })
                                  - ChannelTable.begin();
    const bool identityDue = !m_inFrame || m_frame.readingCount >= firstTextChannel;
    const auto isIdentity = [&](std::string_view word) {
        return IsGarbledBeaconIdentity(word) || (identityDue && isDueIdentity(word));
    };
    bool identity = IsBeaconIdentity(reading.text) || isIdentity(reading.text);
    double frameTime = startTime;
    double silenceBefore = startTime - heardBefore;
    std::string identityText = reading.text;
    // A word taken into the identity is no reading: the latest first.
    const auto drop = [&](const Word &word) {
        if (word.isReading) {
            --m_frame.readingCount;
            m_frame.readings[std::size_t(m_frame.readingCount)] = FrameReading();
        } else if (word.isBeyond && !m_frame.beyond.empty()) {
            m_frame.beyond.pop_back();
        }
    };
    // A hand that pauses inside the identity keys it as two to four words ("K OV TEL"):
    // run together, they spell it exactly, and none is the open frame's identity or a
    // reading of a frame already ended.
    std::string spelled = reading.text;
    std::size_t spelledFrom = 0;
    for (std::size_t k = 0; k < before.size() && !IsBeaconIdentity(reading.text); ++k) {
        const Word &word = before[k];
        if (word.text.empty() || !allLetters(word.text) || (!m_inFrame && word.endedFrame)
            || (m_inFrame && !word.isReading && !word.isBeyond))
            break;
        spelled = word.text + spelled;
        if (spelled.size() > 6)
            break;
        if (IsBeaconIdentity(spelled)) {
            spelledFrom = k + 1;
            break;
        }
    }
    // A frame's sixteenth word is its own: joined to the next, it would often pass for one.
    const std::string joined = previous.text + reading.text;
    if (spelledFrom > 0) {
        identity = true;
        identityText = spelled;
        const Word &first = before[spelledFrom - 1];
        frameTime = first.start;
        silenceBefore = first.start - first.heardBefore;
        for (std::size_t k = 0; k < spelledFrom; ++k)
            drop(before[k]);
    } else if (!identity && !previous.text.empty() && previous.text.size() < 6
               && !isIdentity(previous.text)
               && (IsGarbledBeaconIdentity(joined)
                   || (identityDue && !previous.endedFrame && isDueIdentity(joined)))) {
        // The identity heard as two words ("KO UTEL"): the first is no reading.
        identity = true;
        identityText = joined;
        frameTime = previous.start;
        silenceBefore = previous.start - previous.heardBefore;
        drop(previous);
    }
    if (identity && !IsBeaconIdentity(identityText)) {
        // Letters keyed just before a garbled identity that bring its keying far nearer
        // the identity's are its own: "K TM VTEL", the O's dashes split by a gap.
        std::size_t k = spelledFrom > 0 ? spelledFrom : identityText != reading.text ? 1 : 0;
        for (; k < before.size(); ++k) {
            const Word &word = before[k];
            if (word.text.empty() || word.text.size() > 3 || !allLetters(word.text)
                || (!m_inFrame && word.endedFrame)
                || (m_inFrame && !word.isReading && !word.isBeyond)
                || identityShare(word.text + identityText)
                       >= NearerIdentityShare * identityShare(identityText))
                break;
            identityText = word.text + identityText;
            frameTime = word.start;
            silenceBefore = word.start - word.heardBefore;
            drop(word);
        }
    }
    if (identity) {
        // The words before it are no part of the frame it starts.
        m_earlier = {};
        endFrame(out);
        m_frame = BeaconFrame();
        m_frame.time = frameTime;
        m_frame.endTime = endTime;
        m_frame.silenceBefore = silenceBefore;
        m_identity = identityText;
        m_inFrame = true;
        return;
    }
    // Words outside a frame, and those after a frame's sixteenth, are not readings.
    if (!m_inFrame)
        return;
    if (m_frame.readingCount == BeaconChannelCount) {
        // Only a parser that waits for the next identity keeps a frame open this long.
        constexpr std::size_t MostBeyond = BeaconChannelCount;
        if (m_frame.beyond.size() < MostBeyond) {
            m_frame.beyond.push_back(std::move(reading));
            m_previous.isBeyond = true;
        }
        if (m_frame.beyond.size() == RunOnWords)
            splitRunOn(out);
        return;
    }
    m_frame.readings[std::size_t(m_frame.readingCount)] = std::move(reading);
    ++m_frame.readingCount;
    m_frame.endTime = endTime;
    m_previous.isReading = m_frame.readingCount < BeaconChannelCount;
    m_previous.endedFrame = m_frame.readingCount == BeaconChannelCount;
    if (m_frame.readingCount == BeaconChannelCount && m_frameEnd == FrameEnd::AtSixteenthWord) {
        // A hand that pauses inside a reading keys a gap as long as a word's: words heard
        // beyond the sixteenth may be the frame's own, so it ends where the transmission
        // does (or the next begins), and its words are laid on the channels then.
        m_waitingForEnd = true;
        // The sixteenth is still the open frame's: an identity's first letters may be
        // taken back from it.
        m_previous.isReading = true;
    }
}

void BeaconParser::relayWords()
{
    // So many words beyond are the next transmission run on, not this frame's own.
    if (m_frame.readingCount < BeaconChannelCount || m_frame.beyond.empty()
        || m_frame.beyond.size() > MostWordsRelaid)
        return;
    // Sixteen likely readings with every space between them sure: the words beyond are
    // noise after the transmission, not a pause inside it, and the frame stands as heard.
    bool asHeard = true;
    for (int i = 0; i < BeaconChannelCount && asHeard; ++i) {
        const FrameReading &reading = m_frame.readings[std::size_t(i)];
        asHeard = (i == 0 || reading.spaceBefore >= SureWordSpace)
                  && Cw::LikelyReading(i, reading.text, m_rules);
    }
    if (asHeard)
        return;
    std::vector<FrameReading> words(m_frame.readings.begin(), m_frame.readings.end());
    words.insert(words.end(), m_frame.beyond.begin(), m_frame.beyond.end());
    std::vector<Cw::SpacedWord> spaced;
    for (const FrameReading &word : words)
        spaced.push_back({word.text, word.spaceBefore});
    const std::optional<Cw::WordLayout> layout
        = Cw::LayWordsOnChannels(spaced, BeaconChannelCount, m_rules);
    if (!layout)
        return;
    for (std::size_t k = 0; k < std::size_t(BeaconChannelCount); ++k) {
        const std::size_t first = layout->first[k];
        const std::size_t end
            = k + 1 < std::size_t(BeaconChannelCount) ? layout->first[k + 1] : layout->laid;
        FrameReading reading = words[first];
        for (std::size_t w = first + 1; w < end; ++w) {
            for (const std::size_t at : words[w].doubtful)
                reading.doubtful.push_back(reading.text.size() + at);
            reading.text += words[w].text;
            reading.confidence.insert(reading.confidence.end(), words[w].confidence.begin(),
                                      words[w].confidence.end());
        }
        reading.spacingUnsure = layout->unsure[k];
        if (reading.spacingUnsure) {
            reading.doubtful.clear();
            for (std::size_t at = 0; at < reading.text.size(); ++at)
                reading.doubtful.push_back(at);
        }
        m_frame.readings[k] = std::move(reading);
    }
    m_frame.endTime = words[layout->laid - 1].time;
    m_frame.beyond.clear();
}

void BeaconParser::splitRunOn(std::vector<BeaconFrame> &out)
{
    // So many words beyond the sixteenth are the next transmission, its identity missed.
    // Among the first words beyond (a word space or two may come before it), the identity
    // is the word, or two words run together, keyed nearest to it, if near enough.
    std::vector<FrameReading> &beyond = m_frame.beyond;
    std::size_t bestAt = 0;
    std::size_t bestWords = 0;
    double best = RunOnIdentityShare;
    const auto consider = [&](std::size_t at, std::size_t words, const std::string &text) {
        if (text.size() < 3 || text.size() > 9 || !lettersAndADigit(text))
            return;
        const double share = identityShare(text);
        if (share <= best) {
            best = share;
            bestAt = at;
            bestWords = words;
        }
    };
    for (std::size_t k = 0; k < RunOnIdentityWithin && k < beyond.size(); ++k) {
        consider(k, 1, beyond[k].text);
        if (k + 1 < beyond.size())
            consider(k, 2, beyond[k].text + beyond[k + 1].text);
    }
    if (bestWords == 0)
        return;
    BeaconFrame next;
    next.time = beyond[bestAt].time;
    const double before
        = bestAt > 0 ? beyond[bestAt - 1].time : m_frame.readings[BeaconChannelCount - 1].time;
    next.silenceBefore = std::max(0.0, next.time - before);
    for (std::size_t k = bestAt + bestWords; k < beyond.size(); ++k) {
        next.readings[std::size_t(next.readingCount)] = std::move(beyond[k]);
        next.endTime = next.readings[std::size_t(next.readingCount)].time;
        ++next.readingCount;
    }
    std::string identity;
    for (std::size_t k = bestAt; k < bestAt + bestWords; ++k)
        identity += beyond[k].text;
    beyond.resize(bestAt);
    endFrame(out);
    m_frame = std::move(next);
    m_identity = identity;
    m_inFrame = true;
    m_previous.isReading = m_frame.readingCount < BeaconChannelCount;
    m_previous.isBeyond = false;
}

void BeaconParser::endFrame(std::vector<BeaconFrame> &out)
{
    if (!m_inFrame)
        return;
    if (m_waitingForEnd) {
        relayWords();
        m_frame.beyond.clear();
        m_waitingForEnd = false;
    }
    JudgeFrame(m_frame, m_rules);
    out.push_back(std::move(m_frame));
    m_previous.isReading = false;
    m_previous.isBeyond = false;
    for (Word &word : m_earlier)
        word.isReading = word.isBeyond = false;
    m_frame = BeaconFrame();
    m_inFrame = false;
}

std::vector<BeaconFrame> FramesInText(std::string_view text, const ReadingRules &rules)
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
            frames.push_back(frameOfWords(words, rules));
        return frames;
    }
    const std::span<const std::string> all(words);
    for (std::size_t k = 0; k < identities.size(); ++k) {
        const std::size_t first = identities[k] + 1;
        const std::size_t end = k + 1 < identities.size() ? identities[k + 1] : words.size();
        frames.push_back(frameOfWords(all.subspan(first, end - first), rules));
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
