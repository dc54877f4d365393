#include "morse_consensus.h"

#include "morse_alphabet.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Kovtel::Cw {

namespace {

/// A hearing with a character outside the alphabet (a letter where only digits can be) is a
/// garble, not a rival reading: it speaks against the consensus this much of its confidence.
constexpr double GarbledSay = 0.05;

/// Element costs, before a hearing's confidence scales them. A fade loses elements far more
/// often than noise adds them, and shortens a dash to a dot more often than it lengthens a
/// dot; a gap is heard inside a character more easily than one is lost between two.
constexpr double MissingDot = 0.45;
constexpr double MissingDash = 0.55;
constexpr double MissingGap = 0.5;
constexpr double ExtraDot = 0.9;
constexpr double ExtraDash = 1.0;
constexpr double ExtraGap = 0.4;
constexpr double DashHeardAsDot = 0.6;
constexpr double DotHeardAsDash = 1.0;

/// Candidate words tried at most for one consensus, so that hearings far apart (words laid
/// on the wrong channel while the pass is being sorted out) cost milliseconds, not seconds;
/// characters heard are tried first, so the search is past the likely words by then.
constexpr int MostVisited = 20000;

/// A word some frame heard is kept over a word none heard unless that fits the hearings
/// better by this much: between two rival readings, one in the middle is no better a guess.
constexpr double HeardPreference = 0.5;

constexpr double Impossible = 1e9;

/// A dot, a dash or the gap between two characters, with the character it belongs to.
struct Token
{
    char kind = '.'; ///< '.', '-' or '|'
    int character = 0;
};

/// A hearing as elements: each token's cost scale comes from its character's confidence.
struct Hearing
{
    std::vector<Token> tokens;
    std::vector<double> scale;     ///< per token: 0.25 for an unsure character, 1 for a sure one
    std::vector<float> confidence; ///< per character of the text
    std::vector<bool> inAlphabet;  ///< per character of the text
};

/// A token of the candidate the hearing lacks.
double missingCost(char kind)
{
    return kind == '.' ? MissingDot : kind == '-' ? MissingDash : MissingGap;
}

/// A token of the hearing the candidate lacks.
double extraCost(char kind)
{
    return kind == '.' ? ExtraDot : kind == '-' ? ExtraDash : ExtraGap;
}

/// The candidate's token heard as another; a gap is never heard as an element.
double changeCost(char candidate, char heard)
{
    if (candidate == heard)
        return 0;
    if (candidate == '|' || heard == '|')
        return Impossible;
    return candidate == '-' ? DashHeardAsDot : DotHeardAsDash;
}

std::vector<Token> tokensOf(std::string_view text)
{
    std::vector<Token> tokens;
    bool first = true;
    for (std::size_t k = 0; k < text.size(); ++k) {
        const std::string_view pattern = PatternOf(text[k]);
        if (pattern.empty())
            continue;
        if (!first)
            tokens.push_back({'|', int(k)});
        first = false;
        for (const char element : pattern)
            tokens.push_back({element, int(k)});
    }
    return tokens;
}

Hearing hearingOf(const HeardWord &word, std::string_view alphabet)
{
    Hearing hearing;
    hearing.tokens = tokensOf(word.text);
    for (std::size_t k = 0; k < word.text.size(); ++k) {
        hearing.confidence.push_back(k < word.confidence.size() ? word.confidence[k] : 1.0f);
        hearing.inAlphabet.push_back(alphabet.find(word.text[k]) != std::string_view::npos);
    }
    for (const Token &token : hearing.tokens)
        hearing.scale.push_back(0.25
                                + 0.75 * double(hearing.confidence[std::size_t(token.character)]));
    return hearing;
}

/// The cost scale of something missing from the hearing between its tokens j-1 and j: the
/// surer of its neighbours would have heard it.
double gapScale(const Hearing &hearing, std::size_t j)
{
    const std::size_t n = hearing.tokens.size();
    double scale = 0;
    if (j > 0)
        scale = std::max(scale, hearing.scale[j - 1]);
    if (j < n)
        scale = std::max(scale, hearing.scale[j]);
    return n == 0 ? 1.0 : scale;
}

/// The next row of the edit distance between the candidate's tokens and the hearing's, for
/// one more candidate token.
void nextRow(const Hearing &hearing, char kind, std::span<const double> previous,
             std::span<double> row)
{
    const std::size_t n = hearing.tokens.size();
    row[0] = previous[0] + missingCost(kind) * gapScale(hearing, 0);
    for (std::size_t j = 1; j <= n; ++j) {
        const Token &heard = hearing.tokens[j - 1];
        const double scale = hearing.scale[j - 1];
        row[j] = std::min({previous[j - 1] + changeCost(kind, heard.kind) * scale,
                           previous[j] + missingCost(kind) * gapScale(hearing, j),
                           row[j - 1] + extraCost(heard.kind) * scale});
    }
}

void firstRow(const Hearing &hearing, std::span<double> row)
{
    row[0] = 0;
    for (std::size_t j = 1; j <= hearing.tokens.size(); ++j)
        row[j] = row[j - 1] + extraCost(hearing.tokens[j - 1].kind) * hearing.scale[j - 1];
}

/// A depth-first search over candidate words, each hearing's distance rows kept per token,
/// cut where the smallest distance any longer word could reach is already no better.
class Search
{
public:
    Search(std::vector<Hearing> hearings, std::string_view alphabet, int maxLength)
        : m_hearings(std::move(hearings))
        , m_alphabet(alphabet)
        , m_maxLength(maxLength)
    {
        // Every character is at most five elements and a gap.
        const std::size_t maxTokens = std::size_t(maxLength) * 6 + 1;
        for (const Hearing &hearing : m_hearings) {
            const std::size_t width = hearing.tokens.size() + 1;
            m_rows.emplace_back(maxTokens * width);
            firstRow(hearing, std::span(m_rows.back()).first(width));
        }
    }

