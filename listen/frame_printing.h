#pragma once

#include "beacon_parser.h"
#include "decoding.h"
#include "listen_cli.h"
#include "pass_combiner.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <cstdio>
#include <vector>

namespace Kovtel {

/// The program's name, as its messages start.
inline constexpr char ProgramName[] = "kovtel-decoder";

/// Writes bytes to a stream through the checked output.
void PrintUtf8(std::FILE *stream, const QByteArray &bytes);
/// Writes text in the system's encoding to a stream through the checked output.
void PrintText(std::FILE *stream, const QString &text);

/// The panel the window shows once a complete frame is filled in.
PanelState PanelOfFrame(const BeaconFrame &frame, const ReportStamp &stamp,
                        const QString &separator);

/// The frame as the JSON object `listen --json` prints for it.
QJsonObject FrameJson(const BeaconFrame &frame);

/// The object as one line of compact JSON, its newline included.
QByteArray JsonLine(const QJsonObject &object);

/// Prints frames as a table or JSON lines, numbering them as they come.
class FramePrinter
{
public:
    FramePrinter(FrameOutput output, bool timed, const QString &separator, std::FILE *out);
    void take(const std::vector<BeaconFrame> &frames);

private:
    FrameOutput m_output;
    bool m_timed;
    QString m_separator;
    std::FILE *m_out;
    int m_count = 0;
};

/// Combines the frames of each pass and prints a pass's combined frame once the pass ends.
class PassPrinter
{
public:
    PassPrinter(const ReadingRules &rules, bool json, const QString &separator, std::FILE *out);
    void take(const std::vector<BeaconFrame> &frames);
    /// The pass so far has ended: prints it.
    void finish();

private:
    PassCombiner m_combiner;
    bool m_json;
    QString m_separator;
    std::FILE *m_out;
    int m_count = 0;
};

} // namespace Kovtel
