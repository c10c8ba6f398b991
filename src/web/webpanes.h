#pragma once

#include <QObject>

class TfrmSorvane;

// The chat and ads panes: gating, loading, navigation policy, link capture
// and the chat menu.
class WebPanes : public QObject
{
    Q_OBJECT
public:
    explicit WebPanes(TfrmSorvane &form);
    ~WebPanes() override;

    // Decides which panes may run and starts them (first show of the window).
    void GatePanes();

private:
    TfrmSorvane &m_form;
};
