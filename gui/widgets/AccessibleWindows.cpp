/*
 * Makes screen readers see each top-level window whose class derives directly from QWidget as a
 * window named by its title, through an accessibility factory installed once.
 */
#include "gui/widgets/AccessibleWindows.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QWidget>

namespace quillon {
namespace {

QAccessibleInterface* WindowOfOurs(const QString& /*className*/, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (widget == nullptr || !widget->isWindow() ||
        object->metaObject()->superClass() != &QWidget::staticMetaObject)
        return nullptr;
    // A window's name is its title.
    return new QAccessibleWidget(widget, QAccessible::Window);
}

}  // namespace

void ExposeAsWindow() {
    // The static is initialised on the first call only, so later calls install nothing more.
    static const bool installed = [] {
        QAccessible::installFactory(WindowOfOurs);
        return true;
    }();
    (void)installed;
}

}  // namespace quillon
