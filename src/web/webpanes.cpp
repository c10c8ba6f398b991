/*
 * Ties the object's lifetime to the form, its QObject parent.
 */
#include "web/webpanes.h"

#include "ui/tfrmsorvane.h"

WebPanes::WebPanes(TfrmSorvane &form)
    : QObject(&form)
    , m_form(form)
{
}

WebPanes::~WebPanes() = default;

void WebPanes::GatePanes() {}
