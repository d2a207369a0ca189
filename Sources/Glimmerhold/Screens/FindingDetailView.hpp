// The finding detail sheet, 540 by 520: a header with the class symbol, name, tags and score pill; cards
// (why it was flagged or its details, its location, its file facts) that scroll between two dividers;
// and the buttons Show in Folder, Quarantine, Delete and Close. It shows the copy of the finding it was
// made with. Only Close answers Return, so a focused Quarantine or Delete never fires by accident. A finding
// whose file an action already quarantined or deleted says so in place of those two buttons, and one no
// file action may touch (a ransomware canary, a running program whose file was deleted) offers neither.
#pragma once

// moc cannot read the library's C++20 headers and needs none of them.
#ifndef Q_MOC_RUN
#include "AVCore/Model/Finding.hpp"
#endif

#include "Glimmerhold/Screens/FindingActions.hpp"

#include <QDialog>

class QLabel;
class QPushButton;
class QScrollArea;

namespace glimmerhold {

class PlatformServices;
class VaultModel;
namespace ScreenKit {
class Card;
}

class FindingDetailView final : public QDialog {
    Q_OBJECT
public:
    static constexpr QSize sheetSize{540, 520};

    // vault tells what an action already did to the finding's file; actions carries out Quarantine and
    // Delete.
    FindingDetailView(avcore::Finding finding, VaultModel& vault, FindingActions actions,
                      PlatformServices& platform, QWidget* parent = nullptr);

    const avcore::Finding& finding() const { return finding_; }
    QLabel* titleLabel() const { return title_; }
    QScrollArea* cardArea() const { return cards_; }
    // The cards in their order, by title.
    std::vector<ScreenKit::Card*> cardList() const;
    // The File card's rows: label and value, in order.
    std::vector<std::pair<QString, QString>> fileRows() const;
    QPushButton* revealButton() const { return reveal_; }
    QPushButton* quarantineButton() const { return quarantine_; }
    QPushButton* deleteButton() const { return delete_; }
    QPushButton* closeButton() const { return close_; }
    // "Moved to quarantine" or "Deleted" once an action went through on the finding's file; hidden before.
    QLabel* actionTakenLabel() const { return taken_; }

    // "Dec 12, 2026, 10:55:03 PM": abbreviated date and the time with seconds, in the user's locale.
    static QString detectedText(avcore::Date date);

private:
    ScreenKit::Card* addCard(const QString& title);
    // Shows what was done to the file, and only the actions that can still be tried.
    void showActionState();

    avcore::Finding finding_;
    VaultModel& vault_;
    FindingActions actions_;
    PlatformServices& platform_;
    QLabel* title_;
    QScrollArea* cards_;
    QWidget* cardColumn_;
    std::vector<ScreenKit::Card*> cardList_;
    std::vector<std::pair<QString, QString>> fileRows_;
    QPushButton* reveal_;
    QPushButton* quarantine_;
    QPushButton* delete_;
    QPushButton* close_;
    QLabel* taken_;
};

} // namespace glimmerhold
