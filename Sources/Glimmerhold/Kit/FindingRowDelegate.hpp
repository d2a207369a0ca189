// Draws one finding of the results list as a row: the ladybug in the severity's colour, the threat name
// with its class tag, the path shortened in its middle, the kind and size tags, the score pill, and the
// Details, Reveal and menu buttons. Clicks are hit-tested here: the pill, Details and the rest of the row
// select the finding; Reveal and the menu only do their own thing. Tool tips: the pill and Reveal say
// what they do, the rest of the row gives the threat name and the full path. A row whose file an action
// already quarantined or deleted says so in place of Reveal and the menu; a row whose file no action may
// touch has no menu: no row offers an action that could only fail.
#pragma once

#include "Glimmerhold/Kit/RowPainting.hpp"
#include "Glimmerhold/Model/FindingListModel.hpp"

#include <QFont>
#include <QStyledItemDelegate>

namespace glimmerhold {

class VaultModel;

class FindingRowDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    enum class Part { none, row, pill, details, reveal, menu };

    // Where each piece of a row sits.
    struct Layout {
        QRectF background;
        QRectF icon;
        QRectF name;
        QPointF classTag;
        QRectF path;
        QPointF kindTag;
        QPointF sizeTag;
        QRect pill;
        QRect details;
        QRect reveal;
        QRect menu;
        // What the row offers: Reveal and the menu (Quarantine, Delete), unless the file is gone or no
        // action may touch it.
        bool offersReveal = true;
        bool offersMenu = true;
        // "Moved to quarantine" or "Deleted" when an action went through on the file, at takenTag.
        QString actionTaken;
        QPointF takenTag;
    };

    FindingRowDelegate(const FindingListModel& list, QObject* parent = nullptr);

    // The actions already taken on files are read from the vault's model (none without one).
    void setVault(const VaultModel* vault) { vault_ = vault; }

    Layout layout(const QRect& row, const avcore::Finding& finding) const;
    // The part of a row at a point: in a row open to every action / in this finding's row (where it
    // offers no Reveal or menu, that place is the row).
    Part hit(const QRect& row, const QPoint& at) const;
    Part hit(const QRect& row, const QPoint& at, const avcore::Finding& finding) const;
    int rowHeight() const { return rowHeight_; }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // The pill's and Reveal's own tips; elsewhere the row's (the threat name and the full path).
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

Q_SIGNALS:
    // A click on a part of a row ended where it began; anchor: the part's bottom left on the screen.
    void clicked(int row, glimmerhold::FindingRowDelegate::Part part, QPoint anchor);

protected:
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

private:
    const QPixmap& buttonPixmap(Part part, bool sunken, qreal ratio) const;

    const FindingListModel& list_;
    const VaultModel* vault_ = nullptr;
    // The fonts and line heights of every row, measured once.
    QFont headlineFont_;
    QFont pathFont_;
    qreal headlineHeight_;
    qreal pathHeight_;
    qreal tagHeight_;
    qreal symbolSide_;
    int rowHeight_;
    QSize detailsSize_;
    QSize revealSize_;
    RowPress<Part> press_;
    RowCard card_;
    RowPixmaps pixmaps_;
};

} // namespace glimmerhold
