/*
 * Builds an exclusive set of ticked minute choices, reports a click through chosen(), and lets
 * showTimer() set the tick and the title from outside.
 */
#include "ui/sleeptimermenu.h"

#include <QActionGroup>

namespace {

const QString kTitle = QStringLiteral("Sleep Timer");

} // namespace

SleepTimerMenu::SleepTimerMenu(QWidget *parent)
    : QMenu(kTitle, parent)
    , m_choices(new QActionGroup(this))
{
    setObjectName(QStringLiteral("PMTitleSleep"));
    m_choices->setExclusive(true);
    for (const int minutes : kChoices) {
        QAction *item = addAction(minutes == 0 ? QStringLiteral("Off")
                                               : QStringLiteral("%1 Minutes").arg(minutes));
        item->setObjectName(
            QStringLiteral("PMTitleSleep%1")
                .arg(minutes == 0 ? QStringLiteral("Off") : QString::number(minutes)));
        item->setCheckable(true);
        item->setChecked(minutes == 0);
        item->setData(minutes);
        m_choices->addAction(item);
        // triggered follows a user's choice but not setChecked(), so showTimer() can move the tick
        // without emitting chosen() again.
        connect(item, &QAction::triggered, this, [this, minutes] { emit chosen(minutes); });
    }
}

void SleepTimerMenu::showTimer(int minutes, const QString &remaining)
{
    setTitle(remaining.isEmpty() ? kTitle : QStringLiteral("%1 (%2)").arg(kTitle, remaining));
    // Actions keep the order of kChoices, whose first entry is 0: for 45 minutes no item matches
    // below and Off stays selected.
    const QList<QAction *> items = m_choices->actions();
    // A time this menu does not offer shows as Off.
    QAction *shown = items.constFirst();
    for (QAction *item : items) {
        if (item->data().toInt() == minutes)
            shown = item;
    }
    shown->setChecked(true);
}
