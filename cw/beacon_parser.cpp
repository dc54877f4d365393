// Placeholder until the parser lands.
#include "beacon_parser.h"

namespace Kovtel {

bool IsBeaconIdentity(std::string_view word)
{
    return word == "KOVTEL" || word == "KOWTEL";
}
void BeaconParser::feed(std::span<const HeardSymbol>, std::vector<BeaconFrame> &) {}
void BeaconParser::finish(std::vector<BeaconFrame> &) {}
std::vector<BeaconFrame> FramesInText(std::string_view)
{
    return {};
}

} // namespace Kovtel
