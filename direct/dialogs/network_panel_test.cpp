#include "direct/dialogs/network_panel.h"
