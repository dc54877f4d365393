/*
 * Keys text with the external ebook2cw program, converts its Ogg output to raw mono float with sox
 * through one shell command, and reads that back. Each call uses its own file names in the
 * caller's work directory and deletes all three files afterwards. The keyed samples are normalised
 * so their peak equals the requested amplitude, with silence added before and after.
 */
#include "ebook2cw_audio.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace Kovtel::TestAudio {

namespace {

std::string Quoted(const std::filesystem::path &path)
{
    // The work directory is the caller's own temporary one: no quote inside. (Appended
    // piece by piece: GCC 12 warns falsely of overlap on a chain of + here.)
    std::string quoted(1, '\'');
    // The path is wrapped in single quotes so spaces in it survive the shell.
    quoted.append(path.string());
    quoted.push_back('\'');
    return quoted;
}

} // namespace

std::vector<float> KeyWithEbook2cw(std::string_view text, const Ebook2cwKeying &keying,
                                   double amplitude, double leadSeconds, double tailSeconds,
                                   const std::filesystem::path &workDir, std::string &error)
{
    // The atomic counter gives concurrent calls distinct file names.
    static std::atomic<int> counter{0};
    const std::string name = "ebook2cw-" + std::to_string(counter++);
    const std::filesystem::path input = workDir / (name + ".txt");
    const std::filesystem::path base = workDir / name;
    // ebook2cw numbers its chapters: the whole text is the first.
    const std::filesystem::path ogg = workDir / (name + "0000.ogg");
    const std::filesystem::path raw = workDir / (name + ".f32");
    {
        std::ofstream file(input, std::ios::binary);
        file << text << '\n';
        if (!file) {
            error = "cannot write " + input.string();
            return {};
        }
    }
    char options[256];
    std::snprintf(options, sizeof options, "-w %.0f -f %.0f -s %.0f -R %d -F %d -T %d", keying.wpm,
                  keying.pitchHz, keying.sampleRate, keying.riseSamples, keying.riseSamples,
                  keying.sawtooth ? 1 : 0);
    std::string command = "ebook2cw " + std::string(options);
    if (keying.effectiveWpm > 0)
        command += " -e " + std::to_string(static_cast<int>(std::lround(keying.effectiveWpm)));
    // sox runs only if ebook2cw succeeded, and both programs' output is discarded.
    command += " -O -o " + Quoted(base) + " " + Quoted(input) + " >/dev/null 2>&1 && sox "
               + Quoted(ogg) + " -t f32 -c 1 -r " + std::to_string(std::lround(keying.sampleRate))
               + " " + Quoted(raw) + " 2>/dev/null";
    const int status = std::system(command.c_str());
    std::vector<float> keyed;
    if (status == 0) {
        std::ifstream file(raw, std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(file), {}};
        // A trailing partial float is dropped, and the bytes are copied in native float layout.
        keyed.resize(bytes.size() / sizeof(float));
        std::copy_n(bytes.data(), keyed.size() * sizeof(float),
                    reinterpret_cast<char *>(keyed.data()));
    }
    std::error_code ignored;
    for (const auto &path : {input, ogg, raw})
        std::filesystem::remove(path, ignored);
    // An empty result covers a failed command and an empty conversion alike.
    if (keyed.empty()) {
        error = "ebook2cw or sox failed (" + command + ")";
        return {};
    }
    float peak = 0;
    for (const float sample : keyed)
        peak = std::max(peak, std::fabs(sample));
    // A silent recording gets scale 0 instead of a division by zero.
    const float scale = peak > 0 ? static_cast<float>(amplitude) / peak : 0.0f;
    std::vector<float> audio(static_cast<std::size_t>(leadSeconds * keying.sampleRate), 0.0f);
    for (const float sample : keyed)
        audio.push_back(sample * scale);
    audio.resize(audio.size() + static_cast<std::size_t>(tailSeconds * keying.sampleRate), 0.0f);
    return audio;
}

} // namespace Kovtel::TestAudio
