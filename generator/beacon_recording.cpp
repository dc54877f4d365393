// Writes a recording of the beacon as a receiver hears it, for pictures of the Listen window
// and for trying the program by hand.
//     beacon_recording OUT.wav [FRAMES [SNR_DB]]

#include "beacon_audio.h"

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace Kovtel::TestAudio;

int main(int argc, char **argv)
{
    // An option ("--help") is no file name to write over.
    if (argc < 2 || argc > 4 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: beacon_recording OUT.wav [FRAMES [SNR_DB]]\n");
        return 2;
    }
    const int frames = argc > 2 ? std::atoi(argv[2]) : 2;
    Conditions conditions;
    conditions.snrDb = argc > 3 ? std::atof(argv[3]) : 6;
    conditions.fadeDb = 6;
    conditions.handTiming = 0.05;
    const std::string frame = BeaconText({"135", "123", "100", "50", "30", "45", "125", "118",
                                          "110", "112", "105", "92", "1A", "3F", "ON", "OK"});
    std::string text;
    for (int n = 0; n < frames; ++n) {
        if (n > 0)
            text += ' ';
        text += frame;
    }
    if (frames < 1 || !WriteWav16(argv[1], RenderMorse(text, conditions), conditions.sampleRate)) {
        std::fprintf(stderr, "beacon_recording: %s not written\n", argv[1]);
        return 1;
    }
    return 0;
}
