// Holding up the run.
#pragma once

void pauseseconds(int seconds);
