/*
 * Paints system findings as cards and handles their tooltips and clicks. layout works out where
 * the parts of a row stand, and both paint and hit use it, so what is clicked is what is drawn.
 * rowHeight adds up the same lines to give the view the height layout needs, so the two must
 * change together. editorEvent records presses in press_, which paint reads to show a pressed card
 * or button, and emits chosen when a press ends on the same row.
 */
#include "Glimmerhold/Kit/SystemFindingDelegate.hpp"

#include "Glimmerhold/Kit/ScoreColors.hpp"
#include "Glimmerhold/Kit/ScorePill.hpp"
#include "Glimmerhold/Kit/Tag.hpp"
#include "Glimmerhold/Kit/TextStyles.hpp"
#include "Glimmerhold/Kit/Theme.hpp"
#include "Glimmerhold/Model/Formatters.hpp"

#include <QAbstractItemView>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace glimmerhold {

namespace {

constexpr int paddingX = 12;
constexpr int paddingY = 6 + 6;
constexpr int iconFrame = 28;
constexpr int symbolSide = 20;
constexpr int spacing = 14;
constexpr int lineSpacing = 3;
constexpr int actionSpacing = 4;

QString classLabel(const avcore::Finding& finding) {
    const auto raw = avcore::label(finding.threatClass);
    return QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size()));
}

} // namespace

// Fonts are measured once here, so that rows need not measure them again for their line heights.
// Members are initialised in the order the class declares them, so the fonts must be declared
// before the heights taken from them. The name line is as tall as the taller of its font and a
// sample tag, which leaves room for the tag beside the name.
SystemFindingDelegate::SystemFindingDelegate(const FindingListModel& list, QObject* parent)
    : QStyledItemDelegate(parent)
    , list_(list)
    , card_{.insetX = 12, .gap = 2, .radius = 8}
    , nameFont_(TextStyle::headline())
    , detailFont_(TextStyle::callout())
    , signalFont_(TextStyle::caption2())
    , pathFont_(TextStyle::monospaced(TextStyle::caption()))
    , nameHeight_(std::max(QFontMetricsF(nameFont_).height(), Tag::measure(QStringLiteral("Ag")).height()))
    , detailHeight_(QFontMetricsF(detailFont_).height())
    , signalHeight_(QFontMetricsF(signalFont_).height())
    , pathHeight_(QFontMetricsF(pathFont_).height())
    , detailsSize_(RowPixmaps::buttonSize(tr("Details"))) {}

QString SystemFindingDelegate::severitySymbol(avcore::Severity severity) {
    switch (severity) {
    case avcore::Severity::info:
        return QStringLiteral("puzzlepiece.extension.fill");
    case avcore::Severity::low:
    case avcore::Severity::medium:
        return QStringLiteral("exclamationmark.triangle.fill");
    case avcore::Severity::high:
    case avcore::Severity::critical:
        return QStringLiteral("exclamationmark.octagon.fill");
    }
    // Reached only by a value outside the cases above, which then looks like a low or medium
    // finding.
    return QStringLiteral("exclamationmark.triangle.fill");
}

QStringList SystemFindingDelegate::shownSignals(const avcore::Finding& finding) {
    QStringList shown;
    // The cap must be the one rowHeight and layout use, since paint picks these texts by the index
    // of a laid-out line.
    for (std::size_t i = 0; i < finding.signals.size() && i < maxSignalsShown; ++i)
        shown << Format::visibleLine(finding.signals[i]);
    return shown;
}

int SystemFindingDelegate::rowHeight(const avcore::Finding& finding) const {
    qreal lines = nameHeight_ + lineSpacing + pathHeight_;
    if (finding.detail) lines += detailHeight_ + lineSpacing;
    lines += static_cast<qreal>(std::min<std::size_t>(finding.signals.size(), maxSignalsShown)) *
             (signalHeight_ + lineSpacing);
    const int actions = ScorePill::size.height() + actionSpacing + detailsSize_.height();
    // The taller of text and actions decides, rounded up so that no fraction of a line is lost.
    // Padding and gap count twice, 2 × 12 + 2 × 2 = 28: text of 61.3 beside actions of 50 gives 62
    // + 28 = 90.
    return std::max(static_cast<int>(std::ceil(lines)), actions) + 2 * paddingY + 2 * card_.gap;
}

