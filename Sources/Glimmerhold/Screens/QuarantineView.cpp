/*
 * Shows the vault's entries as rows and keeps them current by building them anew. Each
 * entriesChanged signal leads to refresh, which sets the count, chooses between the list and the
 * empty state, and calls makeRow for each entry. The row buttons lead to restore, which hands the
 * entry to the application's callback, or to deleteForGood, which works on the vault and puts its
 * new listing into the model. Neither of them touches the rows, which change only through refresh.
 */
#include "Glimmerhold/Screens/QuarantineView.hpp"

#include "Glimmerhold/Kit/ElidingLabel.hpp"
#include "Glimmerhold/Kit/InsetList.hpp"
#include "Glimmerhold/Kit/ScreenKit.hpp"
#include "Glimmerhold/Kit/TextStyles.hpp"
#include "Glimmerhold/Kit/Theme.hpp"
#include "Glimmerhold/Model/Formatters.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace glimmerhold {

// The vault is kept as a reference and must outlive this view.
QuarantineView::QuarantineView(VaultModel& vault, RestoreAction restore, QWidget* parent)
    : QWidget(parent)
    , vault_(vault)
    , restore_(std::move(restore))
    , count_(ScreenKit::label(QString(), TextStyle::caption(), Theme::textSecondary(), this))
    , emptyState_(new QWidget(this))
    , list_(new InsetList(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(ScreenKit::navigationTitle(QStringLiteral("Quarantine"), this));

    auto* header = new ScreenKit::Header(QStringLiteral("lock.shield.fill"),
                                         QStringLiteral("Quarantined Items"), {}, this);
    count_->setObjectName(QStringLiteral("count"));
    header->addTrailing(count_);
    layout->addWidget(header);
    layout->addWidget(ScreenKit::divider(this));

    const auto empty = ScreenKit::fillEmptyState(
        emptyState_, {.symbol = QStringLiteral("lock.open.fill"),
                      .symbolSide = 52,
                      .title = QStringLiteral("Quarantine is empty"),
                      .detail = QStringLiteral(
                          "Files you quarantine are stored here, made inert and safe to keep or remove."),
                      .detailWidth = emptyTextMaximumWidth});
    empty.title->setObjectName(QStringLiteral("emptyTitle"));
    empty.detail->setObjectName(QStringLiteral("emptyDetail"));
    // The empty state and the list have the same stretch and take turns in the same space, since
    // refresh shows exactly one of them.
    layout->addWidget(emptyState_, 1);
    layout->addWidget(list_, 1);

    connect(&vault_, &VaultModel::entriesChanged, this, &QuarantineView::refresh);
    // Shows the entries that were in the model before the connection was made.
    refresh();
}

QString QuarantineView::countText(std::size_t count) {
    return Format::plainInteger(static_cast<std::int64_t>(count)) + QStringLiteral(" item(s)");
}

// The callback must be set, because calling an empty std::function throws. Its outcome is not
// known here.
void QuarantineView::restore(const avcore::QuarantineEntry& entry) {
    restore_(entry);
}

void QuarantineView::deleteForGood(const avcore::QuarantineEntry& entry) {
    // A file that cannot be removed stays listed: the list is read back from the vault whatever happened.
    vault_.manager().remove(entry);
    // Do not use entry after this line. New entries lead to refresh, which clears the rows, and
    // the reference may point into the connection of a button in one of them.
    vault_.setEntries(vault_.manager().list());
}

// The old rows are cleared before new ones are added, or each change would list the entries again
// below the earlier ones. The rows come out in the order of the model; nothing is sorted here.
void QuarantineView::refresh() {
    const auto& entries = vault_.entries();
    count_->setText(countText(entries.size()));
    emptyState_->setVisible(entries.empty());
    list_->setVisible(!entries.empty());
    list_->clear();
    for (const auto& entry : entries)
        list_->addRow(makeRow(entry));
}

QWidget* QuarantineView::makeRow(const avcore::QuarantineEntry& entry) {
    // Made without a parent, because refresh passes it straight to the list.
    auto* row = new QWidget;
    // The entry's id as object name makes the row of a given entry findable among the list's
    // children.
    row->setObjectName(QString::fromStdString(entry.id.text()));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(14, 6 + 4, 14, 6 + 4);
    layout->setSpacing(14);

    // A frame of fixed width centres the symbol of 20 with 4 on each side, so the text column
    // starts at 14 + 28 + 14 = 56 in each row.
    auto* markFrame = new QWidget(row);
    markFrame->setFixedWidth(28);
    auto* markLayout = new QHBoxLayout(markFrame);
    markLayout->setContentsMargins(0, 0, 0, 0);
    markLayout->addWidget(ScreenKit::symbol(QStringLiteral("lock.doc.fill"), Theme::accent(), 20, markFrame),
                          0, Qt::AlignCenter);
    layout->addWidget(markFrame);

    auto* column = new QVBoxLayout;
    column->setSpacing(3);
    auto* name = ScreenKit::label(Format::visibleLine(entry.threatName), TextStyle::headline(),
                                  Theme::textPrimary(), row);
    name->setObjectName(QStringLiteral("threatName"));
    // The name is never shortened: a long one wraps.
    name->setWordWrap(true);
    name->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(name);
    auto* path = new ElidingLabel(row);
    path->setObjectName(QStringLiteral("originalPath"));
    path->setFont(TextStyle::monospaced(TextStyle::caption()));
    path->setText(Format::visibleLine(entry.originalPath));
    column->addWidget(path);
    QColor faint = Theme::textSecondary();
    // Scales the alpha the colour already has instead of replacing it: 1.0 becomes 0.8, and 0.5
    // would become 0.4.
    faint.setAlphaF(faint.alphaF() * 0.8);
    auto* when = ScreenKit::label(QStringLiteral("Quarantined ") + Format::rowDate(entry.quarantinedAt),
                                  TextStyle::caption2(), faint, row);
    when->setObjectName(QStringLiteral("quarantinedAt"));
    column->addWidget(when);
    // The text column takes the spare width, which keeps the two buttons at the right edge.
    layout->addLayout(column, 1);

    auto* restore = ScreenKit::button(QStringLiteral("Restore"), QStringLiteral("arrow.uturn.backward"), row);
    restore->setObjectName(QStringLiteral("restore"));
    auto* remove = ScreenKit::destructiveButton(QStringLiteral("Delete"), QStringLiteral("trash"), row);
    remove->setObjectName(QStringLiteral("delete"));
    layout->addWidget(restore);
    layout->addWidget(remove);
    // Each connection holds its own copy of the entry. The parameter refers to an element of the
    // model's list, which may be replaced while the row is still on screen.
    connect(restore, &QPushButton::clicked, this, [this, entry] { this->restore(entry); });
    connect(remove, &QPushButton::clicked, this, [this, entry] { deleteForGood(entry); });
    return row;
}

} // namespace glimmerhold
