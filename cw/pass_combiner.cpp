#include "pass_combiner.h"

#include "channel_table.h"
#include "morse_alphabet.h"
#include "morse_consensus.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <map>
#include <numeric>
#include <optional>
#include <span>
#include <string_view>

namespace Kovtel {

namespace {

/// The weight of a word that cannot be a reading of its channel: it is heard but garbled.
constexpr double ImpossibleWeight = 0.05;

/// The most a reading's characters are trusted when more frames heard another reading
/// whole: short of sure.
constexpr float OutvotedConfidence = LowConfidence * 0.9f;

/// One frame's word for a channel, as a vote.
struct Vote
{
    std::string text;
    std::vector<float> confidence; ///< per byte of `text`
    double weight = 0;             ///< 1 for a possible reading, little for another word
    bool wellHeard = false;
};

Vote voteOf(int channel, const FrameReading &reading, const ReadingRules &rules)
{
    Vote vote;
    const ChannelReading read = ReadingOfWord(channel, reading.text, rules);
    vote.text = read.text;
    vote.confidence = reading.confidence;
    if (vote.confidence.size() != vote.text.size()) {
        // A typed word: sure, but for the characters marked doubtful.
        vote.confidence.assign(vote.text.size(), 1.0f);
        for (const std::size_t k : reading.doubtful) {
            if (k < vote.confidence.size())
                vote.confidence[k] = 0.0f;
        }
    }
    vote.weight = read.possible() ? 1.0 : ImpossibleWeight;
    vote.wellHeard = read.possible() && reading.doubtful.empty()
                     && std::all_of(vote.confidence.begin(), vote.confidence.end(),
                                    [](float c) { return c >= WellHeardConfidence; });
    return vote;
}

double meanConfidence(const Vote &vote)
{
    if (vote.confidence.empty())
        return 0;
    return std::accumulate(vote.confidence.begin(), vote.confidence.end(), 0.0)
           / double(vote.confidence.size());
}

/// The reading whose keying lies nearest to all the votes: a word garbled in every frame can
/// still be read from the dots and dashes the frames share.
FrameReading consensusReading(int channel, const std::vector<Vote> &votes)
{
    static constexpr std::string_view Digits = "0123456789";
    static constexpr std::string_view LettersAndDigits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    const bool numeric = ChannelTable[std::size_t(channel)].isNumeric();
    std::vector<Cw::HeardWord> hearings;
    std::vector<std::size_t> lengths;
    std::size_t mostElements = 0;
    for (const Vote &vote : votes) {
        hearings.push_back({vote.text, vote.confidence});
        lengths.push_back(vote.text.size());
        std::size_t elements = 0;
        for (const char c : vote.text)
            elements += Cw::PatternOf(c).size();
        mostElements = std::max(mostElements, elements);
    }
    // A word is seldom heard shorter in most frames, and a longer one is not searched for:
    // a digit is five elements, and a letter may be one, so a garbled hearing's letters do
    // not count.
    std::nth_element(lengths.begin(), lengths.begin() + std::ptrdiff_t(lengths.size() / 2),
                     lengths.end());
    const std::size_t middleLength = lengths[lengths.size() / 2];
    const int maxLength = numeric ? int(std::min<std::size_t>(mostElements / 5 + 1, 6))
                                  : int(std::min<std::size_t>(middleLength + 1, 4));
    const Cw::MorseConsensus consensus
        = Cw::FindMorseConsensus(hearings, numeric ? Digits : LettersAndDigits, maxLength);
    FrameReading reading;
    reading.text = consensus.text;
    reading.confidence = consensus.confidence;
    // Frames that each heard a whole reading, but another one, are as sure together as those
    // that heard this one: its characters may each be borne out ("92", "12" and "19" for 192 give
    // 12), yet the word is a guess.
    const auto heardAs = [&](bool same) {
        double sureness = 0;
        for (const Vote &vote : votes) {
            if (vote.weight == 1.0 && (vote.text == consensus.text) == same)
                sureness += meanConfidence(vote);
        }
        return sureness;
    };
    const double rivals = heardAs(false);
    if (rivals > 0 && rivals >= heardAs(true)) {
        for (float &confidence : reading.confidence)
            confidence = std::min(confidence, OutvotedConfidence);
    }
    return reading;
}

} // namespace

PassCombiner::PassCombiner(const ReadingRules &rules, double gapSeconds)
    : m_rules(rules)
    , m_gapSeconds(gapSeconds)
{}

bool PassCombiner::startsNewPass(const BeaconFrame &frame) const
{
    if (m_frames.empty())
        return false;
    return frame.time < m_frames.back().time || frame.silenceBefore > m_gapSeconds;
}

bool PassCombiner::add(const BeaconFrame &frame)
{
    // Typed frames carry no times: each is a frame of its own.
    const bool heard = frame.readingCount > 0 && frame.readings[0].time > frame.time;
    const auto same = std::find_if(m_frames.begin(), m_frames.end(), [&](const BeaconFrame &taken) {
        return taken.time == frame.time;
    });
    if (heard && same != m_frames.end()) {
        // A frame again, heard to its end: it replaces the one taken at its sixteenth word.
        *same = frame;
        combine();
        return false;
    }
    const bool newPass = startsNewPass(frame);
    if (newPass)
        reset();
    m_frames.push_back(frame);
    combine();
    return newPass;
}

double PassCombiner::keyingDistance(const std::string &word, const std::string &reading) const
{
    // The same words are laid on the same readings again and again, in each round and from
    // each first laying.
    std::string key = word + '\n' + reading;
    const auto found = m_distanceCache.find(key);
    if (found != m_distanceCache.end())
        return found->second;
    const double distance = std::min(1.0, Cw::MorseDistanceShare({word, {}}, reading));
    m_distanceCache.emplace(std::move(key), distance);
    return distance;
}

void PassCombiner::reset()
{
    m_frames.clear();
    m_consensusCache.clear();
    m_distanceCache.clear();
    m_combined = CombinedPass();
}

namespace {

/// Seconds after its frame's identity began that a word began; none for a typed frame,
/// whose words carry no time.
std::optional<double> offsetOf(const BeaconFrame &frame, const FrameReading &word)
{
    if (frame.readingCount < 2
        || !(frame.readings[std::size_t(frame.readingCount - 1)].time > frame.readings[0].time))
        return std::nullopt;
    return word.time - frame.time;
}

/// The frame's words in the order heard: its readings, then any heard beyond them.
std::vector<FrameReading> heardWords(const BeaconFrame &frame)
{
    std::vector<FrameReading> words(frame.readings.begin(),
                                    frame.readings.begin() + frame.readingCount);
    words.insert(words.end(), frame.beyond.begin(), frame.beyond.end());
    return words;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    const auto middle = values.begin() + std::ptrdiff_t(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

} // namespace

PassCombiner::Reference PassCombiner::referenceOf(const BeaconFrame &frame) const
{
    Reference reference;
    for (int i = 0; i < frame.readingCount; ++i) {
        const FrameReading &word = frame.readings[std::size_t(i)];
        reference[std::size_t(i)].text = ReadingOfWord(i, word.text, m_rules).text;
        reference[std::size_t(i)].offset = offsetOf(frame, word);
    }
    return reference;
}

std::optional<PassCombiner::TimedReference> PassCombiner::referenceFromTimes() const
{
    // Word starts of different channels lie a second or more apart, and the same channel's
    // start agrees from frame to frame within a few hundredths: a word whose first
    // characters were lost starts late, and a word space heard inside a reading adds a start
    // no other frame has.
    constexpr double MaxShift = 1.5; // a lost or extra letter of the identity, and more
    constexpr double SameStart = 0.12;
    constexpr double ClusterGap = 0.3;
    std::vector<std::vector<double>> offsets(m_frames.size());
    std::vector<std::size_t> timed;
    for (std::size_t f = 0; f < m_frames.size(); ++f) {
        const BeaconFrame &frame = m_frames[f];
        for (const FrameReading &word : heardWords(frame)) {
            if (const std::optional<double> offset = offsetOf(frame, word))
                offsets[f].push_back(*offset);
        }
        if (!offsets[f].empty())
            timed.push_back(f);
    }
    if (timed.size() < 2)
        return std::nullopt;

    // How late each frame's identity was heard: against each other frame, the shift that
    // makes the most starts meet; then the middle of those.
    const auto pairShift = [&](std::size_t f, std::size_t g) {
        double best = 0;
        int bestMet = -1;
        for (const double a : offsets[f]) {
            for (const double b : offsets[g]) {
                const double shift = a - b;
                if (std::abs(shift) > MaxShift)
                    continue;
                int met = 0;
                for (const double x : offsets[f]) {
                    for (const double y : offsets[g])
                        met += std::abs(x - y - shift) < SameStart ? 1 : 0;
                }
                if (met > bestMet || (met == bestMet && std::abs(shift) < std::abs(best))) {
                    bestMet = met;
                    best = shift;
                }
            }
        }
        return best;
    };
    TimedReference timedReference;
    timedReference.shifts.assign(m_frames.size(), 0.0);
    for (const std::size_t f : timed) {
        std::vector<double> pairs;
        for (const std::size_t g : timed) {
            if (g != f)
                pairs.push_back(pairShift(f, g));
        }
        timedReference.shifts[f] = median(pairs);
    }

    // The starts, put right, gathered where they lie close; a channel's start is where
    // enough frames' words began.
    std::vector<std::pair<double, std::size_t>> starts;
    for (const std::size_t f : timed) {
        for (const double offset : offsets[f])
            starts.emplace_back(offset - timedReference.shifts[f], f);
    }
    std::sort(starts.begin(), starts.end());
    const std::size_t needed = std::max<std::size_t>(2, (timed.size() + 1) / 2);
    std::vector<double> channelStarts;
    for (std::size_t k = 0; k < starts.size();) {
        std::size_t end = k + 1;
        while (end < starts.size() && starts[end].first - starts[end - 1].first < ClusterGap)
            ++end;
        std::vector<double> cluster;
        std::vector<std::size_t> frames;
        for (std::size_t m = k; m < end; ++m) {
            cluster.push_back(starts[m].first);
            frames.push_back(starts[m].second);
        }
        std::sort(frames.begin(), frames.end());
        const auto distinct
            = std::size_t(std::unique(frames.begin(), frames.end()) - frames.begin());
        if (distinct >= needed)
            channelStarts.push_back(median(cluster));
        k = end;
    }
    if (channelStarts.size() != std::size_t(BeaconChannelCount))
        return std::nullopt;
    for (std::size_t i = 0; i < channelStarts.size(); ++i)
        timedReference.reference[i].offset = channelStarts[i];
    return timedReference;
}

void PassCombiner::combine()
{
    // Channels are first read by position. A word space lost or added shifts the words of a
    // frame after it, so each frame is then laid again on the channels, word by word, where
    // it best matches the reading so far, in its keying and in when it began after the
    // identity (the beacon keys each frame alike), as the reading improves. A wrong first
    // laying can hold itself up, so the reading starts from each of three and keeps the one
    // the frames match best.
    std::vector<Refined> tried;
    {
        std::vector<Laid> laid;
        for (const BeaconFrame &heard : m_frames)
            laid.push_back(laidByPosition(heard));
        tried.push_back(refined(std::move(laid), std::vector<double>(m_frames.size(), 0.0)));
    }
    if (const std::optional<TimedReference> timed = referenceFromTimes()) {
        // The frames agree on when each channel began.
        std::vector<Laid> laid;
        for (std::size_t f = 0; f < m_frames.size(); ++f)
            laid.push_back(laidOn(m_frames[f], timed->reference, timed->shifts[f]).words);
        tried.push_back(refined(std::move(laid), timed->shifts));
    }
    if (m_frames.size() > 2) {
        // The frame the others match best.
        std::size_t best = 0;
        double bestCost = 0;
        for (std::size_t f = 0; f < m_frames.size(); ++f) {
            const Reference reference = referenceOf(m_frames[f]);
            double cost = 0;
            for (std::size_t g = 0; g < m_frames.size(); ++g) {
                if (g != f)
                    cost += laidOn(m_frames[g], reference).cost;
            }
            if (f == 0 || cost < bestCost) {
                bestCost = cost;
                best = f;
            }
        }
        const Reference reference = referenceOf(m_frames[best]);
        std::vector<Laid> laid;
        std::vector<double> shifts;
        for (const BeaconFrame &frame : m_frames) {
            Laying laying = laidOn(frame, reference);
            laid.push_back(std::move(laying.words));
            shifts.push_back(laying.shift);
        }
        tried.push_back(refined(std::move(laid), std::move(shifts)));
    }
    const auto best
        = std::min_element(tried.begin(), tried.end(),
                           [](const Refined &a, const Refined &b) { return a.cost < b.cost; });
    m_combined = std::move(best->pass);
    m_combined.frameCount = int(m_frames.size());
    m_combined.frame.time = m_frames.front().time;
    m_combined.frame.endTime = m_frames.back().endTime;
    JudgeFrame(m_combined.frame, m_rules);
}

PassCombiner::Refined PassCombiner::refined(std::vector<Laid> laid,
                                            std::vector<double> shifts) const
{
    constexpr int Rounds = 4;
    Refined result;
    for (int round = 0;; ++round) {
        result.pass = voted(laid);
        if (round + 1 == Rounds)
            break;
        // Each channel began where its words began, after each frame's identity.
        Reference reference;
        for (std::size_t i = 0; i < reference.size(); ++i) {
            reference[i].text = result.pass.frame.readings[i].text;
            std::vector<double> offsets;
            for (std::size_t f = 0; f < m_frames.size(); ++f) {
                if (!laid[f][i])
                    continue;
                if (const std::optional<double> offset = offsetOf(m_frames[f], *laid[f][i]))
                    offsets.push_back(*offset - shifts[f]);
            }
            if (!offsets.empty())
                reference[i].offset = median(offsets);
        }
        std::vector<Laying> layings = laidAll(reference);
        // A channel on whose reading few frames agree may be a word heard in one frame
        // only, which shifts the channels after it: without it, the frames may match
        // better.
        for (std::size_t i = 0; i < reference.size(); ++i) {
            if (2 * result.pass.channels[i].agreeing >= int(m_frames.size()))
                continue;
            Reference without = reference;
            std::move(without.begin() + std::ptrdiff_t(i) + 1, without.end(),
                      without.begin() + std::ptrdiff_t(i));
            without.back() = ChannelReference();
            std::vector<Laying> tried = laidAll(without);
            if (totalCost(tried) < totalCost(layings)) {
                reference = std::move(without);
                layings = std::move(tried);
            }
        }
        result.cost = totalCost(layings);
        for (std::size_t f = 0; f < m_frames.size(); ++f) {
            laid[f] = std::move(layings[f].words);
            shifts[f] = layings[f].shift;
        }
    }
    return result;
}

std::vector<PassCombiner::Laying> PassCombiner::laidAll(const Reference &reference) const
{
    std::vector<Laying> layings;
    for (const BeaconFrame &frame : m_frames)
        layings.push_back(laidOn(frame, reference));
    return layings;
}

double PassCombiner::totalCost(const std::vector<Laying> &layings)
{
    double cost = 0;
    for (const Laying &laying : layings)
        cost += laying.cost;
    return cost;
}

PassCombiner::Laid PassCombiner::laidByPosition(const BeaconFrame &frame) const
{
    Laid laid;
    for (int i = 0; i < frame.readingCount; ++i)
        laid[std::size_t(i)] = frame.readings[std::size_t(i)];
    return laid;
}

PassCombiner::Laying PassCombiner::laidOn(const BeaconFrame &frame, const Reference &reference,
                                          std::optional<double> knownShift) const
{
    // The channels' usual spacing in time: a word a whole channel away from where its
    // channel began costs as much again as a word unlike the channel's reading.
    std::vector<double> spacings;
    std::optional<double> last;
    for (const ChannelReference &channel : reference) {
        if (channel.offset && last && *channel.offset > *last)
            spacings.push_back(*channel.offset - *last);
        if (channel.offset)
            last = channel.offset;
    }
    const double spacing = median(spacings);
    if (knownShift && spacing > 0) {
        Laying laying = laidWithTiming(frame, reference, Timing{*knownShift, spacing});
        laying.shift = *knownShift;
        return laying;
    }
    // The frame's identity may have been heard late or early (its first letters lost): its
    // words are first laid by keying alone, and the shift is how far they then lie off.
    Laying laying = laidWithTiming(frame, reference, std::nullopt);
    if (spacing <= 0)
        return laying;
    std::vector<double> shifts;
    for (std::size_t i = 0; i < reference.size(); ++i) {
        if (!laying.words[i] || !reference[i].offset)
            continue;
        if (const std::optional<double> offset = offsetOf(frame, *laying.words[i]))
            shifts.push_back(*offset - *reference[i].offset);
    }
    if (shifts.empty())
        return laying;
    const double shift = median(shifts);
    laying = laidWithTiming(frame, reference, Timing{shift, spacing});
    laying.shift = shift;
    return laying;
}

PassCombiner::Laying PassCombiner::laidWithTiming(const BeaconFrame &frame,
                                                  const Reference &reference,
                                                  std::optional<Timing> timing) const
{
    // Costs of laying the frame's words on the channels: a word on a channel costs how far
    // its keying is from the channel's reading (0 to 1), and, when the frame's words have
    // times, how far from the channel's time it began; two words joined on one channel (a
    // word space heard in a reading) a little more; a channel without a word, or a word
    // without a channel, almost a whole mismatch.
    constexpr double Skip = 0.9;
    constexpr double Join = 0.3;
    const std::vector<FrameReading> words = heardWords(frame);
    const int n = int(words.size());
    const auto distance = [&](const FrameReading &word, const std::string &text, int channel) {
        const std::string read = ReadingOfWord(channel, text, m_rules).text;
        const ChannelReference &wanted = reference[std::size_t(channel)];
        double cost = keyingDistance(read, wanted.text);
        const std::optional<double> offset = offsetOf(frame, word);
        if (timing && offset && wanted.offset)
            cost += std::min(1.0,
                             std::abs(*offset - timing->shift - *wanted.offset) / timing->spacing);
        return cost;
    };
    enum class Step : char { None, Match, MissChannel, ExtraWord, JoinTwo };
    constexpr int Channels = BeaconChannelCount;
    std::vector<double> cost(std::size_t((n + 1) * (Channels + 1)), 1e9);
    std::vector<Step> step(cost.size(), Step::None);
    const auto at = [&](int i, int j) {
        return std::size_t(i * (Channels + 1) + j);
    };
    cost[at(0, 0)] = 0;
    for (int i = 0; i <= n; ++i) {
        for (int j = 0; j <= Channels; ++j) {
            const double here = cost[at(i, j)];
            if (here >= 1e9)
                continue;
            const auto relax = [&](int ni, int nj, double c, Step s) {
                if (ni <= n && nj <= Channels && here + c < cost[at(ni, nj)]) {
                    cost[at(ni, nj)] = here + c;
                    step[at(ni, nj)] = s;
                }
            };
            if (i < n && j < Channels) {
                const FrameReading &word = words[std::size_t(i)];
                relax(i + 1, j + 1, distance(word, word.text, j), Step::Match);
            }
            if (i + 1 < n && j < Channels) {
                const FrameReading &word = words[std::size_t(i)];
                relax(i + 2, j + 1,
                      Join + distance(word, word.text + words[std::size_t(i + 1)].text, j),
                      Step::JoinTwo);
            }
            relax(i, j + 1, Skip, Step::MissChannel);
            relax(i + 1, j, Skip, Step::ExtraWord);
        }
    }
    Laid laid;
    int i = n;
    int j = Channels;
    while (i > 0 || j > 0) {
        switch (step[at(i, j)]) {
        case Step::Match:
            laid[std::size_t(j - 1)] = words[std::size_t(i - 1)];
            --i;
            --j;
            break;
        case Step::JoinTwo: {
            FrameReading joined = words[std::size_t(i - 2)];
            const FrameReading &second = words[std::size_t(i - 1)];
            for (const std::size_t k : second.doubtful)
                joined.doubtful.push_back(joined.text.size() + k);
            joined.text += second.text;
            joined.confidence.insert(joined.confidence.end(), second.confidence.begin(),
                                     second.confidence.end());
            laid[std::size_t(j - 1)] = std::move(joined);
            i -= 2;
            --j;
            break;
        }
        case Step::MissChannel:
            --j;
            break;
        case Step::ExtraWord:
            --i;
            break;
        case Step::None:
            return {laidByPosition(frame), cost[at(n, Channels)]};
        }
    }
    return {laid, cost[at(n, Channels)]};
}

CombinedPass PassCombiner::voted(const std::vector<Laid> &laid) const
{
    CombinedPass pass;
    BeaconFrame &frame = pass.frame;
    for (int i = 0; i < BeaconChannelCount; ++i) {
        const auto c = std::size_t(i);
        std::vector<Vote> votes;
        for (const Laid &words : laid) {
            if (words[c])
                votes.push_back(voteOf(i, *words[c], m_rules));
        }
        if (votes.empty())
            continue;
        frame.readingCount = i + 1;
        ChannelAgreement &agreement = pass.channels[c];
        agreement.heard = int(votes.size());

        // A value changed when two different readings are each well heard in two frames
        // or more: one well-heard frame alone may hold a confident mistake.
        std::map<std::string, std::pair<int, const Vote *>> wellHeard; // count, latest
        for (const Vote &vote : votes) {
            if (vote.wellHeard) {
                auto &[count, latest] = wellHeard[vote.text];
                ++count;
                latest = &vote;
            }
        }
        const Vote *latestConfirmed = nullptr;
        int confirmedValues = 0;
        for (const Vote &vote : votes) {
            const auto found = wellHeard.find(vote.text);
            if (found != wellHeard.end() && found->second.first >= 2
                && found->second.second == &vote) {
                ++confirmedValues;
                latestConfirmed = &vote;
            }
        }
        agreement.changed = confirmedValues >= 2;
        FrameReading reading;
        if (agreement.changed) {
            reading.text = latestConfirmed->text;
            reading.confidence = latestConfirmed->confidence;
        } else {
            // The same words are often voted on again, in the next round or frame.
            std::string key = std::to_string(i);
            for (const Vote &vote : votes) {
                key += '\n' + vote.text + '\t';
                for (const float c : vote.confidence)
                    key += std::to_string(c) + ',';
            }
            auto found = m_consensusCache.find(key);
            if (found == m_consensusCache.end())
                found = m_consensusCache.emplace(std::move(key), consensusReading(i, votes)).first;
            reading = found->second;
        }
        for (std::size_t k = 0; k < reading.confidence.size(); ++k) {
            if (reading.confidence[k] < LowConfidence)
                reading.doubtful.push_back(k);
        }
        agreement.agreeing = int(std::count_if(votes.begin(), votes.end(), [&](const Vote &vote) {
            return vote.text == reading.text;
        }));
        frame.readings[c] = std::move(reading);
    }
    return pass;
}

} // namespace Kovtel
