/*
 * Puts one event filter on the whole application and takes it off again; a flag makes a repeated
 * Install() or Remove() do nothing, and destruction takes the filter off too.
 */
#include "web/ukeymouseproc.h"

#include "ui/tfrmsorvane.h"

#include <QApplication>

KeyMouseFilter::KeyMouseFilter(TfrmSorvane &form)
    : m_form(form)
{
}

KeyMouseFilter::~KeyMouseFilter()
{
    Remove();
}

void KeyMouseFilter::Install()
{
    if (!m_installed) {
        qApp->installEventFilter(this);
        m_installed = true;
    }
}

void KeyMouseFilter::Remove()
{
    if (m_installed) {
        qApp->removeEventFilter(this);
        m_installed = false;
    }
}

bool KeyMouseFilter::eventFilter(QObject *watched, QEvent *event)
{
    return QObject::eventFilter(watched, event);
}