    void offer(const std::string &text, double cost)
    {
        if (cost < m_bestCost) {
            m_bestCost = cost;
            m_best = text;
        }
    }

    void run() { extend(); }

    const std::string &best() const { return m_best; }
    double bestCost() const { return m_bestCost; }

private:
    std::span<double> row(std::size_t h, std::size_t depth)
    {
        const std::size_t width = m_hearings[h].tokens.size() + 1;
        return std::span(m_rows[h]).subspan(depth * width, width);
    }

    void push(char kind)
    {
        for (std::size_t h = 0; h < m_hearings.size(); ++h)
            nextRow(m_hearings[h], kind, row(h, m_depth), row(h, m_depth + 1));
        ++m_depth;
    }

    void extend()
    {
        for (const char c : m_alphabet) {
            const std::string_view pattern = PatternOf(c);
            if (pattern.empty())
                continue;
            const std::size_t depth = m_depth;
            if (!m_text.empty())
                push('|');
            for (const char element : pattern)
                push(element);
            m_text.push_back(c);
            double complete = 0;
            double bound = 0;
            for (std::size_t h = 0; h < m_hearings.size(); ++h) {
                const std::span<double> last = row(h, m_depth);
                complete += last.back();
                bound += *std::min_element(last.begin(), last.end());
            }
            offer(m_text, complete);
            ++m_visited;
            if (int(m_text.size()) < m_maxLength && bound < m_bestCost && m_visited < MostVisited)
                extend();
            m_text.pop_back();
            m_depth = depth;
        }
    }

