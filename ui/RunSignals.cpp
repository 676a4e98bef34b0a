/*
 * Gives the cancel handle declared extern its single definition.
 */
#include "RunSignals.h"

// Null until an event handle is stored here.
HANDLE g_hCancelEvent = nullptr;
