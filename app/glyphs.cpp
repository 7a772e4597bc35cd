/*
 * Draws the icons of the tool bar and speed bar in code, with QPainter, instead of loading image
 * files. DrawGlyph makes a transparent square pixmap of the requested size. It scales the painter
 * so that the 16-unit drawing space fills the pixmap, and hands it to Draw. Draw sets a thin black
 * pen and then picks the shapes for one glyph in a switch. Several glyphs reuse small helpers for
 * a page, a magnifier, a folder and a person. The helpers change the painter's brush, and
 * DrawMagnifier also changes its pen, so later drawing in the same glyph inherits those settings.
 */
#include "app/glyphs.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

// Every glyph is drawn on a 16-unit square and scaled to the size asked for.
void DrawPage(QPainter& P) {
    // The page's top right corner is cut from (10,1) to (13,4). The two lines drawn after the fill
    // mark the fold of that corner.
    QPainterPath page;
    page.moveTo(3, 1);
    page.lineTo(10, 1);
    page.lineTo(13, 4);
    page.lineTo(13, 15);
    page.lineTo(3, 15);
    page.closeSubpath();
    P.setBrush(Qt::white);
    P.drawPath(page);
    P.drawLine(QPointF(10, 1), QPointF(10, 4));
    P.drawLine(QPointF(10, 4), QPointF(13, 4));
}

// The lens uses whatever pen is current. The handle starts at 0.7 of the radius along the
// diagonal, about the rim since 0.7·√2 ≈ 0.99, and ends at 1.8 radii. For Find, centre (6,6) and
// radius 4.5 put the handle from (9.15,9.15) to (14.1,14.1), inside the 16-unit square. The brown
// handle pen stays set after return.
void DrawMagnifier(QPainter& P, QPointF Centre, qreal Radius) {
    P.setBrush(QColor(200, 230, 255));
    P.drawEllipse(Centre, Radius, Radius);
    QPen handle(QColor(90, 60, 20), 2.0);
    P.setPen(handle);
    P.drawLine(Centre + QPointF(Radius * 0.7, Radius * 0.7),
               Centre + QPointF(Radius * 1.8, Radius * 1.8));
}

// Offset shifts the whole outline. The tab runs from x 1 to 5 at y 4, and the body spans x 1 to 13
// and y 5 to 12. Categories uses offsets (2,-2), (1,1) and (0,4), and draws the back folder first
// so that each front folder covers the one behind it.
void DrawFolder(QPainter& P, QPointF Offset, const QColor& Colour) {
    P.setBrush(Colour);
    QPainterPath folder;
    folder.moveTo(Offset + QPointF(1, 4));
    folder.lineTo(Offset + QPointF(5, 4));
    folder.lineTo(Offset + QPointF(6, 5));
    folder.lineTo(Offset + QPointF(13, 5));
    folder.lineTo(Offset + QPointF(13, 12));
    folder.lineTo(Offset + QPointF(1, 12));
    folder.closeSubpath();
    P.drawPath(folder);
}

// The head has radius 2.2 at (3,3). The body is a 5×7 rounded box from y 6 to 13, both measured
// from Offset. At (8.5,2) the second person reaches x 14 and y 15.
void DrawPerson(QPainter& P, QPointF Offset, const QColor& Colour) {
    P.setBrush(Colour);
    P.drawEllipse(Offset + QPointF(3, 3), 2.2, 2.2);
    P.drawRoundedRect(QRectF(Offset + QPointF(0.5, 6), QSizeF(5, 7)), 2, 2);
}

