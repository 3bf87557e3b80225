// Modes that work on existing compiled maps: raw lump dump, lump size table and scaling.
#pragma once

// "-analyze [-lumpswap] <map>": dumps the lump directory of any file and guesses each lump's
// contents; 0, -1 when the file cannot be loaded, 1 on a usage error.
int AnalyzeBSP(int argc, char **argv);
// The "-info" row: BSPInfo with an exit code (0 when files were handled, 1 when none was given).
int BSPInfoMode(int count, char **files);
// "-scale <factor> <map>": writes a copy with scaled geometry and entities as "<map>_s.bsp";
// 0, or 1 on a usage error.
int ScaleBSP(int argc, char **argv);
