// One line of text shortened in its middle to the width it is given ("/home/u/…/setup.exe"), so a long
// path keeps both its start and its file name.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

namespace glimmerhold {

class MiddleElidedLabel final : public QWidget {
    Q_OBJECT
public:
    explicit MiddleElidedLabel(QWidget* parent = nullptr);
    void setText(const QString& text);
    const QString& text() const { return text_; }
    // The text as drawn at the current width.
    QString shownText() const;
    void setColor(const QColor& color);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    QColor color_;
};

} // namespace glimmerhold
