// The vault and every action on detected files. Quarantine, delete and restore are one operation,
// (action, findings or entries) → result, run on the action worker whoever asks (a screen, the end of a
// scan, the real-time handler), so the window never waits on a file being copied. The caller gets the
// result on the main thread, and the vault's entries are set right after it.
#pragma once

// moc needs none of the library's declarations (and cannot read the C++20 headers behind them).
#ifndef Q_MOC_RUN
#include "AVCore/Quarantine/QuarantineManager.hpp"
#include "Glimmerhold/Model/SystemServices.hpp"
#include "Glimmerhold/Model/WorkQueue.hpp"
#endif

#include <QObject>
#include <QString>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace glimmerhold {

enum class FileAction { quarantine, deleteFile, restore };

struct ActionRequest {
    FileAction action = FileAction::quarantine;
    std::vector<avcore::Finding> findings{};        // quarantine, deleteFile: in order
    std::vector<avcore::QuarantineEntry> entries{}; // restore
    // An automatic action (the end of a scan, a real-time detection): a file that cannot be deleted is
    // left as it is without a word.
    bool automatic = false;
    // Whether the vault's entries are read again afterwards (a user's delete never touches the vault).
    bool reloadEntries = true;
};

struct ActionResult {
    // The status text of the last failure ("Quarantine failed: …", "Delete failed: …", "Restore
    // failed: …"); empty when everything went through.
    QString failure;
    // The findings that leave the current list: every one asked to be quarantined (a failed quarantine
    // included), the ones whose deletion succeeded.
    std::vector<avcore::Uuid> leaving;
    // How many findings the action went through for (moved into the vault, or deleted).
    std::size_t done = 0;
    // The vault's list as it stands after the action, when it was read again.
    std::optional<std::vector<avcore::QuarantineEntry>> entries;
};

// The action itself, as it runs on the worker; every file acted on is written to the activity log.
ActionResult performAction(const ActionRequest& request, const avcore::QuarantineManager& vault,
                           const FileOperations& files);

class VaultModel final : public QObject {
    Q_OBJECT

public:
    VaultModel(std::filesystem::path vault, std::shared_ptr<FileOperations> files, QObject* parent = nullptr);
    ~VaultModel() override;

    const std::vector<avcore::QuarantineEntry>& entries() const { return entries_; }
    void setEntries(std::vector<avcore::QuarantineEntry> value);
    // Reads the vault's list again, here and now.
    void reload();
    // The vault the actions use; the quarantine screen deletes entries through it.
    const avcore::QuarantineManager& manager() const { return manager_; }

    // Runs the action on the action worker, in the order asked; then(result) runs on the main thread when
    // it is through, and the entries are set after it (when they were read again). Dropped when the model
    // is gone by then.
    void perform(ActionRequest request, std::function<void(const ActionResult&)> then);

Q_SIGNALS:
    void entriesChanged();
    // An action's result has been applied.
    void actionFinished();

private:
    avcore::QuarantineManager manager_;
    std::shared_ptr<FileOperations> files_;
    std::vector<avcore::QuarantineEntry> entries_;
    // Declared last: destroyed first, so no job outlives the vault it uses.
    std::unique_ptr<WorkQueue> actionQueue_;
};

} // namespace glimmerhold
