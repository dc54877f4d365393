/*
 * Hands out the object of the plugin that says it provides a part, looking first at plugins
 * compiled into the program and then at one shared library per part in the executable's own
 * folder. Each part's QPluginLoader is made once, owned by the application and kept in a static
 * table.
 */
#include "plugin_loader.h"

#include <QCoreApplication>
#include <QDir>
#include <QHash>
#include <QJsonObject>
#include <QPluginLoader>

namespace Kovtel {

namespace {

// Reads "provides" under Qt's "MetaData" key; any level that is missing gives an empty string.
QString providedBy(const QJsonObject &metaData)
{
    return metaData.value(QStringLiteral("MetaData"))
        .toObject()
        .value(QStringLiteral("provides"))
        .toString();
}

} // namespace

QString PluginBaseName(const QString &part)
{
    return QStringLiteral("kovtel-") + part;
}

QObject *LoadPlugin(const QString &part, QString *error)
{
    for (const QStaticPlugin &plugin : QPluginLoader::staticPlugins()) {
        if (providedBy(plugin.metaData()) == part)
            return plugin.instance();
    }
    // Only beside the program: never from the working directory or Qt's library path, so
    // no file put elsewhere is ever run.
    static QHash<QString, QPluginLoader *> loaders;
    QPluginLoader *&loader = loaders[part];
    if (!loader) {
        loader = new QPluginLoader(
            QDir(QCoreApplication::applicationDirPath()).filePath(PluginBaseName(part)),
            QCoreApplication::instance());
    }
    // A missing file, a file that is no plugin and a plugin for another part all end here; an
    // empty file name is taken to mean no file was found.
    if (providedBy(loader->metaData()) != part) {
        if (error) {
            *error = loader->fileName().isEmpty()
                         ? QStringLiteral("%1 is not installed beside the program")
                               .arg(PluginBaseName(part))
                         : loader->errorString();
        }
        return nullptr;
    }
    QObject *instance = loader->instance();
    if (!instance && error)
        *error = loader->errorString();
    return instance;
}

} // namespace Kovtel
