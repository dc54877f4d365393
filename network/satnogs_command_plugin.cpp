/*
 * Implements the SatnogsCommand interface as a Qt plugin object. Q_PLUGIN_METADATA ties the class
 * to the interface id and its JSON file, and Q_INTERFACES lets a loader cast the instance to
 * SatnogsCommand. Each override passes its arguments unchanged to the free function of the same
 * name. The fetch is the one exception: it also looks up the token itself before the fetch begins.
 */
#include "satnogs_cli.h"
#include "satnogs_command.h"
#include "token_command.h"

#include <QObject>

namespace Kovtel {

class SatnogsCommandPlugin : public QObject, public SatnogsCommand
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID KovtelSatnogsCommand_iid FILE "satnogs_command_plugin.json")
    Q_INTERFACES(Kovtel::SatnogsCommand)

public:
    int addTypedFrames(const QString &historyFile, const QString &text, std::FILE *out,
                       std::FILE *err) override
    {
        return AddTypedFrames(historyFile, text, out, err);
    }

    int sendOutbox(const QString &historyFile, const QUrl &server, int waitSeconds, std::FILE *out,
                   std::FILE *err) override
    {
        return SendOutbox(historyFile, server, waitSeconds, out, err);
    }

    int fetchFromSatnogs(const QString &historyFile, const QUrl &server, const QDateTime &since,
                         std::FILE *out, std::FILE *err) override
    {
        // The token comes from the TokenToSend overload that takes the error stream. It is looked
        // up before the fetch starts and passed on as an extra argument, so any problem with it is
        // written to `err`.
        return FetchFromSatnogs(historyFile, server, since, TokenToSend(err), out, err);
    }

    int runTokenConfig(TokenAction action, std::FILE *in, std::FILE *out, std::FILE *err) override
    {
        return RunTokenConfig(action, in, out, err);
    }

    int decodeSatnogsRecordings(const QString &historyFile, const QUrl &server,
                                const QDateTime &since, std::FILE *out, std::FILE *err) override
    {
        return DecodeSatnogsRecordings(historyFile, server, since, out, err);
    }

    QString tokenToSend(QString *problem) override { return TokenToSend(problem); }
};

} // namespace Kovtel

#include "satnogs_command_plugin.moc"
