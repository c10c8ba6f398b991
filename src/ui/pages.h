#pragma once

#include <QObject>

class QLabel;
class TfrmSorvane;

// The four information pages of the main pane and the labels that lead to
// them (click, hover underline, Alt shortcuts).
class Pages : public QObject
{
    Q_OBJECT
public:
    enum Page { Home = 0, About = 1, Help = 2, ContactUs = 3 };

    explicit Pages(TfrmSorvane &form);
    ~Pages() override;

    void ShowPage(int page);

private:
    TfrmSorvane &m_form;
};
