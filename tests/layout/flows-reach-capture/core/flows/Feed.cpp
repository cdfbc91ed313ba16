// A flow file that reaches up into the capture worker.
#include "core/capture/WSThread.h"
