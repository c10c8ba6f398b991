#include "ui/theme.h"

#include "ui/tfrmsorvane.h"

#include <QFile>
#include <QFontDatabase>
#include <QImage>
#include <QPixmap>

QByteArray Theme::LoadResourceStream(const QString &name, const QString &type)
{
    QFile resource(QStringLiteral(":/%1/%2").arg(type, name));
    if (!resource.open(QIODevice::ReadOnly))
        return {};
    return resource.readAll();
}

int Theme::LoadEmbeddedFont()
{
    // Registered with this process's font database only: other programs
    // never see the face, and it is gone when the program ends.
    return QFontDatabase::addApplicationFontFromData(LoadResourceStream("ROBOTO", "FNT"));
}

void Theme::ReleaseEmbeddedFont(int handle)
{
    if (handle >= 0)
        QFontDatabase::removeApplicationFont(handle);
}

void Theme::SetBackground(QWidget *widget, const QColor &colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, colour);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

void Theme::SetTextColour(QWidget *widget, const QColor &colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Text, colour);
    widget->setPalette(palette);
}

static void setFace(QWidget *widget)
{
    // Only the face changes; heights and styles stay as laid out.
    QFont font = widget->font();
    font.setFamilies({QString::fromLatin1(Theme::kFontFamily)});
    widget->setFont(font);
}

void Theme::ApplyTheme(TfrmSorvane &form)
{
    SetBackground(form.pnlTop, kDarkGrey);
    SetBackground(form.pnlLeftTop, kPaleGrey);
    SetBackground(form.pnlMainBottom, kPaleGrey);

    SetBackground(form.pnlErrorAds, kPaleGrey);
    SetTextColour(form.lblErrorAds, kDarkGrey);
    setFace(form.lblErrorAds);

    SetBackground(form.pnlErrorChat, kPaleGrey);
    SetTextColour(form.lblErrorChat, kDarkGrey);
    setFace(form.lblErrorChat);

    for (QLabel *label : {form.lblStatus, form.lblPlaying}) {
        SetTextColour(label, kPaleGrey);
        setFace(label);
    }
    for (QLabel *label : {form.btnHome, form.btnAbout, form.btnHelp, form.btnContactUs}) {
        SetTextColour(label, kDarkGrey);
        setFace(label);
    }
    for (QFrame *button : {form.btnPlay, form.btnStop, form.btnMute})
        SetBackground(button, kPaleGrey);

    LoadLogo(form);
}

void Theme::LoadLogo(TfrmSorvane &form)
{
    const QImage logo = QImage::fromData(LoadResourceStream("LOGO", "PNG"), "PNG");
    form.imgLeft->setPixmap(QPixmap::fromImage(logo));
}
