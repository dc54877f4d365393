#include "token_keychain.h"

#include <QEventLoop>

#include <qt6keychain/keychain.h>

namespace Kovtel {

namespace {

/// Runs one keychain job to its end. Its own fallback, a plain-text copy in a settings file,
/// stays off: a keychain that cannot be reached is an error, never a reason to write the
/// token anywhere else.
void runJob(QKeychain::Job &job)
{
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    job.setKey(QLatin1String(TokenKeychainKey));
    bool finished = false;
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, [&finished, &loop] {
        finished = true;
        loop.quit();
    });
    job.start();
    if (!finished)
        loop.exec();
}

} // namespace

KeptToken ReadKeptToken()
{
    QKeychain::ReadPasswordJob job{QLatin1String(TokenKeychainService)};
    runJob(job);
    KeptToken kept;
    if (job.error() == QKeychain::NoError)
        kept.token = job.textData();
    else if (job.error() != QKeychain::EntryNotFound)
        kept.error = job.errorString();
    return kept;
}

QString KeepToken(const QString &token)
{
    QKeychain::WritePasswordJob job{QLatin1String(TokenKeychainService)};
    job.setTextData(token);
    runJob(job);
    return job.error() == QKeychain::NoError ? QString() : job.errorString();
}

QString ForgetToken()
{
    QKeychain::DeletePasswordJob job{QLatin1String(TokenKeychainService)};
    runJob(job);
    return job.error() == QKeychain::NoError || job.error() == QKeychain::EntryNotFound
               ? QString()
               : job.errorString();
}

} // namespace Kovtel
