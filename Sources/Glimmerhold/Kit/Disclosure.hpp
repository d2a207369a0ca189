// A titled group that opens and closes: the title with its arrow over a body that shows only while the
// group is open. It starts closed.
#pragma once

#include <QWidget>

class QToolButton;
class QVBoxLayout;

namespace glimmerhold {

class Disclosure final : public QWidget {
    Q_OBJECT
public:
    Disclosure(const QString& title, QWidget* parent = nullptr);

    QToolButton* toggle() const { return toggle_; }
    QWidget* body() const { return body_; }
    QVBoxLayout* content() const { return content_; }
    bool isExpanded() const;
    void setExpanded(bool expanded);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QToolButton* toggle_;
    QWidget* body_;
    QVBoxLayout* content_;
};

} // namespace glimmerhold