// Each case starts from the black 0.8 pen set here, unless a helper it calls changes the pen.
void Draw(QPainter& P, TGlyph Glyph) {
    P.setPen(QPen(Qt::black, 0.8));
    switch (Glyph) {
    case TGlyph::New:
        DrawPage(P);
        P.setPen(QPen(QColor(230, 170, 0), 1.2));
        P.drawLine(QPointF(5, 8), QPointF(11, 8));
        P.drawLine(QPointF(8, 5), QPointF(8, 11));
        break;
    case TGlyph::Open:
        DrawFolder(P, QPointF(0, 0), QColor(240, 200, 80));
        P.setBrush(QColor(250, 225, 130));
        // The lighter flap is skewed right over the lower part of the folder, which makes the
        // folder read as open.
        P.drawPolygon(QPolygonF({QPointF(3, 7), QPointF(15, 7), QPointF(13, 12), QPointF(1, 12)}));
        break;
    case TGlyph::Delete:
        P.setPen(QPen(QColor(200, 0, 0), 2.5, Qt::SolidLine, Qt::RoundCap));
        P.drawLine(QPointF(3, 3), QPointF(13, 13));
        P.drawLine(QPointF(13, 3), QPointF(3, 13));
        break;
    case TGlyph::Print:
        P.setBrush(Qt::white);
        P.drawRect(QRectF(4, 1, 8, 5));
        P.setBrush(QColor(170, 170, 170));
        P.drawRect(QRectF(1, 6, 14, 6));
        P.setBrush(Qt::white);
        P.drawRect(QRectF(4, 10, 8, 5));
        break;
    case TGlyph::Preview:
        DrawPage(P);
        DrawMagnifier(P, QPointF(7, 8), 3);
        break;
    case TGlyph::Find:
        DrawMagnifier(P, QPointF(6, 6), 4.5);
        break;
    case TGlyph::Sort:
        P.setPen(QPen(QColor(0, 0, 140), 1.5));
        // Line k lies at y = 3 + 3.5k and ends at x = 10 − 2k. This gives rows at y 3, 6.5, 10 and
        // 13.5 with ends at 10, 8, 6 and 4.
        for (int line = 0; line < 4; ++line)
            P.drawLine(QPointF(1, 3 + line * 3.5), QPointF(10 - line * 2, 3 + line * 3.5));
        P.setPen(QPen(Qt::black, 1.2));
        P.drawLine(QPointF(13, 2), QPointF(13, 14));
        P.drawLine(QPointF(13, 14), QPointF(11, 11));
        P.drawLine(QPointF(13, 14), QPointF(15, 11));
        break;
    case TGlyph::Filter:
        P.setBrush(QColor(60, 120, 200));
        P.drawPolygon(QPolygonF({QPointF(1, 2), QPointF(15, 2), QPointF(9.5, 8), QPointF(9.5, 14),
                                 QPointF(6.5, 12), QPointF(6.5, 8)}));
        break;
    // The braces give the local font a scope inside the switch. The 12-pixel size is in painter
    // units, so the scale also applies to the text: at 32 pixels it is drawn 24 pixels high.
    case TGlyph::Help: {
        P.setBrush(QColor(40, 100, 200));
        P.drawEllipse(QPointF(8, 8), 7, 7);
        P.setPen(Qt::white);
        QFont font = P.font();
        font.setPixelSize(12);
        font.setBold(true);
        P.setFont(font);
        P.drawText(QRectF(0, 0, 16, 16), Qt::AlignCenter, QStringLiteral("?"));
        break;
    }
    case TGlyph::Catalogue:
        P.setBrush(QColor(200, 200, 215));
        P.drawEllipse(QPointF(8, 8), 7, 7);
        P.setBrush(QColor(120, 160, 230));
        // Qt gives pie angles in sixteenths of a degree. This wedge starts at 30° from three
        // o'clock and spans 60° counter-clockwise.
        P.drawPie(QRectF(1, 1, 14, 14), 30 * 16, 60 * 16);
        P.setBrush(Qt::white);
        P.drawEllipse(QPointF(8, 8), 2, 2);
        break;
    case TGlyph::Categories:
        DrawFolder(P, QPointF(2, -2), QColor(200, 160, 60));
        DrawFolder(P, QPointF(1, 1), QColor(230, 190, 80));
        DrawFolder(P, QPointF(0, 4), QColor(250, 220, 110));
        break;
    case TGlyph::Developers:
        DrawPerson(P, QPointF(2, 1), QColor(80, 140, 220));
        DrawPerson(P, QPointF(8.5, 2), QColor(220, 120, 60));
        break;
    }
}

} // namespace

// Dividing by 16.0 keeps the scale fractional: Size 16 gives 1.0, Size 32 gives 2.0, and Size 24
// gives 1.5. The transparent fill leaves uncovered areas showing whatever is behind the icon. The
// painter is ended before the pixmap is wrapped in the icon.
QIcon DrawGlyph(TGlyph Glyph, int Size) {
    QPixmap pixmap(Size, Size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(Size / 16.0, Size / 16.0);
    Draw(painter, Glyph);
    painter.end();
    return QIcon(pixmap);
}
