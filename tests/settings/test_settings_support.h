#pragma once

// The settings tests work in scratch directories and read and write whole files.
#include "temp_dir.h"
