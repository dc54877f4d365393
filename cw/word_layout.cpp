#include "word_layout.h"

#include "channel_table.h"
#include "morse_alphabet.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Kovtel::Cw {

namespace {

constexpr double Never = std::numeric_limits<double>::infinity();

/// Raw readings of the numeric channels are at most three digits (their ranges end below
/// 256); four or more are no reading of them.
constexpr std::size_t MostDigits = 3;
/// A word after the frame's last reading is left out at a cost of this much for each of
/// its dots and dashes (LeftOutCost).
constexpr double LeftOutPerElement = 0.5;
constexpr double LeastLeftOutCost = 0.3;
/// Whatever a word, leaving it out costs no more than running two word gaps together.
constexpr double MostLeftOutCost = 2.0;
/// At most this many words run together into one reading.
constexpr std::size_t MostWordsPerReading = 4;
/// A laying that reads a channel otherwise and costs less than this much more makes the
/// channel unsure: half a word gap's sureness. A hand's pauses are often longer than its
/// word gaps, so a laying only a little likelier is no fact.
constexpr double UnsureWithin = 0.5;
/// A raw number outside its channel's range is shown red, and is heard far less often than
/// one inside it.
constexpr double OutOfRangeCost = 0.6;
/// A housekeeping code runs to a few characters; each character beyond this many makes it
/// likelier the words of other channels run together.
constexpr std::size_t LongestUsualCode = 3;
constexpr double LongCodeCostPerCharacter = 2.0;

/// Noise keys short characters (E, T, I) far more often than long ones (digits are five
/// elements each), and a word after a silence far longer than a word gap is likelier the
/// transmission's no more.
double LeftOutCost(const SpacedWord &word)
{
    std::size_t elements = 0;
    for (const char c : word.text)
        elements += std::max<std::size_t>(1, PatternOf(c).size());
    return std::clamp(LeftOutPerElement * double(elements) - std::max(0.0, word.spaceBefore - 1),
                      LeastLeftOutCost, MostLeftOutCost);
}

/// How unlikely a reading is; Never for a word that cannot be the channel's reading: a
/// laying never makes one (a garbled word stays where it was heard).
double ReadingCost(int channel, const std::string &text, const ReadingRules &rules)
{
    const ChannelReading reading = ReadingOfWord(channel, text, rules);
    if (!reading.possible())
        return Never;
    const TelemetryChannel &table = ChannelTable[std::size_t(channel)];
    if (!table.isNumeric())
        return reading.text.size() > LongestUsualCode
                   ? LongCodeCostPerCharacter * double(reading.text.size() - LongestUsualCode)
                   : 0.0;
    if (reading.text.size() > MostDigits)
        return Never;
    int raw = 0;
    for (const char digit : reading.text)
        raw = raw * 10 + (digit - '0');
    return raw < table.lower || raw > table.upper ? OutOfRangeCost : 0.0;
}

} // namespace

bool LikelyReading(int channel, const std::string &word, const ReadingRules &rules)
{
    return channel >= 0 && channel < ChannelCount && ReadingCost(channel, word, rules) == 0;
}

std::optional<WordLayout> LayWordsOnChannels(std::span<const SpacedWord> words, int channels,
                                             const ReadingRules &rules)
{
    const std::size_t n = words.size();
    const auto c = static_cast<std::size_t>(channels);
    if (channels <= 0 || channels > ChannelCount || n <= c || n > c * MostWordsPerReading)
        return std::nullopt;
    // The cost of channel k reading words [a, b): the word spaces run over, and the reading.
    const auto spanCost = [&](std::size_t k, std::size_t a, std::size_t b, std::string &text) {
        text.clear();
        double joined = 0;
        for (std::size_t i = a; i < b; ++i) {
            text += words[i].text;
            if (i > a)
                joined += std::max(0.0, words[i].spaceBefore);
        }
        return joined + ReadingCost(int(k), text, rules);
    };
    // forward[k][i]: the best cost of laying words [0, i) on channels [0, k); backward[k][i]:
    // of laying words [i, n) on channels [k, c).
    std::vector<std::vector<double>> forward(c + 1, std::vector<double>(n + 1, Never));
    std::vector<std::vector<double>> backward(c + 1, std::vector<double>(n + 1, Never));
    std::vector<std::vector<std::size_t>> from(c + 1, std::vector<std::size_t>(n + 1, 0));
    forward[0][0] = 0;
    // The words after the last channel's are left out, each at a cost.
    backward[c][n] = 0;
    for (std::size_t i = n; i-- > 0;)
        backward[c][i] = backward[c][i + 1] + LeftOutCost(words[i]);
    std::string text;
    for (std::size_t k = 0; k < c; ++k) {
        for (std::size_t a = 0; a < n; ++a) {
            if (forward[k][a] == Never)
                continue;
            for (std::size_t b = a + 1; b <= n && b - a <= MostWordsPerReading; ++b) {
                const double cost = forward[k][a] + spanCost(k, a, b, text);
                if (cost < forward[k + 1][b]) {
                    forward[k + 1][b] = cost;
                    from[k + 1][b] = a;
                }
            }
        }
    }
    std::size_t laid = n;
    for (std::size_t m = c; m <= n; ++m)
        if (forward[c][m] + backward[c][m] < forward[c][laid] + backward[c][laid])
            laid = m;
    if (forward[c][laid] == Never)
        return std::nullopt;
    for (std::size_t k = c; k-- > 0;) {
        for (std::size_t b = n + 1; b-- > 1;) {
            if (backward[k + 1][b] == Never)
                continue;
            for (std::size_t a = b; a-- > 0 && b - a <= MostWordsPerReading;)
                backward[k][a]
                    = std::min(backward[k][a], backward[k + 1][b] + spanCost(k, a, b, text));
        }
    }
    WordLayout layout;
    layout.first.assign(c, 0);
    layout.laid = laid;
    std::size_t end = laid;
    for (std::size_t k = c; k > 0; --k) {
        layout.first[k - 1] = from[k][end];
        end = layout.first[k - 1];
    }
    // A channel is unsure when a laying that reads it otherwise costs little more.
    const double best = forward[c][laid] + backward[c][laid];
    layout.unsure.assign(c, false);
    for (std::size_t k = 0; k < c; ++k) {
        const std::size_t a0 = layout.first[k];
        const std::size_t b0 = k + 1 < c ? layout.first[k + 1] : laid;
        std::string reading;
        spanCost(k, a0, b0, reading);
        for (std::size_t a = 0; a < n && !layout.unsure[k]; ++a) {
            if (forward[k][a] == Never)
                continue;
            for (std::size_t b = a + 1; b <= n && b - a <= MostWordsPerReading; ++b) {
                if (backward[k + 1][b] == Never)
                    continue;
                const double cost = forward[k][a] + spanCost(k, a, b, text) + backward[k + 1][b];
                if (text != reading && cost < best + UnsureWithin) {
                    layout.unsure[k] = true;
                    break;
                }
            }
        }
    }
    return layout;
}

} // namespace Kovtel::Cw
