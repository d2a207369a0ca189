/*
 * Builds small styled widgets from the application font and the theme colours, and lays them out
 * in a scrolling list of rows. The free functions create a widget under the parent they are given,
 * style it and return it, with text sizes taken from one scale. The elided label keeps its full
 * text and works out the shortened form on demand from its current width. The list stores its rows
 * in the layout of one group widget, which paints the shared rounded surface and the lines between
 * them from the row positions in that layout.
 */
#include "Glimmerhold/ScreenParts.hpp"

#include "Glimmerhold/Symbols.hpp"
#include "Glimmerhold/Theme.hpp"

#include <QApplication>
#include <QFontDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

namespace glimmerhold::Screen {

namespace {

// Point sizes of the desktop type scale over its body size of 13.
double scaleOf(TextStyle style) {
    // Each style is a ratio to the body size, so the scale follows the application font: with a 10
    // point body, title comes to 22 / 13 * 10, about 16.9 points.
    switch (style) {
    case TextStyle::title:
        return 22.0 / 13;
    case TextStyle::title2:
        return 17.0 / 13;
    case TextStyle::title3:
        return 15.0 / 13;
    case TextStyle::headline:
    case TextStyle::body:
        return 1.0;
    case TextStyle::callout:
        return 12.0 / 13;
    case TextStyle::subheadline:
        return 11.0 / 13;
    case TextStyle::caption:
    case TextStyle::caption2:
        return 10.0 / 13;
    }
    return 1.0;
}

// The rows' common surface: one rounded rectangle behind them and a thin line between two rows.
class RowGroup final : public QWidget {
public:
    explicit RowGroup(QWidget* parent)
        : QWidget(parent) {}

protected:
    // Children are painted over their parent, so a row that fills its own background hides this
    // surface and the line at its lower edge.
    void paintEvent(QPaintEvent*) override {
        auto* rows = layout();
        if (!rows || rows->count() == 0) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 10, 10);
        painter.fillPath(shape, Theme::surface());
        painter.setPen(QPen(Theme::surfaceRaised(), 1));
        // Starts at 1 because each line belongs to the row below it; a single row gets none.
        for (int index = 1; index < rows->count(); ++index) {
            const QWidget* row = rows->itemAt(index)->widget();
            if (!row) continue;
            // The half pixel puts the one-pixel pen on a whole pixel row: a row whose top is 40
            // gives y = 39.5, which covers 39 to 40.
            const double y = row->geometry().top() - 0.5;
            painter.drawLine(QPointF(16, y), QPointF(width() - 16, y));
        }
    }
};

} // namespace

QFont font(TextStyle style, bool monospaced) {
    QFont result = monospaced ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QApplication::font();
    // pointSizeF() is -1 for a font sized in pixels, hence the fallback of 10. The fixed font is
    // scaled from this size too, so both families match within a style.
    const double body = QApplication::font().pointSizeF() > 0 ? QApplication::font().pointSizeF() : 10.0;
    result.setPointSizeF(body * scaleOf(style));
    if (style == TextStyle::headline || style == TextStyle::title) result.setBold(true);
    return result;
}

// Both roles are set because widgets differ in which one they draw their text with.
void setTextColor(QWidget& widget, const QColor& color) {
    QPalette palette = widget.palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget.setPalette(palette);
}

QLabel* text(const QString& content, TextStyle style, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(content, parent);
    label->setFont(font(style));
    setTextColor(*label, color);
    return label;
}

QLabel* symbol(const QString& name, const QColor& color, int side, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(QStringLiteral("symbol:") + name);
    // Rendered at the label's device pixel ratio, so the image stays sharp on a high-density
    // screen while it takes side points in the layout.
    label->setPixmap(Symbols::pixmap(name, color, side, label->devicePixelRatioF()));
    label->setFixedSize(side, side);
    return label;
}

QLabel* navigationTitle(const QString& title, QWidget* parent) {
    auto* label = text(title, TextStyle::title, Theme::textPrimary(), parent);
    label->setObjectName(QStringLiteral("screenTitle"));
    label->setContentsMargins(20, 14, 20, 2);
    return label;
}