    std::vector<Hearing> m_hearings;
    std::string_view m_alphabet;
    int m_maxLength;
    std::vector<std::vector<double>> m_rows; ///< per hearing, a row per candidate token
    std::size_t m_depth = 0;                 ///< candidate tokens so far
    int m_visited = 0;                       ///< candidate words tried
    std::string m_text;
    std::string m_best;
    double m_bestCost = std::numeric_limits<double>::infinity();
};

double distance(const Hearing &hearing, const std::vector<Token> &candidate)
{
    std::vector<double> previous(hearing.tokens.size() + 1);
    std::vector<double> row(previous.size());
    firstRow(hearing, previous);
    for (const Token &token : candidate) {
        nextRow(hearing, token.kind, previous, row);
        std::swap(previous, row);
    }
    return previous.back();
}

/// What one hearing says of each character of the consensus: how surely it heard that very
/// character there (`support`), and how much its word could say at all (`say`).
struct Testimony
{
    std::vector<double> support;
    std::vector<double> say;
};

Testimony testimonyOf(const Hearing &hearing, const std::vector<Token> &candidate,
                      std::size_t characters)
{
    Testimony testimony;
    const std::size_t m = candidate.size();
    const std::size_t n = hearing.tokens.size();
    if (m == 0)
        return testimony;
    std::vector<std::vector<double>> d(m + 1, std::vector<double>(n + 1));
    firstRow(hearing, d[0]);
    for (std::size_t i = 1; i <= m; ++i)
        nextRow(hearing, candidate[i - 1].kind, d[i - 1], d[i]);

    // Back along the cheapest alignment: each step's cost goes to the candidate's character
    // it falls in, and the hearing's characters it touches are noted.
    std::vector<double> cost(characters, 0.0);
    std::vector<double> surest(characters, 2.0);
    const auto touch = [&](std::size_t character, std::size_t heardToken) {
        const auto heard = std::size_t(hearing.tokens[heardToken].character);
        surest[character] = std::min(surest[character], double(hearing.confidence[heard]));
    };
    const auto characterAt = [&](std::size_t i) {
        return std::size_t(candidate[std::min(i, m - 1)].character);
    };
    std::size_t i = m;
    std::size_t j = n;
    constexpr double Tolerance = 1e-9;
    while (i > 0 || j > 0) {
        const double here = d[i][j];
        if (i > 0 && j > 0) {
            const double change = changeCost(candidate[i - 1].kind, hearing.tokens[j - 1].kind)
                                  * hearing.scale[j - 1];
            if (std::abs(d[i - 1][j - 1] + change - here) < Tolerance) {
                cost[characterAt(i - 1)] += change;
                touch(characterAt(i - 1), j - 1);
                --i;
                --j;
                continue;
            }
        }
        if (i > 0) {
            const double lost = missingCost(candidate[i - 1].kind) * gapScale(hearing, j);
            if (std::abs(d[i - 1][j] + lost - here) < Tolerance) {
                cost[characterAt(i - 1)] += lost;
                --i;
                continue;
            }
        }
        // A token heard that the candidate lacks counts against a character when heard
        // inside it, or beyond the word's first or last: whole characters heard between two
        // are no doubt on either.
        const bool inside = i > 0 && i < m && candidate[i - 1].kind != '|'
                            && candidate[i].kind != '|'
                            && candidate[i - 1].character == candidate[i].character;
        if (inside || i == 0 || i == m) {
            cost[characterAt(i - 1)]
                += extraCost(hearing.tokens[j - 1].kind) * hearing.scale[j - 1];
            touch(characterAt(i - 1), j - 1);
        }
        --j;
    }

    double mean = 0;
    for (const float c : hearing.confidence)
        mean += double(c);
    mean = hearing.confidence.empty() ? 0 : mean / double(hearing.confidence.size());
    // A hearing with a character outside the alphabet is a garble, not a rival reading.
    const bool garbled = std::find(hearing.inAlphabet.begin(), hearing.inAlphabet.end(), false)
                         != hearing.inAlphabet.end();
    for (std::size_t k = 0; k < characters; ++k) {
        const bool touched = surest[k] <= 1.0;
        const double sure = touched ? surest[k] : mean;
        const double weight = garbled ? GarbledSay : 1.0;
        testimony.say.push_back(sure * weight);
        testimony.support.push_back(touched ? std::max(0.0, 1.0 - cost[k]) * sure * weight : 0.0);
    }
    return testimony;
}

} // namespace

