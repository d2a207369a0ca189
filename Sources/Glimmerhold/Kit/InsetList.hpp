// A scrolling list in the inset style: its rows stand on one rounded surface, separated by thin lines,
// with the screen's background around it. Rows are ordinary widgets the screen builds.
#pragma once

#include <QScrollArea>

class QVBoxLayout;

namespace glimmerhold {

class InsetList final : public QScrollArea {
    Q_OBJECT
public:
    explicit InsetList(QWidget* parent = nullptr);
    // Takes the rows out at once; they are deleted once control is back in the event loop (a row's own
    // button may be the caller).
    void clear();
    void addRow(QWidget* row);
    int rowCount() const;
    QWidget* row(int index) const;

private:
    QWidget* group_;
    QVBoxLayout* rows_;
};

} // namespace glimmerhold
