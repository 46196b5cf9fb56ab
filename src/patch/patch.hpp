// The patch engine: install state and plan, the download engine, the journaled swap, recovery.
#pragma once

#include "patch/download.hpp"
#include "patch/plan.hpp"
#include "patch/progress.hpp"
#include "patch/recovery.hpp"
#include "patch/state.hpp"
#include "patch/swap.hpp"
#include "patch/sync.hpp"
#include "patch/verified.hpp"
