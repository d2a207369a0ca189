/*
 * Sets up a QFileDialog for the wanted choice and reads the result back once it has closed. Qt has
 * no mode for a file or a folder, so that choice runs in existing-file mode and accept() lets a
 * selected folder through.
 */
#include "Glimmerhold/Kit/OpenPanel.hpp"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QPushButton>

namespace glimmerhold {

OpenPanel::OpenPanel(QWidget* parent, PanelChoice choice, const QString& prompt)
    : QFileDialog(parent)
    , choice_(choice) {
    setOption(QFileDialog::DontUseNativeDialog);
    setAcceptMode(QFileDialog::AcceptOpen);
    setWindowModality(Qt::WindowModal);
    switch (choice) {
    case PanelChoice::file:
    case PanelChoice::fileOrFolder:
        setFileMode(QFileDialog::ExistingFile);
        break;
    case PanelChoice::folder:
        setFileMode(QFileDialog::Directory);
        setOption(QFileDialog::ShowDirsOnly);
        break;
    }
    setLabelText(QFileDialog::Accept, prompt);
    if (choice == PanelChoice::fileOrFolder) {
        // Qt relabels the button "Open" while a folder is selected; here it chooses the folder, so the
        // prompt goes back once Qt is done.
        const auto relabel = [this, prompt] {
            if (auto* box = findChild<QDialogButtonBox*>())
                if (auto* button = box->button(QDialogButtonBox::Open)) button->setText(prompt);
        };
        connect(this, &QFileDialog::currentChanged, this,
                [this, relabel] { QMetaObject::invokeMethod(this, relabel, Qt::QueuedConnection); });
    }
}

void OpenPanel::accept() {
    if (choice_ == PanelChoice::fileOrFolder) {
        const QStringList files = selectedFiles();
        if (files.size() == 1 && QFileInfo(files.front()).isDir()) {
            // Goes past QFileDialog::accept(), which in existing-file mode would enter the folder
            // instead of closing the panel with it.
            QDialog::accept();
            return;
        }
    }
    QFileDialog::accept();
}

std::optional<QString> OpenPanel::chosen() const {
    if (result() != QDialog::Accepted) return std::nullopt;
    const QStringList files = selectedFiles();
    // Any selection other than one non-empty path counts as no choice.
    if (files.size() != 1 || files.front().isEmpty()) return std::nullopt;
    return QFileInfo(files.front()).absoluteFilePath();
}

} // namespace glimmerhold
