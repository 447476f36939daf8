#include "server/server_info.h"