double MorseDistanceShare(const HeardWord &hearing, std::string_view word)
{
    const std::vector<Token> tokens = tokensOf(word);
    if (tokens.empty())
        return 1.0;
    // Each element of the word, lost, would cost about one.
    return distance(hearingOf(hearing, {}), tokens) / double(tokens.size());
}

double MorseDistanceBetween(std::string_view a, std::string_view b)
{
    const std::vector<Token> aTokens = tokensOf(a);
    const std::vector<Token> bTokens = tokensOf(b);
    const std::size_t longer = std::max(aTokens.size(), bTokens.size());
    if (longer == 0)
        return 0;
    const double there = distance(hearingOf({a, {}}, {}), bTokens);
    const double back = distance(hearingOf({b, {}}, {}), aTokens);
    return (there + back) / (2.0 * double(longer));
}

MorseConsensus FindMorseConsensus(std::span<const HeardWord> hearings, std::string_view alphabet,
                                  int maxLength)
{
    MorseConsensus consensus;
    if (hearings.empty() || maxLength < 1)
        return consensus;
    std::vector<Hearing> heard;
    for (const HeardWord &word : hearings)
        heard.push_back(hearingOf(word, alphabet));

    // A word every hearing heard alike is the consensus, even outside the alphabet: nothing
    // heard says otherwise, and its confidence tells how sure that is.
    const bool unanimous = std::all_of(hearings.begin(), hearings.end(), [&](const HeardWord &w) {
        return w.text == hearings.front().text;
    });
    // Else a hearing that is itself a candidate starts the search with a bound it must beat,
    // and wins a tie with a word no frame heard. Characters heard more often are tried first.
    std::string order(alphabet);
    const auto timesHeard = [&](char c) {
        int count = 0;
        for (const HeardWord &word : hearings)
            count += int(std::count(word.text.begin(), word.text.end(), c));
        return count;
    };
    std::stable_sort(order.begin(), order.end(),
                     [&](char a, char b) { return timesHeard(a) > timesHeard(b); });
    Search search(heard, order, maxLength);
    for (const HeardWord &word : hearings) {
        const std::string text(word.text);
        if (text.empty() || int(text.size()) > maxLength
            || !std::all_of(text.begin(), text.end(), [&](char c) {
                   return alphabet.find(c) != std::string_view::npos && !PatternOf(c).empty();
               }))
            continue;
        const std::vector<Token> tokens = tokensOf(text);
        double cost = 0;
        for (const Hearing &hearing : heard)
            cost += distance(hearing, tokens);
        search.offer(text, cost - HeardPreference);
    }
    if (unanimous) {
        consensus.text = std::string(hearings.front().text);
        consensus.cost = 0;
    } else {
        search.run();
        consensus.text = search.best();
        consensus.cost = search.bestCost();
    }
    const std::vector<Token> tokens = tokensOf(consensus.text);
    const std::size_t characters = consensus.text.size();
    std::vector<double> support(characters, 0.0);
    std::vector<double> say(characters, 0.0);
    std::vector<double> unsure(characters, 1.0);
    for (const Hearing &hearing : heard) {
        const Testimony testimony = testimonyOf(hearing, tokens, characters);
        for (std::size_t k = 0; k < characters; ++k) {
            support[k] += testimony.support[k];
            say[k] += testimony.say[k];
            unsure[k] *= 1.0 - testimony.support[k];
        }
    }
    // Agreeing hearings add up as independent evidence, shared with those that disagree.
    for (std::size_t k = 0; k < characters; ++k) {
        const double share = say[k] > 0 ? std::min(1.0, support[k] / say[k]) : 0.0;
        consensus.confidence.push_back(float(share * (1.0 - unsure[k])));
    }
    return consensus;
}

} // namespace Kovtel::Cw
