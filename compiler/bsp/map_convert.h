// The convert mode: a compiled map written as an ASE model, as map source, or in another game's layout.
#pragma once

// "-convert [-format ase|map|<game>] <map>": loads the compiled map and writes "<map>.ase",
// "<map>_converted.map" or, for a game name, "<map>_c.bsp" in that game's layout.
int ConvertBSPMain(int argc, char **argv);
