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

    void btnHomeClick();
    void btnAboutClick();
    void btnHelpClick();
    void btnContactUsClick();
    void acHomeExecute();
    void acAboutExecute();
    void acHelpExecute();
    void acContactUsExecute();

    // Qt reports entering and leaving a widget, which stands in for the
    // moves a captured mouse would report; `inside` says where it is now.
    void btnHomeMouseMove(bool inside);
    void btnAboutMouseMove(bool inside);
    void btnHelpMouseMove(bool inside);
    void btnContactUsMouseMove(bool inside);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void labelClick(QLabel *label, int page);
    void labelMouseMove(QLabel *label, bool inside);
    QLabel *labelOf(int page) const;
    static bool isCurrent(const QLabel *label);
    static void setLabelStyle(QLabel *label, bool underline);

    TfrmSorvane &m_form;
};
