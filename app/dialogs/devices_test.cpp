// The device dialog driven as a user would, under Qt's offscreen platform.
#include "app/dialogs/devices.h"

#include <gtest/gtest.h>

int placeholderDevices = 0;