QWidget* divider(QWidget* parent) {
    auto* line = new QWidget(parent);
    line->setFixedHeight(1);
    // A plain QWidget paints no background unless asked to; the line is nothing but this fill in
    // the Window colour.
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, Theme::surfaceRaised());
    line->setPalette(palette);
    return line;
}

QPushButton* button(const QString& title, const QString& symbolName, bool destructive, QWidget* parent) {
    auto* result = new QPushButton(title, parent);
    const QColor tint = destructive ? Theme::danger() : Theme::textPrimary();
    result->setIcon(Symbols::icon(symbolName, tint));
    result->setIconSize(QSize(14, 14));
    // Inside a dialog, an auto-default button could be triggered by Enter.
    result->setAutoDefault(false);
    result->setCursor(Qt::PointingHandCursor);
    if (destructive) {
        QPalette palette = result->palette();
        palette.setColor(QPalette::ButtonText, Theme::danger());
        result->setPalette(palette);
    }
    return result;
}

MiddleElidedLabel::MiddleElidedLabel(QWidget* parent)
    : QWidget(parent)
    , color_(Theme::textSecondary()) {
    // Takes whatever width the layout offers; minimumSizeHint() lets it shrink far below its text.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void MiddleElidedLabel::setText(const QString& text) {
    if (text_ == text) return;
    text_ = text;
    setAccessibleName(text_);
    // sizeHint() depends on the text, so the layout has to ask again; a repaint alone would keep
    // the old size.
    updateGeometry();
    update();
}

void MiddleElidedLabel::setColor(const QColor& color) {
    color_ = color;
    update();
}

QString MiddleElidedLabel::shownText() const {
    QString flat = text_;
    // A file name may contain a line break, which would split the single line.
    flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return fontMetrics().elidedText(flat, Qt::ElideMiddle, width());
}

QSize MiddleElidedLabel::sizeHint() const {
    // The extra pixel keeps a label given exactly its hint from being elided through rounding.
    return {fontMetrics().horizontalAdvance(text_) + 1, fontMetrics().height()};
}

QSize MiddleElidedLabel::minimumSizeHint() const {
    return {fontMetrics().horizontalAdvance(QStringLiteral("…")) * 3, fontMetrics().height()};
}

void MiddleElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(color_);
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shownText());
}

// group_ starts without a parent; adding it to the page's layout reparents it, and setWidget()
// then makes the scroll area own the page and all in it. rows_ is built on group_, so group_ must
// stay declared first.
InsetList::InsetList(QWidget* parent)
    : QScrollArea(parent)
    , group_(new RowGroup(nullptr))
    , rows_(new QVBoxLayout(group_)) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The screen's background shows around the rows.
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    auto* page = new QWidget;
    page->setAutoFillBackground(false);
    auto* pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(16, 12, 16, 12);
    pageLayout->addWidget(group_);
    // Takes up the spare height, so a short list stays at the top instead of stretching its rows.
    pageLayout->addStretch(1);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(0);
    setWidget(page);
}

void InsetList::clear() {
    while (rows_->count() > 0) {
        QLayoutItem* item = rows_->takeAt(0);
        if (QWidget* row = item->widget()) {
            // takeAt() leaves the row a child of group_, so it would stay visible until its
            // deletion if it were not hidden. The layout item now belongs to this loop, which
            // deletes it.
            row->hide();
            row->deleteLater();
        }
        delete item;
    }
    group_->update();
}

void InsetList::addRow(QWidget* row) {
    row->setParent(group_);
    rows_->addWidget(row);
    // setParent() hides a widget, so the row has to be shown again.
    row->show();
    group_->update();
}

int InsetList::rowCount() const {
    return rows_->count();
}

QWidget* InsetList::row(int index) const {
    // itemAt() gives null for an index out of range, and so does this method.
    QLayoutItem* item = rows_->itemAt(index);
    return item ? item->widget() : nullptr;
}

} // namespace glimmerhold::Screen