SystemFindingDelegate::Layout SystemFindingDelegate::layout(const QRect& row,
                                                            const avcore::Finding& finding) const {
    Layout at;
    at.card = card_.in(row);
    const QRectF content = at.card.adjusted(paddingX, paddingY, -paddingX, -paddingY);
    at.icon = QRectF(content.left() + (iconFrame - symbolSide) / 2.0, content.center().y() - symbolSide / 2.0,
                     symbolSide, symbolSide);

    const int actionsWidth = std::max(ScorePill::size.width(), detailsSize_.width());
    const int actionsHeight = ScorePill::size.height() + actionSpacing + detailsSize_.height();
    const int actionsLeft = static_cast<int>(content.right()) - actionsWidth;
    const int actionsTop = static_cast<int>(content.center().y() - actionsHeight / 2.0);
    at.pill = QRect(QPoint(actionsLeft + (actionsWidth - ScorePill::size.width()) / 2, actionsTop),
                    ScorePill::size);
    // QRect::bottom() is the last pixel row inside the rectangle, so one is added first: a pill at
    // 10 with height 20 ends at 29, and the button starts at 29 + 1 + 4 = 34.
    at.details = QRect(
        QPoint(actionsLeft + (actionsWidth - detailsSize_.width()) / 2, at.pill.bottom() + 1 + actionSpacing),
        detailsSize_);

    const qreal left = content.left() + iconFrame + spacing;
    const qreal width = std::max<qreal>(0, actionsLeft - spacing - left);
    // The text stands in the middle when the actions are the taller.
    qreal text = nameHeight_ + lineSpacing + pathHeight_;
    if (finding.detail) text += detailHeight_ + lineSpacing;
    text += static_cast<qreal>(std::min<std::size_t>(finding.signals.size(), maxSignalsShown)) *
            (signalHeight_ + lineSpacing);
    qreal y = content.top() + (content.height() - text) / 2;

    const QString classText = classLabel(finding);
    const qreal classWidth = Tag::measure(classText).width();
    // The name gets only the width it needs, so the tag follows it closely, but it leaves the tag
    // and a gap of 6 free. With width 300 and a tag of 50, a name of 120 puts the tag at 126,
    // while one of 400 is cut to 244 and puts it at 250, ending at 300.
    const qreal nameWidth =
        std::min<qreal>(QFontMetricsF(nameFont_).horizontalAdvance(Format::visibleLine(finding.threatName)),
                        std::max<qreal>(0, width - classWidth - 6));
    at.name = QRectF(left, y, nameWidth, nameHeight_);
    at.classTag = QPointF(left + nameWidth + 6, y + (nameHeight_ - Tag::measure(classText).height()) / 2);
    y += nameHeight_ + lineSpacing;
    if (finding.detail) {
        at.detail = QRectF(left, y, width, detailHeight_);
        y += detailHeight_ + lineSpacing;
    }
    for (std::size_t i = 0; i < finding.signals.size() && i < maxSignalsShown; ++i) {
        at.signalLines.emplace_back(left, y, width, signalHeight_);
        y += signalHeight_ + lineSpacing;
    }
    at.path = QRectF(left, y, width, pathHeight_);
    return at;
}

SystemFindingDelegate::Part SystemFindingDelegate::hit(const QRect& row, const QPoint& at,
                                                       const avcore::Finding& finding) const {
    const Layout parts = layout(row, finding);
    // Pill and button lie on the card, so they are tested before it; otherwise a hit on them would
    // count as the row.
    if (parts.pill.contains(at)) return Part::pill;
    if (parts.details.contains(at)) return Part::details;
    if (parts.card.contains(at)) return Part::row;
    return Part::none;
}

void SystemFindingDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
    const avcore::Finding* finding = list_.finding(index.row());
    if (!finding) return;
    const Layout at = layout(option.rect, *finding);
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    card_.paint(*painter, at.card, press_.isDown(index.row(), Part::row));
    painter->drawPixmap(at.icon.topLeft(),
                        pixmaps_.symbol(severitySymbol(finding->severity), severityColor(finding->severity),
                                        symbolSide, ratio));
    const auto text = [&](const QRectF& place, const QFont& font, const QColor& color, const QString& shown,
                          Qt::TextElideMode elide) {
        painter->setFont(font);
        painter->setPen(color);
        painter->drawText(place, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          QFontMetricsF(font).elidedText(shown, elide, place.width()));
    };
    // layout measured the name from threatName, so the model's display text has to match it for
    // the width to fit.
    text(at.name, nameFont_, Theme::textPrimary(), index.data(Qt::DisplayRole).toString(), Qt::ElideRight);
    Tag::paint(*painter, at.classTag, classLabel(*finding), scoreColor(finding->score));
    if (finding->detail)
        text(at.detail, detailFont_, Theme::textSecondary(), Format::visibleLine(*finding->detail),
             Qt::ElideRight);
    const QStringList signalTexts = shownSignals(*finding);
    const int signalSymbol = static_cast<int>(signalHeight_) - 2;
    for (std::size_t i = 0; i < at.signalLines.size(); ++i) {
        const QRectF& line = at.signalLines[i];
        painter->drawPixmap(
            QPointF(line.left(), line.center().y() - signalSymbol / 2.0),
            pixmaps_.symbol(QStringLiteral("info.circle"), Theme::textSecondary(), signalSymbol, ratio));
        text(line.adjusted(signalSymbol + 4, 0, 0, 0), signalFont_, Theme::textSecondary(),
             signalTexts[static_cast<qsizetype>(i)], Qt::ElideRight);
    }
    // Cut in the middle, so that both the start and the end of a long path stay readable.
    text(at.path, pathFont_, Theme::textSecondary(), index.data(FindingListModel::PathRole).toString(),
         Qt::ElideMiddle);
    ScorePill::paint(*painter, QRectF(at.pill), finding->score, avcore::verdictFromScore(finding->score));
    painter->drawPixmap(
        at.details.topLeft(),
        pixmaps_.button(tr("Details"), {}, detailsSize_, press_.isDown(index.row(), Part::details), ratio));
    painter->restore();
}

QSize SystemFindingDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const {
    const avcore::Finding* finding = list_.finding(index.row());
    // Lines are elided and not wrapped, so the height does not depend on the row's width, and no
    // width is asked for. A row without a finding takes no height.
    return {0, finding ? rowHeight(*finding) : 0};
}

bool SystemFindingDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                      const QStyleOptionViewItem& option, const QModelIndex& index) {
    if (event->type() != QEvent::ToolTip) return QStyledItemDelegate::helpEvent(event, view, option, index);
    const avcore::Finding* finding = list_.finding(index.row());
    if (!finding) return false;
    QString tip;
    switch (hit(option.rect, event->pos(), *finding)) {
    case Part::pill:
        tip = tr("Show full details");
        break;
    case Part::none:
        break;
    default:
        tip = index.data(Qt::ToolTipRole).toString();
        break;
    }
    showRowToolTip(event, view, option.rect, tip);
    return true;
}

bool SystemFindingDelegate::editorEvent(QEvent* event, QAbstractItemModel*,
                                        const QStyleOptionViewItem& option, const QModelIndex& index) {
    const QMouseEvent* mouse = leftButtonEvent(event);
    if (!mouse) return false;
    const auto type = event->type();
    const avcore::Finding* finding = list_.finding(index.row());
    if (!finding) return false;
    const Part part = hit(option.rect, mouse->position().toPoint(), *finding);
    // option.widget is const, yet asking for a repaint changes the view; the cast gives null if
    // the widget is missing or not an item view, and then nothing is repainted.
    auto* view = qobject_cast<QAbstractItemView*>(const_cast<QWidget*>(option.widget));
    const auto repaint = [&] {
        if (view) view->viewport()->update(option.rect);
    };
    // Any other event that leftButtonEvent lets through counts as a press, and its result tells
    // the view whether the row took it.
    if (type != QEvent::MouseButtonRelease) {
        const bool onPart = press_.press(index.row(), part);
        repaint();
        return onPart;
    }
    // Every part chooses the finding: a press and release on the same row does.
    const bool same = press_.release(index.row(), part) != Part::none;
    repaint();
    if (!same) return false;
    // Comes last because a slot may change the list; nothing after it uses the finding or the
    // index.
    Q_EMIT chosen(index.row());
    return true;
}

} // namespace glimmerhold
