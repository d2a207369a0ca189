#include "Glimmerhold/Model/VaultModel.hpp"

#include "AVCore/Behavioral/RansomwareMonitor.hpp"
#include "AVCore/Inspectors/ProcessInspector.hpp"
#include "AVCore/Quarantine/ActionTarget.hpp"
#include "Glimmerhold/Model/ActivityLog.hpp"
#include "Glimmerhold/Model/FailureTexts.hpp"

#include <QMetaObject>
#include <QPointer>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>

namespace glimmerhold {
namespace {

const QString quarantinePrefix = QStringLiteral("Quarantine failed: ");
const QString deletePrefix = QStringLiteral("Delete failed: ");

// A running program whose file was deleted: its path names nothing now, or a newer file (an upgrade put in
// its place) that the finding is not about. No action may touch it; the refusal says why.
bool isDeletedProgram(const avcore::Finding& finding) {
    return finding.detail == avcore::ProcessInspector::deletedDetail;
}

// The ransomware monitor's alerts: a canary that changed or vanished (its path is the canary, which stays
// where it is) and a burst of changes (its path is a folder).
bool isRansomwareAlert(const avcore::Finding& finding) {
    return finding.kind == avcore::FindingKind::behavioral &&
           (finding.threatName == avcore::RansomwareMonitor::canaryTrippedName ||
            finding.threatName == avcore::RansomwareMonitor::massChangeName);
}

// One of the ransomware monitor's canaries as it placed it: its name and, at its start, its marker. A file
// that only borrows the name (anything a scan flags for its own content) is no canary and is acted on.
bool isCanary(const avcore::ActionTarget& target) {
    if (std::filesystem::path(target.file).filename() != avcore::RansomwareMonitor::canaryFileName)
        return false;
    const auto& marker = avcore::RansomwareMonitor::canaryMarker;
    std::string start(marker.size(), '\0');
    std::ifstream file(target.file, std::ios::binary);
    file.read(start.data(), static_cast<std::streamsize>(start.size()));
    return file.gcount() == static_cast<std::streamsize>(marker.size()) && start == marker;
}

// The sentence of a refusal before anything is tried, or none.
std::optional<QString> refusalOf(const avcore::Finding& finding, const avcore::ActionTarget& target) {
    if (isDeletedProgram(finding))
        return FailureTexts::deletedProgram(target,
                                            QString::fromUtf8(avcore::ProcessInspector::deletedDetail));
    if (isCanary(target) ||
        (isRansomwareAlert(finding) && finding.threatName == avcore::RansomwareMonitor::canaryTrippedName))
        return FailureTexts::canary(target);
    return std::nullopt;
}

// The failure text of one quarantine, or none when it went through.
std::optional<QString> quarantined(const avcore::QuarantineManager& vault, const avcore::Finding& finding,
                                   const avcore::ActionTarget& target) {
    auto stored = finding;
    if (target.isArchiveMember()) {
        // The archive is stored whole: its own size, and no digest (the finding's would be the member's).
        stored.path = target.file;
        stored.fileSize.reset();
        stored.sha256.reset();
    }
    try {
        vault.quarantine(stored);
        return std::nullopt;
    } catch (const avcore::Error& error) {
        return FailureTexts::quarantine(target, error);
    } catch (const std::system_error& error) {
        return FailureTexts::quarantine(target, error);
    }
}

std::optional<QString> restored(const avcore::QuarantineManager& vault,
                                const avcore::QuarantineEntry& entry) {
    try {
        vault.restore(entry);
        return std::nullopt;
    } catch (const avcore::Error& error) {
        return FailureTexts::restore(entry, error);
    } catch (const std::system_error& error) {
        return FailureTexts::restore(entry, error);
    }
}

// The activity log's failure: the sentence without the action's prefix.
std::string logged(const std::optional<QString>& failure) {
    if (!failure) return {};
    const auto colon = failure->indexOf(QStringLiteral(": "));
    return (colon < 0 ? *failure : failure->mid(colon + 2)).toStdString();
}

QString noticeOf(FileAction action, const avcore::ActionTarget& target) {
    if (action == FileAction::quarantine)
        return QStringLiteral("Moved ") + FailureTexts::subject(target) + QStringLiteral(" to quarantine.");
    return QStringLiteral("Deleted ") + FailureTexts::subject(target) + QStringLiteral(".");
}

} // namespace

bool offersFileActions(const avcore::Finding& finding) {
    return !isDeletedProgram(finding) && !isRansomwareAlert(finding) &&
           !isCanary(avcore::ActionTarget{finding.path, {}});
}

ActionResult performAction(const ActionRequest& request, const avcore::QuarantineManager& vault,
                           const FileOperations& files) {
    ActionResult result;
    const bool quarantine = request.action == FileAction::quarantine;
    // Files already acted on in this request: a second finding in the same archive is settled by the first.
    std::map<std::string, bool> settled;
    switch (request.action) {
    case FileAction::quarantine:
    case FileAction::deleteFile: {
        // Every target is found before any is acted on: an archive acted on for one finding is gone when
        // the next finding in it is looked at.
        std::vector<avcore::ActionTarget> targets;
        targets.reserve(request.findings.size());
        for (const auto& finding : request.findings)
            targets.push_back(avcore::actionTargetOf(finding.path));
        for (std::size_t index = 0; index < request.findings.size(); ++index) {
            const auto& finding = request.findings[index];
            const auto& target = targets[index];
            // An alert of the ransomware monitor names no file an automatic action may touch.
            if (request.automatic && isRansomwareAlert(finding)) continue;
            const QString& prefix = quarantine ? quarantinePrefix : deletePrefix;
            if (const auto refusal = refusalOf(finding, target)) {
                if (!request.automatic || isDeletedProgram(finding)) result.failure = prefix + *refusal;
                continue;
            }
            std::optional<QString> failure;
            if (const auto done = settled.find(target.file); done != settled.end()) {
                if (!done->second) continue;
            } else {
                if (quarantine) {
                    failure = quarantined(vault, finding, target);
                } else {
                    try {
                        // Only a regular file is ever removed: a finding that names a folder stays as it is.
                        files.removeFile(target.file);
                    } catch (const FileActionError& error) {
                        failure = FailureTexts::deletion(target, error);
                    }
                }
                settled.emplace(target.file, !failure);
                ActivityLog::fileAction(quarantine ? "quarantined" : "deleted",
                                        quarantine ? "quarantine" : "delete", target.file, logged(failure));
            }
            if (failure) {
                // A file that cannot be deleted automatically is left as it is without a word.
                if (quarantine || !request.automatic) result.failure = *failure;
                continue;
            }
            result.leaving.push_back(finding.id);
            result.actedOn.push_back({finding.id, request.action});
            if (!request.automatic) result.notice = noticeOf(request.action, target);
        }
        break;
    }
    case FileAction::restore:
        for (const auto& entry : request.entries) {
            const auto failure = restored(vault, entry);
            ActivityLog::fileAction("restored", "restore", entry.originalPath, logged(failure));
            if (failure)
                result.failure = *failure;
            else
                result.notice = QStringLiteral("Restored ") +
                                FailureTexts::subject({entry.originalPath, {}}) + QStringLiteral(".");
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

std::optional<FileAction> VaultModel::actionTaken(const avcore::Uuid& finding) const {
    const auto found = taken_.find(finding);
    if (found == taken_.end()) return std::nullopt;
    return found->second;
}

void VaultModel::perform(ActionRequest request, std::function<void(const ActionResult&)> then) {
    actionQueue_->post([this, request = std::move(request), then = std::move(then)](std::stop_token stop) {
        // The result goes back as soon as the files are dealt with; the vault's list, which takes long
        // when the vault holds many entries, is read afterwards and follows in a second reply. Replies
        // arrive in the order posted, so the caller's effects still come before the entries.
        const bool reload = request.reloadEntries;
        auto filesOnly = request;
        filesOnly.reloadEntries = false;
        auto result = std::make_shared<ActionResult>(performAction(filesOnly, manager_, *files_));
        if (stop.stop_requested()) return;
        QMetaObject::invokeMethod(
            this,
            [this, then, result, reload] {
                bool taken = false;
                for (const auto& acted : result->actedOn)
                    taken = taken_.insert_or_assign(acted.finding, acted.action).second || taken;
                if (taken) Q_EMIT actionsTakenChanged();
                if (then) then(*result);
                if (!reload) Q_EMIT actionFinished();
            },
            Qt::QueuedConnection);
        if (!reload) return;
        auto entries = std::make_shared<std::vector<avcore::QuarantineEntry>>(manager_.list());
        if (stop.stop_requested()) return;
        QMetaObject::invokeMethod(
            this,
            [this, entries] {
                setEntries(std::move(*entries));
                Q_EMIT actionFinished();
            },
            Qt::QueuedConnection);
    });
}

} // namespace glimmerhold
