#pragma once

// The single-instance channel: its protocol, the receiving side and the
// sending side.
#include "platform/instanceclient.h"
#include "platform/instanceprotocol.h"
#include "platform/instanceserver.h"
