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
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace glimmerhold {

enum class FileAction { quarantine, deleteFile, restore };

// The findings an action works on, held shared and never changed: a scan's report hands its findings to
// the action without a copy (a copy of a large report stalls the window), a screen hands its one finding.
class ActionFindings {
public:
    ActionFindings() = default;
    ActionFindings(std::initializer_list<avcore::Finding> findings)
        : findings_(std::make_shared<const std::vector<avcore::Finding>>(findings)) {}
    ActionFindings(std::vector<avcore::Finding> findings)
        : findings_(std::make_shared<const std::vector<avcore::Finding>>(std::move(findings))) {}
    // Shares the list another owner holds (e.g. a report's findings through an aliasing pointer).
    ActionFindings(std::shared_ptr<const std::vector<avcore::Finding>> findings)
        : findings_(std::move(findings)) {}

    const std::vector<avcore::Finding>& list() const { return findings_ ? *findings_ : none(); }
    std::size_t size() const { return list().size(); }
    bool empty() const { return list().empty(); }
    const avcore::Finding& operator[](std::size_t index) const { return list()[index]; }
    auto begin() const { return list().begin(); }
    auto end() const { return list().end(); }

private:
    static const std::vector<avcore::Finding>& none() {
        static const std::vector<avcore::Finding> empty;
        return empty;
    }
    std::shared_ptr<const std::vector<avcore::Finding>> findings_;
};

struct ActionRequest {
    FileAction action = FileAction::quarantine;
    ActionFindings findings{};                      // quarantine, deleteFile: in order
    std::vector<avcore::QuarantineEntry> entries{}; // restore
    // An automatic action (the end of a scan, a real-time detection): a file that cannot be deleted is
    // left as it is without a word.
    bool automatic = false;
    // Whether the vault's entries are read again afterwards (a user's delete never touches the vault).
    bool reloadEntries = true;
};

// A finding whose file an action quarantined or deleted (for a member of an archive: the archive).
struct ActedOn {
    avcore::Uuid finding;
    FileAction action = FileAction::quarantine;
    bool operator==(const ActedOn&) const = default;
};

struct ActionResult {
    // The status text of the last failure ("Quarantine failed: …", "Delete failed: …", "Restore
    // failed: …"), a sentence that names the path; empty when everything went through.
    QString failure;
    // For a user's action that went through, what it did, so that a later success replaces an earlier
    // failure in the status line: "Moved “/a/b.bin” to quarantine." (for a member of an archive, the
    // archive and the member), "Deleted “/a/b.bin”.", "Restored “/a/b.bin”.". Empty otherwise.
    QString notice;
    // The findings that leave the current list: those whose file was quarantined or deleted.
    std::vector<avcore::Uuid> leaving;
    // Every finding whose file was quarantined or deleted, with the action.
    std::vector<ActedOn> actedOn;
    // The vault's list as it stands after the action, when it was read again.
    std::optional<std::vector<avcore::QuarantineEntry>> entries;
};

// The action itself, as it runs on the worker; every file acted on is written to the activity log. A
// finding inside an archive is acted on through the archive file that holds it (restore then gives back
// the whole archive). Ransomware canaries are never moved or removed, and the alerts of the ransomware
// monitor (a canary, a folder with a burst of changes) are no file to act on.
ActionResult performAction(const ActionRequest& request, const avcore::QuarantineManager& vault,
                           const FileOperations& files);

// Whether a quarantine or delete of the finding's file could be tried at all: not for the ransomware
// monitor's alerts, a ransomware canary or a running program whose file was deleted.
bool offersFileActions(const avcore::Finding& finding);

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

    // Runs the action on the action worker, in the order asked; then(result) runs on the main thread as
    // soon as the files are dealt with, and the entries are set after it (when they were read again, which
    // follows on the worker). Dropped when the model is gone by then.
    void perform(ActionRequest request, std::function<void(const ActionResult&)> then);

    // What an action of this session did to the finding's file: quarantined or deleted; none when no
    // action went through on it.
    std::optional<FileAction> actionTaken(const avcore::Uuid& finding) const;

Q_SIGNALS:
    void entriesChanged();
    // A finding's file was quarantined or deleted (actionTaken changed).
    void actionsTakenChanged();
    // An action's result has been applied, and the vault's entries set when they were read again.
    void actionFinished();

private:
    avcore::QuarantineManager manager_;
    std::shared_ptr<FileOperations> files_;
    std::vector<avcore::QuarantineEntry> entries_;
    std::map<avcore::Uuid, FileAction> taken_;
    // Declared last: destroyed first, so no job outlives the vault it uses.
    std::unique_ptr<WorkQueue> actionQueue_;
};

} // namespace glimmerhold
