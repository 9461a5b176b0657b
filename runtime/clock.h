// Wall clock in seconds with microsecond resolution.
#pragma once

double rtClockSeconds();
