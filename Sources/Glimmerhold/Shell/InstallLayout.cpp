/*
 * Derives the data folder and the helper's path from the program's folder and the constants in
 * InstallDirs.hpp.
 */
#include "Glimmerhold/Shell/InstallLayout.hpp"

#include "Glimmerhold/InstallDirs.hpp"

#include <QDir>

namespace glimmerhold::InstallLayout {

namespace {

// The dots are resolved as text, without reading the disk: "/usr/bin" with "../share/x" gives
// "/usr/share/x".
QString beside(const QString& programFolder, const char* relative) {
    return QDir::cleanPath(QDir(programFolder).filePath(QString::fromUtf8(relative)));
}

} // namespace

QString dataFolder(const QString& programFolder) {
    return beside(programFolder, installdirs::dataFromProgram);
}

QString adminProgram(const QString& programFolder) {
    return beside(programFolder, installdirs::adminFromProgram);
}

} // namespace glimmerhold::InstallLayout
