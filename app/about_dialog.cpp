/*
 * Builds a fixed-size about box whose widgets sit at absolute pixel positions across the 232-pixel
 * client width, with the disc picture painted at run time rather than loaded. Every text row comes
 * from one helper that spans the full width and centres its text, so each row supplies only its
 * top and height. A click on the address label is caught by the dialog's own event filter and
 * handed to the replaceable OpenUrl callback, while Ok accepts the dialog.
 */
#include "app/about_dialog.h"

#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadialGradient>
#include <QScreen>

namespace {

constexpr int ClientWidth = 232;
constexpr int ClientHeight = 251;

// The program's picture: a game disc, 46 x 48.
QPixmap ProgramPicture() {
    // Transparent fill first, so only the painted disc shows and the corners stay clear.
    QPixmap picture(46, 48);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre(23, 24);
    // The focal point (15, 14) sits up and left of the centre, so the lightest stop lands
    // off-centre as a highlight.
    QRadialGradient shine(centre, 22, QPointF(15, 14));
    shine.setColorAt(0, QColor(235, 240, 255));
    shine.setColorAt(0.5, QColor(150, 170, 220));
    shine.setColorAt(1, QColor(60, 70, 140));
    painter.setPen(QPen(QColor(40, 40, 80), 1));
    painter.setBrush(shine);
    // Radius 21.5 around (23, 24) keeps the 1-pixel outline inside the 46-pixel width: its left
    // edge is at 23 - 21.5 - 0.5 = 1.
    painter.drawEllipse(centre, 21.5, 21.5);
    painter.setBrush(QColor(210, 210, 220));
    // The hub and then the hole are painted over the disc, so their order matters.
    painter.drawEllipse(centre, 7, 7);
    painter.setBrush(Qt::white);
    painter.drawEllipse(centre, 3, 3);
    return picture;
}

QLabel* CentredLabel(QWidget* Parent, const QString& Text, int Top, int Height) {
    auto* label = new QLabel(Text, Parent);
    label->setAlignment(Qt::AlignCenter);
    // Each label spans x 0 to ClientWidth, so centred alignment centres the text in the dialog.
    label->setGeometry(0, Top, ClientWidth, Height);
    return label;
}

} // namespace

const QUrl TAboutDialog::TranslatorUrl(QStringLiteral("https://tovik.example.org/"));

TAboutDialog::TAboutDialog(QWidget* Parent)
    : QDialog(Parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      OpenUrl([](const QUrl& Url) { QDesktopServices::openUrl(Url); }) {
    setWindowTitle(QStringLiteral("A propos de"));
    setFont(QFont(QStringLiteral("MS Sans Serif"), 8));
    setFixedSize(ClientWidth, ClientHeight);

    QString title = QApplication::applicationDisplayName();
    // Falls back to the application name when no display name is set.
    if (title.isEmpty()) title = QApplication::applicationName();
    ProductName = CentredLabel(this, title, 10, 32);
    QFont titleFont(QStringLiteral("MS Sans Serif"), 16);
    titleFont.setBold(true);
    ProductName->setFont(titleFont);

    Version = CentredLabel(this, QStringLiteral("Version 1.0.1.0"), 46, 16);
    ProgramIcon = new QLabel(this);
    ProgramIcon->setPixmap(ProgramPicture());
    // (232 - 46) / 2 = 93 centres the 46-pixel picture horizontally.
    ProgramIcon->setGeometry((ClientWidth - 46) / 2, 68, 46, 48);
    Copyright = CentredLabel(this, QStringLiteral("Tous droits réservés."), 126, 16);
    Comments = CentredLabel(this, QStringLiteral("Traduction française par Tovik"), 144, 16);

    WebLink = CentredLabel(this, TranslatorUrl.toString(), 168, 16);
    QFont linkFont = WebLink->font();
    linkFont.setUnderline(true);
    WebLink->setFont(linkFont);
    QPalette linkPalette = WebLink->palette();
    linkPalette.setColor(QPalette::WindowText, Qt::blue);
    WebLink->setPalette(linkPalette);
    WebLink->setCursor(Qt::PointingHandCursor);
    // Without this filter, clicks on the label would never reach eventFilter.
    WebLink->installEventFilter(this);

    OKButton = new QPushButton(QStringLiteral("Ok"), this);
    // (232 - 75) / 2 = 78 centres the 75-pixel button.
    OKButton->setGeometry((ClientWidth - 75) / 2, 208, 75, 25);
    OKButton->setDefault(true);
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);

    // When there is no primary screen, the dialog keeps its default position.
    if (const QScreen* screen = QApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

bool TAboutDialog::eventFilter(QObject* Watched, QEvent* Event) {
    // Only a left-button release on the address label opens it, so pressing and dragging off the
    // label still counts if the release arrives there.
    if (Watched == WebLink && Event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(Event)->button() == Qt::LeftButton) {
        OpenUrl(TranslatorUrl);
        // Returning true consumes the release, so the label does nothing further with it.
        return true;
    }
    // Every other event and watched object goes through QDialog's normal handling.
    return QDialog::eventFilter(Watched, Event);
}
