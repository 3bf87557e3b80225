// Navigation data optimisation: the tables shrunk to what routing and ladders still read.
#pragma once

// Keeps only ladder faces with their edges and vertices; prints "AAS data optimized.".
void AAS_OptimizeNavData();
