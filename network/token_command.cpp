/*
 * Runs `config share/token` and picks the token `satnogs fetch` sends. With KOVTEL_WITH_KEYCHAIN,
 * RunTokenConfig() reads one line from standard input and checks it with RefusalOfToken(). It then
 * keeps, reports or removes the token through the keychain functions. Without it, every action
 * returns 1, and the token comes from KOVTEL_SATNOGS_TOKEN alone. No message includes the token
 * itself.
 */
#include "token_command.h"

#ifdef KOVTEL_WITH_KEYCHAIN
#include "token_keychain.h"
#endif

namespace Kovtel {

namespace {

// A SatNOGS DB token is 40 hex digits; anything far longer was not one pasted by mistake.
constexpr int LongestLine = 1024;

void write(std::FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stream);
    // Flushed after every message, so the text is out before the call returns.
    std::fflush(stream);
}

#ifdef KOVTEL_WITH_KEYCHAIN

const QString Kept = QStringLiteral("a token is kept in the keychain\n");
const QString NoneKept = QStringLiteral("no token\n");

/// The keychain as the operator knows it, for messages.
QString keychainName()
{
#if defined(Q_OS_WIN)
    return QStringLiteral("the Windows Credential Manager");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("the macOS Keychain");
#else
    return QStringLiteral("the system's keychain (the Secret Service on the D-Bus session bus)");
#endif
}

/// The first line of `in`, without its line end; at most LongestLine + 1 bytes of it.
QByteArray firstLine(std::FILE *in)
{
    QByteArray line;
    // The loop stops after LongestLine + 1 bytes: a 2000-byte line yields 1025, which
    // RefusalOfToken() then refuses as too long, and the rest of the line stays unread.
    for (int c = std::fgetc(in); c != EOF && c != '\n' && line.size() <= LongestLine;
         c = std::fgetc(in))
        line.append(char(c));
    return line;
}

#endif

} // namespace

QString RefusalOfToken(const QByteArray &line)
{
    if (line.size() > LongestLine)
        return QStringLiteral("the line on standard input is longer than %1 characters")
            .arg(LongestLine);
    // trimmed() also drops a '\r' left by a CRLF line end; the token kept is trimmed the same way.
    const QByteArray token = line.trimmed();
    if (token.isEmpty())
        return QStringLiteral("standard input holds no token (one line is read)");
    for (const char c : token) {
        // '!' to '~' is printable ASCII without the space; a byte of 0x80 or above is refused too,
        // falling below '!' when char is signed and above '~' when it is not.
        if (c < '!' || c > '~')
            return QStringLiteral("the token on standard input holds a space, a control "
                                  "character or a character beyond ASCII");
    }
    return QString();
}

#ifdef KOVTEL_WITH_KEYCHAIN

int RunTokenConfig(TokenAction action, std::FILE *in, std::FILE *out, std::FILE *err)
{
    switch (action) {
    case TokenAction::Keep: {
        const QByteArray line = firstLine(in);
        if (const QString refusal = RefusalOfToken(line); !refusal.isEmpty()) {
            write(err, QStringLiteral("kovtel-decoder: share/token: %1\n").arg(refusal));
            return 2;
        }
        // The checked line is all ASCII, so Latin-1 decoding keeps it byte for byte.
        if (const QString why = KeepToken(QString::fromLatin1(line.trimmed())); !why.isEmpty()) {
            write(err, QStringLiteral("kovtel-decoder: the token could not be kept in %1: %2\n")
                           .arg(keychainName(), why));
            return 1;
        }
        write(out, Kept);
        return 0;
    }
    case TokenAction::Status: {
        const KeptToken kept = ReadKeptToken();
        if (!kept.error.isEmpty()) {
            write(err, QStringLiteral("kovtel-decoder: %1 could not be read: %2\n")
                           .arg(keychainName(), kept.error));
            return 1;
        }
        // ReadKeptToken() treats a missing entry as no error with an empty token, so that case
        // prints "no token".
        write(out, kept.token.isEmpty() ? NoneKept : Kept);
        return 0;
    }
    case TokenAction::Forget:
        if (const QString why = ForgetToken(); !why.isEmpty()) {
            write(err, QStringLiteral("kovtel-decoder: the token could not be removed from %1: "
                                      "%2\n")
                           .arg(keychainName(), why));
            return 1;
        }
        write(out, NoneKept);
        return 0;
    }
    // Reached only for a TokenAction outside the three named values.
    return 2;
}

QString TokenToSend(QString *problem)
{
    // The environment variable wins: when it is set, the keychain is not read at all.
    if (const QString token = qEnvironmentVariable("KOVTEL_SATNOGS_TOKEN"); !token.isEmpty())
        return token;
    const KeptToken kept = ReadKeptToken();
    // problem is filled only when the caller passed one; ReadKeptToken() sets a token only when
    // the read succeeded, so the result is then empty.
    if (!kept.error.isEmpty() && problem)
        *problem = QStringLiteral("%1 could not be read (%2)").arg(keychainName(), kept.error);
    return kept.token;
}

#else

int RunTokenConfig(TokenAction, std::FILE *, std::FILE *, std::FILE *err)
{
    write(err, QStringLiteral("kovtel-decoder: share/token: this build has no keychain (it was "
                              "built without QtKeychain); satnogs fetch takes the token from "
                              "the environment variable KOVTEL_SATNOGS_TOKEN\n"));
    return 1;
}

QString TokenToSend(QString *)
{
    return qEnvironmentVariable("KOVTEL_SATNOGS_TOKEN");
}

#endif

QString TokenToSend(std::FILE *err)
{
    QString problem;
    const QString token = TokenToSend(&problem);
    // Only a keychain failure is written here; having no token kept at all fetches silently.
    if (!problem.isEmpty())
        write(err, QStringLiteral("kovtel-decoder: %1; fetching without a token\n").arg(problem));
    return token;
}

} // namespace Kovtel
