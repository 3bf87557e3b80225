// Light stage entry points: the light run and the lightmap export and import modes.
#pragma once

// "-light" (and "-vlight", which arrives as "-fast"): lights the compiled map named by the last argument;
// returns 0.
int Light(int argc, char **argv);
// "-export": writes the compiled map's lump lightmaps as images beside it; returns 0.
int LightExportMode(int argc, char **argv);
// "-import": reads those images back into the lump and rewrites the compiled map; returns 0.
int LightImportMode(int argc, char **argv);
