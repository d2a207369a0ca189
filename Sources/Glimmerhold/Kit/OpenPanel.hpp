// The open panel: Qt's own file dialog (not the desktop's), so the caller's prompt shows on its accept
// button, set up to choose one file, one folder, or one item of either kind.
#pragma once

#include "Glimmerhold/Kit/PlatformServices.hpp"

#include <QFileDialog>

namespace glimmerhold {

class OpenPanel final : public QFileDialog {
    Q_OBJECT
public:
    OpenPanel(QWidget* parent, PanelChoice choice, const QString& prompt);
    PanelChoice choice() const { return choice_; }
    // The chosen path once the panel was accepted; nothing otherwise.
    std::optional<QString> chosen() const;

public Q_SLOTS:
    // Where folders may be chosen beside files, accepting with a folder selected chooses that folder
    // (a double click still opens it).
    void accept() override;

private:
    PanelChoice choice_;
};

} // namespace glimmerhold
