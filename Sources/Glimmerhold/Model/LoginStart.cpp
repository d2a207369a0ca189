/*
 * Builds a desktop entry from the command and keeps its file in step with the operating mode. The
 * command is escaped twice, in a fixed order: execArgument quotes each argument for the Exec line,
 * then entry escapes the joined line as a value of the file format. apply compares the result with
 * the file on disk before it writes, and reports failures as error numbers.
 */
#include "Glimmerhold/Model/LoginStart.hpp"

#include "AVCore/Platform/AtomicFile.hpp"
#include "AVCore/Platform/PathOperations.hpp"

#include <QRegularExpression>
#include <system_error>

namespace glimmerhold {

LoginStart::LoginStart(std::filesystem::path configHome, std::string desktopId, QStringList command)
    : configHome_(std::move(configHome))
    , desktopId_(std::move(desktopId))
    , command_(std::move(command)) {}

std::filesystem::path LoginStart::entryFile() const {
    return configHome_ / "autostart" / (desktopId_ + ".desktop");
}

QString LoginStart::execArgument(const QString& argument) {
    QString shown = argument;
    // Done before the early return below, because "%" starts a field code in unquoted arguments
    // too: 50% becomes 50%%.
    shown.replace(QLatin1Char('%'), QStringLiteral("%%"));
    static const QRegularExpression reserved(QStringLiteral("[\\s\"'\\\\><~|&;$*?#()`=]"));
    // An empty argument has to be quoted as "", or it would vanish from the joined line.
    if (!shown.isEmpty() && !shown.contains(reserved)) return shown;
    QString quoted;
    for (const QChar c : shown) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString LoginStart::entry() const {
    QStringList exec;
    for (const QString& argument : command_)
        exec << execArgument(argument);
    // A value of a desktop entry is one line: the escapes of its format for the characters that break it.
    QString line = exec.join(QLatin1Char(' '));
    // Backslashes go first; later, this step would double the ones that the next replacements add.
    // The argument a$b is "a\$b" after quoting and "a\\$b" in the file.
    line.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    line.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    line.replace(QLatin1Char('\t'), QStringLiteral("\\t"));
    line.replace(QLatin1Char('\r'), QStringLiteral("\\r"));
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Castovane\n"
                          "Comment=Protection in the background from login on\n"
                          "Exec=") +
           line +
           QStringLiteral("\n"
                          "Icon=com.castovane.app\n"
                          "Terminal=false\n"
                          "NoDisplay=true\n"
                          "X-GNOME-Autostart-enabled=true\n");
}

int LoginStart::apply(avcore::OperatingMode mode) const {
    const auto file = entryFile();
    if (mode != avcore::OperatingMode::alwaysOn) return avcore::platform::removePath(file);
    const QByteArray text = entry().toUtf8();
    try {
        const auto present = avcore::platform::readWholeFile(file, 1 << 16);
        if (QByteArray(reinterpret_cast<const char*>(present.data()),
                       static_cast<qsizetype>(present.size())) == text)
            return 0;
    } catch (const std::system_error&) {
        // None yet, or one that cannot be read: it is written anew.
    }
    // The write needs its folder, and a user without autostart entries may not have one yet.
    if (const int error = avcore::platform::createFolders(file.parent_path())) return error;
    try {
        // The view only borrows the bytes of text, which must therefore outlive the call.
        avcore::platform::writeFileAtomically(
            file, avcore::ByteView(reinterpret_cast<const std::uint8_t*>(text.constData()),
                                   static_cast<std::size_t>(text.size())));
    } catch (const std::system_error& error) {
        return error.code().value();
    }
    return 0;
}

} // namespace glimmerhold
