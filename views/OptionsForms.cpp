// Placeholder until the panel and dialog wiring lands.
#include "views/OptionsForms.h"

namespace quillon {

void LoadOptions(TForm1&, TForm4&) {}
void SaveOptions(TForm1&, TForm4&) {}
void SetDefaultOptions(TForm1&, TForm4&) {}

}  // namespace quillon
