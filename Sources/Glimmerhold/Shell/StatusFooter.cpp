/*
 * Shows the model's status message in a limited number of lines beside a coloured dot. Model
 * signals run refresh, which updates the label's text and the stored dot colour, and the paint
 * events draw from those. ElidedLabel measures and paints through the same line breaking, so the
 * height it asks for matches the lines it draws.
 */
#include "Glimmerhold/Shell/StatusFooter.hpp"

#include "Glimmerhold/Kit/TextStyles.hpp"
#include "Glimmerhold/Kit/Theme.hpp"
#include "Glimmerhold/Model/Formatters.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QTextLayout>

namespace glimmerhold {

ElidedLabel::ElidedLabel(int maxLines, QWidget* parent)
    : PaintedText(QString(), Theme::textSecondary(), parent)
    , maxLines_(maxLines) {
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QStringList ElidedLabel::linesFor(int width) const {
    QStringList lines;
    if (text().isEmpty() || width <= 0) return lines;
    QString flat = text();
    // A newline becomes a space, so the message wraps by width rather than at its own breaks.
    flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
    QTextLayout layout(flat, font());
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        if (lines.size() + 1 == maxLines_) {
            // The last allowed line takes all the remaining text, not just what would wrap here,
            // so that eliding can mark the loss. With maxLines_ at 2 this happens once one line is
            // stored; a rest that fits stays unchanged.
            const QString rest = flat.mid(line.textStart());
            lines << fontMetrics().elidedText(rest, Qt::ElideRight, width);
            break;
        }
        lines << flat.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines;
}

QStringList ElidedLabel::shownLines() const {
    return linesFor(width());
}

int ElidedLabel::heightForWidth(int width) const {
    // Counts at least one line, so an empty message keeps its row and the footer does not
    // collapse.
    const auto count = std::max<qsizetype>(1, linesFor(width).size());
    return static_cast<int>(count) * fontMetrics().lineSpacing();
}

QSize ElidedLabel::sizeHint() const {
    return {160, heightForWidth(160)};
}
QSize ElidedLabel::minimumSizeHint() const {
    return {40, fontMetrics().lineSpacing()};
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(color());
    int y = 0;
    for (const QString& line : shownLines()) {
        painter.drawText(QRect(0, y, width(), fontMetrics().lineSpacing()), Qt::AlignLeft | Qt::AlignVCenter,
                         line);
        y += fontMetrics().lineSpacing();
    }
}

StatusFooter::StatusFooter(AppModel& model, QWidget* parent)
    : QWidget(parent)
    , model_(model)
    , label_(new ElidedLabel(2, this)) {
    auto* layout = new QHBoxLayout(this);
    // The left margin is 10 of padding, 8 for the dot and 8 of gap, so the text starts at 26. It
    // must agree with paintEvent, where the dot covers 10 to 18.
    layout->setContentsMargins(10 + 8 + 8, 10, 10, 10);
    layout->addWidget(label_);
    label_->setFont(TextStyle::caption());
    for (auto signal :
         {&AppModel::statusMessageChanged, &AppModel::scanPhaseChanged, &AppModel::lastReportChanged})
        connect(&model_, signal, this, &StatusFooter::refresh);
    refresh();
}

QColor StatusFooter::dotColor(const AppModel& model) {
    // Checked first, so an earlier report's outcome does not show during a new scan.
    if (model.scanPhase() == AppModel::ScanPhase::scanning) return Theme::accent();
    const auto* report = model.lastReport();
    if (!report || report->threatCount() == 0) return Theme::safe();
    return Theme::danger();
}

void StatusFooter::refresh() {
    label_->setText(Format::visibleLine(model_.statusMessage()));
    dot_ = dotColor(model_);
    // The dot is painted by this widget, not the label, so it needs its own repaint.
    update();
}

void StatusFooter::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(dot_);
    const double centreY = height() / 2.0;
    painter.drawEllipse(QPointF(10 + 4, centreY), 4, 4);
}

} // namespace glimmerhold
