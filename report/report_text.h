#pragma once

#include "decoding.h"

#include <string>
#include <string_view>

namespace Kovtel {

/// The report's bare file name, so it lands in the working directory.
inline constexpr char ReportFileName[] = "kovtel_telem.txt";

/// A text in Windows-1252, one byte a character; "?" for what the code page cannot hold.
std::string EncodeWindows1252(std::u16string_view text);

/// The 26 lines of the snapshot report, encoded and ending in CR LF.
std::string ReportText(const PanelState &state);

} // namespace Kovtel
