#pragma once

#include <QObject>

class TfrmSorvane;

// The application-wide key and mouse filter that keeps the web engine's own
// shortcuts and context menus away and routes menu gestures to the chat menu.
class KeyMouseFilter : public QObject
{
    Q_OBJECT
public:
    explicit KeyMouseFilter(TfrmSorvane &form);
    ~KeyMouseFilter() override;

    void Install();
    void Remove();
    bool isInstalled() const { return m_installed; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    TfrmSorvane &m_form;
    bool m_installed = false;
};
