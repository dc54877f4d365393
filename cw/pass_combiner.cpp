#include "pass_combiner.h"

#include <algorithm>
#include <map>
#include <numeric>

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
    const BeaconFrame &last = m_frames.back();
    return frame.time < last.time || frame.time - last.endTime > m_gapSeconds;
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
    CombinedPass pass;
    pass.frameCount = int(m_frames.size());
    BeaconFrame &frame = pass.frame;
    frame.time = m_frames.front().time;
    frame.endTime = m_frames.back().endTime;
    for (const BeaconFrame &heard : m_frames)
        frame.readingCount = std::max(frame.readingCount, heard.readingCount);

    for (int i = 0; i < frame.readingCount; ++i) {
        const auto c = std::size_t(i);
        std::vector<Vote> votes;
        for (const BeaconFrame &heard : m_frames) {
            if (i < heard.readingCount)
                votes.push_back(voteOf(i, heard.readings[c], m_rules));
        }
        ChannelAgreement &agreement = pass.channels[c];
        agreement.heard = int(votes.size());

        FrameReading reading;
        const Vote *latestWellHeard = nullptr;
        for (const Vote &vote : votes) {
            if (!vote.wellHeard)
                continue;
            if (latestWellHeard && latestWellHeard->text != vote.text)
                agreement.changed = true;
            latestWellHeard = &vote;
        }
        if (agreement.changed) {
            reading.text = latestWellHeard->text;
            reading.confidence = latestWellHeard->confidence;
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
    JudgeFrame(frame, m_rules);
    m_combined = std::move(pass);
}

} // namespace Kovtel
