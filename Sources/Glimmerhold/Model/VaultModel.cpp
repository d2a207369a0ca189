#include "Glimmerhold/Model/VaultModel.hpp"

#include "AVCore/Inspectors/ProcessInspector.hpp"
#include "Glimmerhold/Model/ActivityLog.hpp"

#include <QMetaObject>
#include <QPointer>
#include <system_error>

namespace glimmerhold {
namespace {

// The description of a failure of the vault, or none.
template <typename Step>
std::optional<std::string> vaultStep(Step step) {
    try {
        step();
        return std::nullopt;
    } catch (const avcore::Error& error) {
        return std::string(error.what());
    } catch (const std::system_error& error) {
        return std::string(error.what());
    }
}

// A running program whose file was deleted: its path names nothing now, or a newer file (an upgrade put in
// its place) that the finding is not about. No action may touch it; the refusal says why.
std::optional<QString> refusalOf(const avcore::Finding& finding) {
    if (finding.detail != avcore::ProcessInspector::deletedDetail) return std::nullopt;
    return QStringLiteral("“") + QString::fromStdString(finding.path) + QStringLiteral("” — ") +
           QString::fromUtf8(avcore::ProcessInspector::deletedDetail) + QStringLiteral(".");
}

} // namespace

ActionResult performAction(const ActionRequest& request, const avcore::QuarantineManager& vault,
                           const FileOperations& files) {
    ActionResult result;
    switch (request.action) {
    case FileAction::quarantine:
        for (const auto& finding : request.findings) {
            if (const auto refusal = refusalOf(finding)) {
                result.failure = QStringLiteral("Quarantine failed: ") + *refusal;
                continue;
            }
            const auto failure = vaultStep([&] { vault.quarantine(finding); });
            ActivityLog::fileAction("quarantined", "quarantine", finding.path, failure.value_or(""));
            if (failure)
                result.failure = QStringLiteral("Quarantine failed: ") + QString::fromStdString(*failure);
            else
                ++result.done;
            result.leaving.push_back(finding.id);
        }
        break;
    case FileAction::deleteFile:
        for (const auto& finding : request.findings) {
            if (const auto refusal = refusalOf(finding)) {
                result.failure = QStringLiteral("Delete failed: ") + *refusal;
                continue;
            }
            try {
                // Only a regular file is ever removed: a finding that names a folder stays as it is.
                files.removeFile(finding.path);
                ActivityLog::fileAction("deleted", "delete", finding.path, "");
                result.leaving.push_back(finding.id);
                ++result.done;
            } catch (const FileActionError& error) {
                ActivityLog::fileAction("deleted", "delete", finding.path, error.what());
                if (!request.automatic)
                    result.failure = QStringLiteral("Delete failed: ") + QString::fromStdString(error.what());
            }
        }
        break;
    case FileAction::restore:
        for (const auto& entry : request.entries) {
            const auto failure = vaultStep([&] { vault.restore(entry); });
            ActivityLog::fileAction("restored", "restore", entry.originalPath, failure.value_or(""));
            if (failure)
                result.failure = QStringLiteral("Restore failed: ") + QString::fromStdString(*failure);
        }
        break;
    }
    if (request.reloadEntries) result.entries = vault.list();
    return result;
}

VaultModel::VaultModel(std::filesystem::path vault, std::shared_ptr<FileOperations> files, QObject* parent)
    : QObject(parent)
    , manager_(std::move(vault))
    , files_(std::move(files))
    , actionQueue_(std::make_unique<WorkQueue>(1)) {}

VaultModel::~VaultModel() {
    actionQueue_.reset();
}

void VaultModel::setEntries(std::vector<avcore::QuarantineEntry> value) {
    if (entries_ == value) return;
    entries_ = std::move(value);
    Q_EMIT entriesChanged();
}

void VaultModel::reload() {
    setEntries(manager_.list());
}

void VaultModel::perform(ActionRequest request, std::function<void(const ActionResult&)> then) {
    actionQueue_->post([this, request = std::move(request), then = std::move(then)](std::stop_token stop) {
        auto result = std::make_shared<ActionResult>(performAction(request, manager_, *files_));
        if (stop.stop_requested()) return;
        QMetaObject::invokeMethod(
            this,
            [this, then, result] {
                if (then) then(*result);
                if (result->entries) setEntries(std::move(*result->entries));
                Q_EMIT actionFinished();
            },
            Qt::QueuedConnection);
    });
}

} // namespace glimmerhold
