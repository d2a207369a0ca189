// One symbol drawn at a fixed side in one colour, as a small widget that tests can ask what it shows.
#pragma once

#include <QColor>
#include <QWidget>

namespace glimmerhold {

class SymbolView final : public QWidget {
    Q_OBJECT
public:
    SymbolView(QString symbol, QColor colour, int side, QWidget* parent = nullptr);

    const QString& symbol() const { return symbol_; }
    const QColor& colour() const { return colour_; }
    void setSymbol(const QString& symbol, const QColor& colour);
    // Drawing opacity, for a pulsing symbol.
    void setOpacity(double opacity);
    double opacity() const { return opacity_; }

    QSize sizeHint() const override { return {side_, side_}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString symbol_;
    QColor colour_;
    int side_;
    double opacity_ = 1.0;
};

} // namespace glimmerhold
