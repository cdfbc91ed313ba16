// A statistics file that reaches back into the capture session: the layout check refuses it.
#include "core/capture/CaptureSession.h"
