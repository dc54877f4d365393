#pragma once

#include <QByteArray>
#include <QString>

#include <cstdio>

namespace Kovtel {

/// The key `config` takes the token under; it is kept in the keychain, never in the settings.
inline constexpr char TokenConfigKey[] = "share/token";

/// What `config share/token` does with the SatNOGS DB API token.
enum class TokenAction {
    Keep,   ///< no option: reads it from standard input and keeps it in the keychain
    Status, ///< --status: says whether one is kept
    Forget  ///< --delete: removes it from the keychain
};

/// Why a line read from standard input (without its line end) cannot be a token once
/// trimmed; empty when it can. The reason never quotes the line.
QString RefusalOfToken(const QByteArray &line);

/// `config share/token [--status | --delete]`. Never prints the token. Returns 0 when done,
/// 1 when the keychain fails (its reason on `err`) or this build has none, 2 when standard
/// input holds no token.
int RunTokenConfig(TokenAction action, std::FILE *in, std::FILE *out, std::FILE *err);

/// The token `satnogs fetch` sends: KOVTEL_SATNOGS_TOKEN when set (for scripts), else the
/// keychain's. A keychain that cannot be read is said on `err`, and the fetch goes on
/// without a token.
QString TokenToSend(std::FILE *err);
/// The same token; a keychain that cannot be read is said in `problem` instead.
QString TokenToSend(QString *problem);

} // namespace Kovtel
