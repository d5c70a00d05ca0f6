#include "dialogs/eliding_label.h"

#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QToolTip>

namespace orvanta::dialogs {

QSize ElidingLabel::minimumSizeHint() const
{
    QSize s = QLabel::minimumSizeHint();
    // Room for a few characters around the ellipsis.
    s.setWidth(std::min(s.width(), fontMetrics().horizontalAdvance(QStringLiteral("MMMM\u2026MMMM"))));
    return s;
}

QString ElidingLabel::shownText() const
{
    return fontMetrics().elidedText(text(), Qt::ElideMiddle, contentsRect().width());
}

bool ElidingLabel::elided() const { return shownText() != text(); }

void ElidingLabel::paintEvent(QPaintEvent* event)
{
    if (!elided()) return QLabel::paintEvent(event);
    QPainter painter(this);
    style()->drawItemText(&painter, contentsRect(), static_cast<int>(alignment()), palette(), isEnabled(), shownText(),
                          foregroundRole());
}

bool ElidingLabel::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip && toolTip().isEmpty()) {
        auto* help = static_cast<QHelpEvent*>(event);
        if (elided()) QToolTip::showText(help->globalPos(), text(), this);
        else QToolTip::hideText();
        return true;
    }
    return QLabel::event(event);
}

}  // namespace orvanta::dialogs
