#pragma once
// The command units of files, folders and mounts, the console and the shell, and HTTP,
// network state and sign-on, for the command table.
#include "uConsoleCmd.h"
#include "uDirectoryMgr.h"
#include "uFileMgr.h"
#include "uHttpPostMgr.h"
#include "uImageSaveCmd.h"
#include "uMountMgr.h"
#include "uSSOLogin.h"
#include "uShellMgr.h"
