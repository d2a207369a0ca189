// The Quarantine section: the files held in the vault, newest first, each with Restore (back to where it
// came from, through the model) and Delete (removed from the vault for good, then the list read again).
// Neither asks for confirmation.
#pragma once

#include "Glimmerhold/Model/VaultModel.hpp"
#include "Glimmerhold/Screens/FindingActions.hpp"

#include <QWidget>

class QLabel;

namespace glimmerhold {

class InsetList;

class QuarantineView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int emptyTextMaximumWidth = 420;

    // restore gives an entry back through the application, which reports a failure on its status line.
    QuarantineView(VaultModel& vault, RestoreAction restore, QWidget* parent = nullptr);

    // "2 item(s)", the same wording for one and for none.
    static QString countText(std::size_t count);

    QLabel* countLabel() const { return count_; }
    QWidget* emptyState() const { return emptyState_; }
    InsetList* list() const { return list_; }

    // What a row's two buttons do.
    void restore(const avcore::QuarantineEntry& entry);
    void deleteForGood(const avcore::QuarantineEntry& entry);

private:
    void refresh();
    QWidget* makeRow(const avcore::QuarantineEntry& entry);

    VaultModel& vault_;
    RestoreAction restore_;
    QLabel* count_;
    QWidget* emptyState_;
    InsetList* list_;
};

} // namespace glimmerhold
