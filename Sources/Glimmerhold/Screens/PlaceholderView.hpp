// A section's screen while it has none of its own: the section's title on the window's background.
#pragma once

#include <QWidget>

class QLabel;

namespace glimmerhold {

class PlaceholderView final : public QWidget {
    Q_OBJECT
public:
    explicit PlaceholderView(const QString& title, QWidget* parent = nullptr);
    QLabel* titleLabel() const { return title_; }

private:
    QLabel* title_;
};

} // namespace glimmerhold
