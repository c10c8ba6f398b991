#pragma once

// The single-instance channel: its protocol, the receiving side, the
// sending side and the lock that orders starts.
#include "platform/instanceclient.h"
#include "platform/instancelock.h"
#include "platform/instanceprotocol.h"
#include "platform/instanceserver.h"
