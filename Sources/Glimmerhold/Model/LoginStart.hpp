// Starting at login: the XDG autostart entry ($XDG_CONFIG_HOME/autostart/<desktop id>.desktop) that starts
// the application hidden in the tray, present while the operating mode is Always-on and removed when it
// changes, so protection goes on after the next login.
#pragma once

#include "AVCore/Model/Settings.hpp"

#include <QString>
#include <QStringList>
#include <filesystem>
#include <string>

namespace glimmerhold {

class LoginStart {
public:
    // configHome: the user's configuration folder ($XDG_CONFIG_HOME, else ~/.config); desktopId: the
    // desktop entry's id without ".desktop"; command: the program and its arguments as they are run.
    LoginStart(std::filesystem::path configHome, std::string desktopId, QStringList command);

    std::filesystem::path entryFile() const;
    // The entry's text.
    QString entry() const;

    // Installs the entry for Always-on (written atomically, only when its text differs) and removes it
    // otherwise. 0 or the errno of the write or removal that failed.
    int apply(avcore::OperatingMode mode) const;

    // One argument of an Exec line: quoted where it has to be, with the characters that need it escaped
    // and "%" doubled.
    static QString execArgument(const QString& argument);

private:
    std::filesystem::path configHome_;
    std::string desktopId_;
    QStringList command_;
};

} // namespace glimmerhold
