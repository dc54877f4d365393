#pragma once

#include <QString>

namespace Kovtel {

/// The system's keychain (the Secret Service on Linux, the Credential Manager on Windows,
/// the Keychain on macOS) keeps the SatNOGS DB API token under this service and key, so it
/// never lands in the settings file.
inline constexpr char TokenKeychainService[] = "kovtel-decoder";
inline constexpr char TokenKeychainKey[] = "satnogs-api-token";

/// What the keychain answered when asked for the token.
struct KeptToken
{
    QString token; ///< empty when none is kept
    QString error; ///< the keychain's reason when it could not be read; empty when it answered
};

/// Reads the token; waits for the keychain's answer in a local event loop.
KeptToken ReadKeptToken();

/// Keeps `token`, replacing one kept before. Returns the keychain's reason when it could not
/// be kept, empty when done.
QString KeepToken(const QString &token);

/// Removes the token; none kept is no error. Returns the keychain's reason when it could
/// not be removed, empty when done.
QString ForgetToken();

} // namespace Kovtel
