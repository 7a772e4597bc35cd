// TAboutDialog: the about box. Caption "A propos de", a dialog frame with only the
// system menu, centred on the screen, client area 232 x 251 pixels, MS Sans Serif
// 8 point. From top to bottom: the application's title (MS Sans Serif 16 bold,
// centred over the full width, taken when the box is made), "Version 1.0.1.0", the
// program's picture (46 x 48), two rights labels, the translator's web address
// (blue, underlined, hand cursor; a click opens it in the desktop's browser) and
// "Ok", the default button, which closes the box.
#pragma once

#include <QDialog>
#include <QUrl>

#include <functional>

class QLabel;
class QPushButton;

class TAboutDialog : public QDialog {
    Q_OBJECT

public:
    explicit TAboutDialog(QWidget* Parent = nullptr);

    // The translator's web page.
    static const QUrl TranslatorUrl;
    // Opens an address; QDesktopServices::openUrl unless replaced (its answer is
    // ignored, as the shell's was).
    std::function<void(const QUrl&)> OpenUrl;

    QLabel* ProductName;
    QLabel* Version;
    QLabel* ProgramIcon;
    QLabel* Copyright;
    QLabel* Comments;
    QLabel* WebLink;
    QPushButton* OKButton;

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;
};
