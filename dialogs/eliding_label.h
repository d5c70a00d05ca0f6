#pragma once
// A label for a name of any length (a table's file name, an item's name): it asks for little room,
// so a long name never widens its window past the screen; a name that does not fit shows its
// middle elided, and whole in a tooltip.
#include <QLabel>

namespace orvanta::dialogs {

class ElidingLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;
    QSize minimumSizeHint() const override;
    // Whether the text is shown cut.
    bool elided() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    QString shownText() const;
};

}  // namespace orvanta::dialogs
