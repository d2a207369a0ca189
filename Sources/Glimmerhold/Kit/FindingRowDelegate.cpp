/*
 * Lays out, paints and hit-tests the rows from one geometry: layout() places the pieces from the
 * row rectangle and the finding, paint() draws them there, and hit() maps a point back to a Part
 * for tool tips and clicks, so drawn and clickable places stay together. Fonts, button sizes and
 * the common row height are measured once in the constructor. editorEvent() turns a press and a
 * release on the same part into clicked(), and press_ carries the pressed part over to paint(),
 * which shows it sunken.
 */
#include "Glimmerhold/Kit/FindingRowDelegate.hpp"

#include "Glimmerhold/Kit/ScoreColors.hpp"
#include "Glimmerhold/Kit/ScorePill.hpp"
#include "Glimmerhold/Kit/Symbols.hpp"
#include "Glimmerhold/Kit/Tag.hpp"
#include "Glimmerhold/Kit/TextStyles.hpp"
#include "Glimmerhold/Kit/Theme.hpp"
#include "Glimmerhold/Model/Formatters.hpp"
#include "Glimmerhold/Model/VaultModel.hpp"

#include <QAbstractItemView>
#include <QApplication>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <algorithm>

namespace glimmerhold {

namespace {

// Inset by the inset list's margin on either side.
constexpr RowCard card{.insetX = 12, .gap = 2, .radius = 8};
constexpr int paddingX = 12;
constexpr int paddingY = 6 + 4;
constexpr int iconFrame = 28;
constexpr int spacing = 14;
constexpr int buttonSpacing = 8;
constexpr int menuWidth = 44;
constexpr int lineSpacing = 3;

QString classLabel(const avcore::Finding& finding) {
    const auto raw = avcore::label(finding.threatClass);
    return QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size()));
}

QRect centredIn(const QRectF& band, int left, QSize size) {
    // The top is cut to a whole pixel: a band centred at y 50 and a button 25 high give 37.5, so
    // the top is 37.
    return QRect(left, static_cast<int>(band.center().y() - size.height() / 2.0), size.width(),
                 size.height());
}

} // namespace

FindingRowDelegate::FindingRowDelegate(const FindingListModel& list, QObject* parent)
    : QStyledItemDelegate(parent)
    , list_(list)
    , headlineFont_(TextStyle::headline())
    , pathFont_(TextStyle::monospaced(TextStyle::caption()))
    , headlineHeight_(QFontMetricsF(headlineFont_).height())
    , pathHeight_(QFontMetricsF(pathFont_).height())
    , tagHeight_(Tag::measure(QStringLiteral("Ag")).height())
    , symbolSide_(QFontMetricsF(TextStyle::title3()).height() + 2)
    , detailsSize_(RowPixmaps::buttonSize(tr("Details")))
    , revealSize_(RowPixmaps::buttonSize(tr("Reveal"), QStringLiteral("magnifyingglass")))
    , card_(card) {
    const QFontMetrics headline(TextStyle::headline());
    const QFontMetrics path(TextStyle::monospaced(TextStyle::caption()));
    // A fractional tag height is rounded up, 20.3 to 21, so that the whole-pixel row height still
    // holds it.
    const int tag = static_cast<int>(std::ceil(Tag::measure(QStringLiteral("Ag")).height()));
    const int lines = std::max(headline.height(), tag) + lineSpacing + path.height() + lineSpacing + tag;
    // Set in the body because rowHeight_ is declared before detailsSize_ and card_, so an
    // initialiser would read them too early. The tallest of text block, pill and button counts,
    // plus 20 for the padding and 4 for the gaps.
    rowHeight_ =
        std::max({lines, ScorePill::size.height(), detailsSize_.height()}) + 2 * paddingY + 2 * card_.gap;
}

