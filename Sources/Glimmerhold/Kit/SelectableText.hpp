// A read-only text the user can select and copy, wrapped onto as many lines as it needs (anywhere in a
// word when one word is longer than the line, as a hash or a path is) and as tall as its text.
#pragma once

#include <QTextEdit>

namespace glimmerhold {

class SelectableText final : public QTextEdit {
    Q_OBJECT
public:
    SelectableText(const QString& text, const QFont& font, const QColor& color, Qt::Alignment alignment,
                   QWidget* parent = nullptr);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
};

} // namespace glimmerhold
