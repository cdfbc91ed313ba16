#pragma once
// How screen readers see the windows built on a plain QWidget (the ASCII View, the Debug View):
// Qt shows such a widget as a nameless filler, not as a window with its title.

namespace quillon {

// From now on every top-level window whose class derives from QWidget directly is shown to
// screen readers as a window named by its title. Once per application is enough; more is
// harmless. Call it before such a window is created.
void ExposeAsWindow();

}  // namespace quillon
