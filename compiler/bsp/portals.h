// Tree portals and the entity flood; clusters, areas, the portal file (".prt") and the leak file (".lin").
#pragma once
#include <libxml/tree.h>

#include "compiler/bsp/bsp.h"

struct winding_t;

constexpr float HEADNODE_PORTAL_GROWTH = 8;    // the outside box is the tree bounds grown by this
constexpr float PORTAL_CLIP_EPSILON = 0.1f;    // cutting a node's portal and the six outside portals
constexpr float PORTAL_SPLIT_EPSILON = 0.001f; // node base windings and splitting portals

// A convex polygon joining two nodes; it sits in the portal lists of both.
struct tree_portal_t
{
    map_plane_t plane;
    tree_node_t *onnode;    // node whose plane made it; null for the six outside portals
    tree_node_t *nodes[2];  // front (the side the normal faces), back
    tree_portal_t *next[2]; // next in the front node's list, next in the back node's list
    tree_portal_t *prev[2]; // the one before in those lists (null at the head): unlinking takes no walk
    winding_t *winding;
    int compileFlags; // of the node that made it (hint, antiportal)
};

// Counters of the last passes.
extern int c_tinyportals, c_badportals;
extern int c_floodedleafs;
extern int c_outside, c_inside, c_solid; // FillOutside: filled, inside, solid leaves
extern int numClusters, numVisPortals, numSolidFaces;
extern int numAreas;
extern int skyboxArea; // -1 until a sky-box leaf starts an area

// Portals.
tree_portal_t *NewPortal();
// Frees the winding and the record.
void ReleasePortal(tree_portal_t *portal);
// Links the portal at the head of both lists; a portal that already has a node is fatal.
void AddPortalToNode(tree_portal_t *portal, tree_node_t *front, tree_node_t *back);
// Unlinks the portal from the node's side; a list without it is fatal.
void RemovePortalFromNode(tree_portal_t *portal, tree_node_t *node);
// True when the flood, clusters and areas may pass through the portal.
bool Portal_EntityFlood(const tree_portal_t *portal);
// The six outside portals between the head node and the outside node.
void BuildHeadnodePortals(bsp_tree_t *tree);
// Every portal of the tree.
void MakeTreePortals(bsp_tree_t *tree);

// Entity flood.
// True when the map is closed; false when it leaks or no entity is in an open leaf.
bool FloodEntities(bsp_tree_t *tree);
// True when the last FloodEntities met a "_skybox" entity.
bool FloodFoundSkybox();
// Makes every leaf no flood reached opaque.
void FillOutside(tree_node_t *headnode);

// Clusters, portal file and areas (areas.cpp, portal_file.cpp).
void NumberClusters(bsp_tree_t *tree);
// Writes "%s.prt" of the output base name; an open failure is fatal "Error opening %s".
void WritePortalFile(bsp_tree_t *tree);
// Text of one coordinate as the portal file writes it ("%i " near an integer, else "%f ").
void FormatPortalNumber(char out[64], vec_t value);
void FloodAreas(bsp_tree_t *tree);
void FloodAreaFromLeaf(tree_node_t *leaf);

// Leak file: the path from the outside node back to an entity, as "%s.lin" and a "polyline" node;
// null (and no file) when no flood reached the outside node.
xmlNodePtr LeakFile(bsp_tree_t *tree);
