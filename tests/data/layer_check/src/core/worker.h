#pragma once

#include "app/dispatcher.h"
#include "db/pool.h"
