#pragma once

// The single-instance channel: its protocol, the receiving side, the
// sending side and the lock that orders starts.
#include "platform/instance/instanceclient.h"
#include "platform/instance/instancelock.h"
#include "platform/instance/instanceprotocol.h"
#include "platform/instance/instanceserver.h"
