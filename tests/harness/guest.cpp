// placeholder until the harness lands
#include "harness/guest.h"
