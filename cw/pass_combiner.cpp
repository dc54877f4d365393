#include "pass_combiner.h"

#include <algorithm>
#include <map>
#include <numeric>
#include <span>
#include <string_view>

namespace Kovtel {

namespace {

/// The weight of a word that cannot be a reading of its channel: it is heard but garbled.
constexpr double ImpossibleWeight = 0.05;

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

/// The votes' reading: the best-supported length, then each position's best-supported
/// character among the words of that length. Later votes win ties.
FrameReading votedReading(const std::vector<Vote> &votes)
{
    std::map<std::size_t, double> lengthSupport;
    for (const Vote &vote : votes)
        lengthSupport[vote.text.size()] += vote.weight * meanConfidence(vote);
    std::size_t length = 0;
    double best = -1;
    for (const Vote &vote : votes) {
        const double support = lengthSupport[vote.text.size()];
        if (support >= best) {
            best = support;
            length = vote.text.size();
        }
    }

    FrameReading reading;
    for (std::size_t k = 0; k < length; ++k) {
        std::map<char, double> score;
        double total = 0;
        for (const Vote &vote : votes) {
            if (vote.text.size() != length)
                continue;
            const double s = vote.weight * double(vote.confidence[k]);
            score[vote.text[k]] += s;
            total += s;
        }
        char chosen = 0;
        double chosenScore = -1;
        for (const Vote &vote : votes) {
            if (vote.text.size() == length && score[vote.text[k]] >= chosenScore) {
                chosen = vote.text[k];
                chosenScore = score[chosen];
            }
        }
        // Agreeing frames add up as independent evidence, shared with those that disagree.
        double unsure = 1;
        for (const Vote &vote : votes) {
            if (vote.text.size() == length && vote.text[k] == chosen)
                unsure *= 1 - vote.weight * double(vote.confidence[k]);
        }
        const double share = total > 0 ? chosenScore / total : 0;
        reading.text.push_back(chosen);
        reading.confidence.push_back(float(share * (1 - unsure)));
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
    const bool newPass = startsNewPass(frame);
    if (newPass)
        reset();
    m_frames.push_back(frame);
    combine();
    return newPass;
}

void PassCombiner::reset()
{
    m_frames.clear();
    m_combined = CombinedPass();
}

void PassCombiner::combine()
{
    // Channels are first read by position. A word space lost or added shifts the words of a
    // frame after it, so each frame is then laid again on the channels, word by word, where
    // it best matches the reading so far; twice, as the reading improves.
    std::vector<Laid> laid;
    for (const BeaconFrame &heard : m_frames)
        laid.push_back(laidByPosition(heard));
    if (m_frames.size() > 2) {
        // The first reference is the frame the others match best, so that the shifted
        // words of a frame do not vote on the wrong channels.
        std::size_t best = 0;
        double bestCost = 0;
        for (std::size_t f = 0; f < m_frames.size(); ++f) {
            std::array<std::string, BeaconChannelCount> reference;
            for (int i = 0; i < m_frames[f].readingCount; ++i)
                reference[std::size_t(i)]
                    = ReadingOfWord(i, m_frames[f].readings[std::size_t(i)].text, m_rules).text;
            double cost = 0;
            for (std::size_t g = 0; g < m_frames.size(); ++g) {
                if (g != f)
                    cost += laidOn(m_frames[g], reference).second;
            }
            if (f == 0 || cost < bestCost) {
                bestCost = cost;
                best = f;
            }
        }
        std::array<std::string, BeaconChannelCount> reference;
        for (int i = 0; i < m_frames[best].readingCount; ++i)
            reference[std::size_t(i)]
                = ReadingOfWord(i, m_frames[best].readings[std::size_t(i)].text, m_rules).text;
        for (std::size_t f = 0; f < m_frames.size(); ++f)
            laid[f] = laidOn(m_frames[f], reference).first;
    }
    constexpr int Rounds = 3;
    for (int round = 0;; ++round) {
        m_combined = voted(laid);
        if (round + 1 == Rounds)
            break;
        std::array<std::string, BeaconChannelCount> reference;
        for (std::size_t i = 0; i < reference.size(); ++i)
            reference[i] = m_combined.frame.readings[i].text;
        for (std::size_t f = 0; f < m_frames.size(); ++f)
            laid[f] = laidOn(m_frames[f], reference).first;
    }
    m_combined.frameCount = int(m_frames.size());
    m_combined.frame.time = m_frames.front().time;
    m_combined.frame.endTime = m_frames.back().endTime;
    JudgeFrame(m_combined.frame, m_rules);
}

PassCombiner::Laid PassCombiner::laidByPosition(const BeaconFrame &frame) const
{
    Laid laid;
    for (int i = 0; i < frame.readingCount; ++i)
        laid[std::size_t(i)] = frame.readings[std::size_t(i)];
    return laid;
}

std::pair<PassCombiner::Laid, double>
PassCombiner::laidOn(const BeaconFrame &frame,
                     const std::array<std::string, BeaconChannelCount> &reference) const
{
    // Costs of laying the frame's words on the channels: a word on a channel costs how far
    // it is from the channel's reading (0 to 1); two words joined on one channel (a word space
    // heard in a reading) a little more; a channel without a word, or a word without a
    // channel, almost a whole mismatch.
    constexpr double Skip = 0.9;
    constexpr double Join = 0.3;
    const int n = frame.readingCount;
    const auto words = std::span(frame.readings).first(std::size_t(n));
    const auto distance = [&](const std::string &word, int channel) {
        const std::string read = ReadingOfWord(channel, word, m_rules).text;
        const std::string &wanted = reference[std::size_t(channel)];
        const std::size_t longer = std::max({read.size(), wanted.size(), std::size_t(1)});
        return double(EditDistance(read, wanted)) / double(longer);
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
            if (i < n && j < Channels)
                relax(i + 1, j + 1, distance(words[std::size_t(i)].text, j), Step::Match);
            if (i + 1 < n && j < Channels)
                relax(
                    i + 2, j + 1,
                    Join + distance(words[std::size_t(i)].text + words[std::size_t(i + 1)].text, j),
                    Step::JoinTwo);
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
            reading = votedReading(votes);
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
