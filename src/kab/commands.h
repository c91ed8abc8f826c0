// The command objects that the processor dispatches to.
//
// Each command lives in a module of its own: create (also sign), list,
// extract (also test), merge, scan and verify manifest.
#pragma once
#include "kab/command.h"
#include "kab/create.h"
#include "kab/extract.h"
#include "kab/merge.h"
#include "kab/scan.h"
#include "kab/sigverify.h"
#include "kab/type.h"
