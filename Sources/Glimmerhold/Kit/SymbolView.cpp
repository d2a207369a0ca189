/*
 * Keeps a symbol name, colour and opacity and draws them through Symbols::paint on each repaint;
 * the setters only store values and ask for an update.
 */
#include "Glimmerhold/Kit/SymbolView.hpp"

#include "Glimmerhold/Kit/Symbols.hpp"

#include <QPainter>

namespace glimmerhold {

SymbolView::SymbolView(QString symbol, QColor colour, int side, QWidget* parent)
    : QWidget(parent)
    , symbol_(std::move(symbol))
    , colour_(std::move(colour))
    , side_(side) {
    setFixedSize(side, side);
    // Mouse events go to the widget beneath, so a symbol laid over a button does not swallow
    // clicks.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SymbolView::setSymbol(const QString& symbol, const QColor& colour) {
    if (symbol == symbol_ && colour == colour_) return;
    symbol_ = symbol;
    colour_ = colour;
    update();
}

void SymbolView::setOpacity(double opacity) {
    opacity_ = opacity;
    update();
}

void SymbolView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setOpacity(opacity_);
    Symbols::paint(painter, symbol_, QRectF(rect()), colour_);
}

} // namespace glimmerhold
