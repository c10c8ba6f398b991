#include "ui/pages.h"

#include "ui/tfrmsorvane.h"

Pages::Pages(TfrmSorvane &form)
    : QObject(&form)
    , m_form(form)
{
}

Pages::~Pages() = default;

void Pages::ShowPage(int page)
{
    Q_UNUSED(page);
}
