#include "datafiles.h"

#include <QDir>

namespace tamu::store {

namespace {

QString withOneSlash(QString directory) {
    if (directory.isEmpty())
        return QStringLiteral("./");
    while (directory.size() > 1 && directory.endsWith(QLatin1Char('/')))
        directory.chop(1);
    if (directory != QLatin1String("/"))
        directory += QLatin1Char('/');
    return directory;
}

} // namespace

DataDir::DataDir(const QString& directory)
    : m_path(withOneSlash(directory)) {}

DataDir DataDir::current() {
    return DataDir(QDir::currentPath());
}

} // namespace tamu::store
