#pragma once

#include "listen_cli.h"

#include <QtPlugin>

#include <cstdio>

namespace Kovtel {

/// The `listen` command, built in a plugin of its own with the Morse decoder, so the rest
/// of the program starts without FFTW, libsndfile or Qt Multimedia.
class ListenCommand
{
public:
    virtual ~ListenCommand() = default;
    /// As ListenToRecording().
    virtual int listen(const ListenOptions &options, const ReportStamp &stamp, std::FILE *out,
                       std::FILE *err)
        = 0;
    /// The first failed write or flush on `stream` in the plugin: it keeps them in its own
    /// copy of the checked output, which the program must hear of before it closes `stream`.
    virtual int firstOutputError(std::FILE *stream) = 0;
};

} // namespace Kovtel

#define KovtelListenCommand_iid "org.kovtel.CwTelemetryDecoder.ListenCommand/1"
Q_DECLARE_INTERFACE(Kovtel::ListenCommand, KovtelListenCommand_iid)
