#pragma once
// The zip, export and dialog commands and the registry, camera, snapshot and usage-monitor
// commands, for the command table.
#include "uCameraCallback.h"
#include "uDialog.h"
#include "uMonitorPlat.h"
#include "uRegistryMgr.h"
#include "uSnapShot.h"
