// A one-line label that shortens its text in the middle ("/home/u/…/Downloads") to the width it is given,
// keeping the whole text as its tooltip.
#pragma once

#include <QLabel>

namespace glimmerhold {

class ElidingLabel final : public QLabel {
    Q_OBJECT
public:
    explicit ElidingLabel(const QString& text, QWidget* parent = nullptr);

    const QString& fullText() const { return full_; }
    void setFullText(const QString& text);
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();

    QString full_;
};

} // namespace glimmerhold
