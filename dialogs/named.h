#pragma once
// A widget made and named in one expression. The name is the control's name in the form, by which
// the tests find it (findChild).
#include <QString>

namespace orvanta::dialogs {

template <typename W>
W* Named(W* widget, const char* name)
{
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

}  // namespace orvanta::dialogs
