/*
 * Makes a text editor behave like a wrapped label whose text can be selected. The constructor
 * removes the frame, scroll bars, margin and background, and the size hints report the height the
 * text needs at a given width. Each resize asks the layout to query that height again.
 */
#include "Glimmerhold/Kit/SelectableText.hpp"

#include <QAbstractTextDocumentLayout>
#include <QFontMetrics>
#include <QTextBlock>
#include <algorithm>
#include <cmath>
#include <memory>

namespace glimmerhold {

SelectableText::SelectableText(const QString& text, const QFont& font, const QColor& color,
                               Qt::Alignment alignment, QWidget* parent)
    : QTextEdit(parent) {
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setFont(font);
    document()->setDocumentMargin(0);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Text, color);
    palette.setColor(QPalette::Base, Qt::transparent);
    setPalette(palette);
    setPlainText(text);
    // Changing a copy of the current option keeps its other settings, and as the document's
    // default it applies to every paragraph.
    QTextOption option = document()->defaultTextOption();
    option.setAlignment(alignment);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    document()->setDefaultTextOption(option);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAccessibleName(text);
}

int SelectableText::heightForWidth(int width) const {
    // Measures on a clone, because setting a width on the live document would lay out the
    // displayed text again.
    std::unique_ptr<QTextDocument> measure(document()->clone());
    // At least 1, since a negative text width would turn wrapping off.
    measure->setTextWidth(std::max(1, width - 2 * frameWidth()));
    // Rounds up so that the last line is not cut: with no frame, 47.3 becomes 48 + 2 = 50.
    return static_cast<int>(std::ceil(measure->size().height())) + 2 * frameWidth() + 2;
}

QSize SelectableText::sizeHint() const {
    const QFontMetrics metrics(font());
    const int width = metrics.horizontalAdvance(toPlainText()) + 4;
    return {width, heightForWidth(this->width() > 0 ? this->width() : width)};
}

QSize SelectableText::minimumSizeHint() const {
    const int width = QFontMetrics(font()).averageCharWidth() * 8;
    return {width, heightForWidth(this->width() > 0 ? this->width() : width)};
}

void SelectableText::resizeEvent(QResizeEvent* event) {
    QTextEdit::resizeEvent(event);
    // A new width can change the number of lines, so the layout has to ask for the height again.
    updateGeometry();
}

} // namespace glimmerhold
