#include "appledevice/DeviceIdentity.h"