FindingRowDelegate::Layout FindingRowDelegate::layout(const QRect& row,
                                                      const avcore::Finding& finding) const {
    Layout at;
    at.background = card_.in(row);
    const QRectF content = at.background.adjusted(paddingX, paddingY, -paddingX, -paddingY);
    at.icon = QRectF(content.left(), content.top(), iconFrame, content.height());

    // right moves leftwards as each piece takes its width and a gap. With the content ending at x
    // 800, the menu starts at 756 and Reveal ends at 748.
    int right = static_cast<int>(content.right());
    at.menu = centredIn(content, right - menuWidth, QSize(menuWidth, detailsSize_.height()));
    right = at.menu.left() - buttonSpacing;
    at.reveal = centredIn(content, right - revealSize_.width(), revealSize_);
    right = at.reveal.left() - buttonSpacing;
    // A file an action went through on: what became of it stands where Reveal and the menu were, and
    // Details moves left when the words need more room.
    const auto taken = vault_ ? vault_->actionTaken(finding.id) : std::nullopt;
    if (taken) {
        // Any action other than deleteFile reads as a quarantine, so a further kind of FileAction
        // needs its own branch here.
        at.actionTaken = *taken == FileAction::deleteFile ? tr("Deleted") : tr("Moved to quarantine");
        const QSizeF tag = Tag::measure(at.actionTaken);
        // Lines the tag's right edge up with the menu's; QRect::right() is left + width - 1, hence
        // the + 1.
        at.takenTag = QPointF(at.menu.right() + 1 - tag.width(), content.center().y() - tag.height() / 2);
        // With the menu ending at 800 and Reveal 90 wide, right is 650 here. A tag 120 wide would
        // allow 672, so 650 stays; one 160 wide gives 632 and pushes Details left.
        right = std::min(right, static_cast<int>(std::floor(at.takenTag.x())) - buttonSpacing);
    }
    // The reveal and menu rectangles stay filled in even when they are not offered, so callers
    // must test these flags before using them.
    at.offersReveal = !taken;
    at.offersMenu = !taken && offersFileActions(finding);
    at.details = centredIn(content, right - detailsSize_.width(), detailsSize_);
    right = at.details.left() - spacing;
    at.pill = centredIn(content, right - ScorePill::size.width(), ScorePill::size);

    const qreal left = at.icon.right() + spacing;
    // In a narrow row the pill can reach the icon; stopping at 0 keeps the text widths from going
    // negative.
    const qreal width = std::max<qreal>(0, at.pill.left() - spacing - left);
    const qreal tagHeight = tagHeight_;
    const qreal firstLine = std::max(headlineHeight_, tagHeight);
    const qreal lines = firstLine + lineSpacing + pathHeight_ + lineSpacing + tagHeight;
    qreal y = content.top() + (content.height() - lines) / 2;

    const QString classText = classLabel(finding);
    const qreal classWidth = Tag::measure(classText).width();
    // The class tag follows the name, and the name gives way to it. With 300 available and a tag
    // 60 wide, a long name is held to 234 and the tag ends at 300; a name 100 wide puts the tag at
    // 106.
    const qreal nameWidth = std::min<qreal>(
        QFontMetricsF(headlineFont_).horizontalAdvance(Format::visibleLine(finding.threatName)),
        std::max<qreal>(0, width - classWidth - 6));
    at.name = QRectF(left, y + (firstLine - headlineHeight_) / 2, nameWidth, headlineHeight_);
    at.classTag = QPointF(left + nameWidth + 6, y + (firstLine - tagHeight) / 2);
    y += firstLine + lineSpacing;
    at.path = QRectF(left, y, width, pathHeight_);
    y += pathHeight_ + lineSpacing;
    at.kindTag = QPointF(left, y);
    at.sizeTag = QPointF(left + Tag::measure(kindText(finding.kind)).width() + 8, y);

    return at;
}

FindingRowDelegate::Part FindingRowDelegate::hit(const QRect& row, const QPoint& at) const {
    // The buttons of a row every action is open to.
    static const avcore::Finding any;
    return hit(row, at, any);
}

FindingRowDelegate::Part FindingRowDelegate::hit(const QRect& row, const QPoint& at,
                                                 const avcore::Finding& finding) const {
    const Layout parts = layout(row, finding);
    // The buttons and the pill lie inside the background, so the row is tested after them, or it
    // would swallow their clicks. A part that is not offered falls through to the row.
    if (parts.offersMenu && parts.menu.contains(at)) return Part::menu;
    if (parts.offersReveal && parts.reveal.contains(at)) return Part::reveal;
    if (parts.details.contains(at)) return Part::details;
    if (parts.pill.contains(at)) return Part::pill;
    if (parts.background.contains(at)) return Part::row;
    return Part::none;
}

void FindingRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
    const avcore::Finding* finding = list_.finding(index.row());
    // Leaves before save(), so no restore() is owed.
    if (!finding) return;
    const Layout at = layout(option.rect, *finding);
    // The view goes on to use this painter for other rows, so the font, pen, brush and hints set
    // below must be undone by restore().
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    card_.paint(*painter, at.background, press_.isDown(index.row(), Part::row));

    const qreal side = std::min<qreal>(symbolSide_, at.icon.height());
    // Pixmaps are requested at the device's pixel ratio to stay sharp on scaled screens; 1.0
    // stands in when the painter has no device.
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    painter->drawPixmap(QPointF(at.icon.center().x() - side / 2, at.icon.center().y() - side / 2),
                        pixmaps_.symbol(QStringLiteral("ladybug.fill"), severityColor(finding->severity),
                                        static_cast<int>(side), ratio));

    const QColor scored = scoreColor(finding->score);
    painter->setFont(headlineFont_);
    painter->setPen(Theme::textPrimary());
    const QString name = index.data(Qt::DisplayRole).toString();
    painter->drawText(at.name, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      QFontMetricsF(painter->font()).elidedText(name, Qt::ElideRight, at.name.width()));
    Tag::paint(*painter, at.classTag, classLabel(*finding), scored);

    painter->setFont(pathFont_);
    painter->setPen(Theme::textSecondary());
    painter->drawText(at.path, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      QFontMetricsF(pathFont_).elidedText(index.data(FindingListModel::PathRole).toString(),
                                                          Qt::ElideMiddle, at.path.width()));

    Tag::paint(*painter, at.kindTag, kindText(finding->kind), Theme::textSecondary());
    // Tests whether a size is known, not its value, so an empty file still gets its size tag.
    if (finding->fileSize)
        Tag::paint(*painter, at.sizeTag, Format::byteCount(*finding->fileSize), Theme::textSecondary());

    ScorePill::paint(*painter, QRectF(at.pill), finding->score, finding->verdict());

    painter->drawPixmap(at.details.topLeft(),
                        buttonPixmap(Part::details, press_.isDown(index.row(), Part::details), ratio));
    if (at.offersReveal)
        painter->drawPixmap(at.reveal.topLeft(),
                            buttonPixmap(Part::reveal, press_.isDown(index.row(), Part::reveal), ratio));
    if (at.offersMenu) {
        // The pressed look of the menu is a faint white wash, alpha 24 of 255, drawn before the
        // symbol so that it lies beneath it.
        if (press_.isDown(index.row(), Part::menu)) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(QColor(255, 255, 255, 24));
            painter->drawRoundedRect(QRectF(at.menu), 6, 6);
        }
        const int menuSide = 18;
        painter->drawPixmap(
            QPointF(at.menu.center().x() - menuSide / 2.0 + 0.5, at.menu.center().y() - menuSide / 2.0 + 0.5),
            pixmaps_.symbol(QStringLiteral("ellipsis.circle"), Theme::textPrimary(), menuSide, ratio));
    }
    if (!at.actionTaken.isEmpty()) Tag::paint(*painter, at.takenTag, at.actionTaken, Theme::textSecondary());
    painter->restore();
}

const QPixmap& FindingRowDelegate::buttonPixmap(Part part, bool sunken, qreal ratio) const {
    // Whatever is not Reveal is drawn as Details, so this serves those two parts and not the menu.
    const bool reveal = part == Part::reveal;
    return pixmaps_.button(reveal ? tr("Reveal") : tr("Details"),
                           reveal ? QStringLiteral("magnifyingglass") : QString(),
                           reveal ? revealSize_ : detailsSize_, sunken, ratio);
}

QSize FindingRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    // The height is the same for every finding, which is why it needs no index; the width is left
    // to the view.
    return {0, rowHeight_};
}

bool FindingRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                   const QStyleOptionViewItem& option, const QModelIndex& index) {
    if (event->type() != QEvent::ToolTip) return QStyledItemDelegate::helpEvent(event, view, option, index);
    const avcore::Finding* finding = list_.finding(index.row());
    if (!finding) return false;
    QString tip;
    switch (hit(option.rect, event->pos(), *finding)) {
    case Part::pill:
        tip = tr("Show full details");
        break;
    case Part::reveal:
        tip = tr("Show in Folder");
        break;
    // Outside the card the tip stays empty, yet the event still counts as handled.
    case Part::none:
        break;
    default:
        tip = index.data(Qt::ToolTipRole).toString();
        break;
    }
    showRowToolTip(event, view, option.rect, tip);
    return true;
}

bool FindingRowDelegate::editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) {
    const QMouseEvent* mouse = leftButtonEvent(event);
    if (!mouse) return false;
    const auto type = event->type();
    const avcore::Finding* finding = list_.finding(index.row());
    if (!finding) return false;
    const Part part = hit(option.rect, mouse->position().toPoint(), *finding);
    // The option carries its widget as const, but repainting needs it mutable. If it is not an
    // item view, view is null: nothing is repainted and the menu's anchor stays at the pointer.
    auto* view = qobject_cast<QAbstractItemView*>(const_cast<QWidget*>(option.widget));
    const auto repaint = [&] {
        if (view) view->viewport()->update(option.rect);
    };
    // Qt sends the second press of a quick pair as a double click, so it has to start a press too,
    // or the release after it would have nothing to match.
    if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) {
        const bool onPart = press_.press(index.row(), part);
        repaint();
        return onPart;
    }
    // A release on another part than the pressed one is no click. The repaint comes before that
    // check so that the sunken look goes away in this case too.
    const bool same = press_.release(index.row(), part) == part && part != Part::none;
    repaint();
    if (!same) return false;
    QPoint anchor = mouse->globalPosition().toPoint();
    if (part == Part::menu && view) {
        static const avcore::Finding any;
        // The menu opens below its button, while the other parts keep the pointer's position.
        // layout() places the menu before it looks at the finding, so a blank one gives the same
        // corner.
        anchor = view->viewport()->mapToGlobal(layout(option.rect, any).menu.bottomLeft());
    }
    Q_EMIT clicked(index.row(), part, anchor);
    return true;
}

} // namespace glimmerhold
