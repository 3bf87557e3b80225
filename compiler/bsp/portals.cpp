// Tree portals (the outside box, cutting and splitting node portals), the entity flood and the outside fill.
#include "compiler/bsp/portals.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "compiler/bsp/brushes.h"
#include "compiler/bsp/draw_surfaces.h"
#include "compiler/bsp/planes.h"
#include "compiler/core/common_lib.h"
#include "compiler/core/entities.h"
#include "compiler/core/output.h"
#include "compiler/core/winding.h"

// Joins the leaves of the tree with portals, then uses them to find which leaves lie outside the
// map. MakeTreePortals boxes the tree with six portals to an outside node and works downwards:
// each node gets a new portal on its own plane and hands its portals on to its children, so in the
// end they hang on leaves and the outside node. FloodEntities then spreads from entity origins
// through these lists and marks the leaves it reaches as occupied. FillOutside relies on those
// marks and turns the unreached open leaves opaque.
int c_tinyportals, c_badportals;
int c_floodedleafs;
int c_outside, c_inside, c_solid;

static bool floodFoundSkybox;

static bool IsLeaf(const tree_node_t *node)
{
    return node->planenum == -1;
}

// Side of the portal the node is on, -1 when it is on neither.
static int PortalSide(const tree_portal_t *portal, const tree_node_t *node)
{
    if (portal->nodes[0] == node)
        return 0;
    if (portal->nodes[1] == node)
        return 1;
    return -1;
}

tree_portal_t *NewPortal()
{
    tree_portal_t *p = static_cast<tree_portal_t *>(safe_malloc(sizeof(tree_portal_t)));
    // AddPortalToNode accepts only a portal whose two node pointers are null, so the record must
    // start cleared.
    memset(p, 0, sizeof(*p));
    return p;
}

// Frees the winding with the record but does not unlink it. The portal must already be out of both
// nodes' lists, or they would keep a dangling pointer.
void ReleasePortal(tree_portal_t *portal)
{
    if (portal->winding)
        FreeWinding(portal->winding);
    free(portal);
}

// Puts the portal at the head of the node's list on the given side.
static void LinkPortal(tree_portal_t *portal, int side, tree_node_t *node)
{
    portal->nodes[side] = node;
    portal->prev[side] = nullptr;
    portal->next[side] = node->portals;
    // The old head may name this node on its other side, so its own side is looked up before its
    // back link is set.
    if (node->portals)
        node->portals->prev[PortalSide(node->portals, node)] = portal;
    node->portals = portal;
}

void AddPortalToNode(tree_portal_t *portal, tree_node_t *front, tree_node_t *back)
{
    if (portal->nodes[0] || portal->nodes[1])
        FatalError("AddPortalToNode: allready included");
    LinkPortal(portal, 0, front);
    LinkPortal(portal, 1, back);
}

void RemovePortalFromNode(tree_portal_t *portal, tree_node_t *node)
{
    // a portal that does not name the node is in none of its lists; the back links keep the walk
    // short on nodes with long lists (the outside node)
    int side = PortalSide(portal, node);
    if (side < 0)
        FatalError("RemovePortalFromNode: portal not in leaf");
    tree_portal_t *before = portal->prev[side];
    tree_portal_t *after = portal->next[side];
    if (before)
    {
        // A neighbour in this list can hold the node on the opposite side from this portal, so its
        // links are indexed by its own side.
        int s = PortalSide(before, node);
        if (s < 0)
            FatalError("RemovePortalFromNode: portal not bounding leaf");
        before->next[s] = after;
    }
    else
    {
        // Without a predecessor the portal has to be the head of the list; anything else means the
        // links are corrupt.
        if (node->portals != portal)
            FatalError("RemovePortalFromNode: portal not in leaf");
        node->portals = after;
    }
    if (after)
    {
        int s = PortalSide(after, node);
        if (s < 0)
            FatalError("RemovePortalFromNode: portal not bounding leaf");
        after->prev[s] = before;
    }
    // Clearing the side lets AddPortalToNode take the portal again, as SplitNodePortals does after
    // removing it from both nodes.
    portal->next[side] = nullptr;
    portal->prev[side] = nullptr;
    portal->nodes[side] = nullptr;
}

// Tells whether a portal between two leaves can be passed. The six outside box portals have no
// onnode, so they are refused before the leaf test. The entity flood in FloodLeafDistances does
// not ask this function: it goes through every linked portal and stops only at opaque or occupied
// nodes.
bool Portal_EntityFlood(const tree_portal_t *portal)
{
    if (!portal->onnode)
        return false;
    if (!IsLeaf(portal->nodes[0]) || !IsLeaf(portal->nodes[1]))
        FatalError("Portal_EntityFlood: not a leaf");
    if (portal->compileFlags & C_ANTIPORTAL)
        return false;
    if (portal->nodes[0]->opaque || portal->nodes[1]->opaque)
        return false;
    return true;
}

void BuildHeadnodePortals(bsp_tree_t *tree)
{
    vec3_t bounds[2];
    for (int i = 0; i < 3; i++)
    {
        bounds[0][i] = tree->mins[i] - HEADNODE_PORTAL_GROWTH;
        bounds[1][i] = tree->maxs[i] + HEADNODE_PORTAL_GROWTH;
        if (bounds[0][i] >= bounds[1][i])
            FatalError("Backwards tree volume");
    }

    tree_node_t *outside = &tree->outside_node;
    // The outside node poses as a leaf that is not opaque, so the entity flood can enter it and
    // thereby show a leak.
    outside->planenum = -1;
    outside->brushlist = nullptr;
    outside->portals = nullptr;
    outside->opaque = false;

    tree_portal_t *portals[6];
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 2; j++)
        {
            tree_portal_t *p = NewPortal();
            map_plane_t *pl = &p->plane;
            Vec3Clear(pl->normal);
            // All six planes face inwards, which matches the head node being linked as the front
            // side. For an upper bound of 100 the normal is -1 and the distance -100, so smaller
            // coordinates are in front.
            if (j)
            {
                pl->normal[i] = -1;
                pl->dist = -bounds[j][i];
            }
            else
            {
                pl->normal[i] = 1;
                pl->dist = bounds[j][i];
            }
            pl->type = i;
            pl->hashChain = -1;
            p->winding = BaseWindingForPlane(pl->normal, pl->dist);
            AddPortalToNode(p, tree->headnode, outside);
            portals[j * 3 + i] = p;
        }

    // Each winding starts as a huge polygon on its plane and is cut down to a box face by the
    // other five planes. Its own plane is left out because the winding lies in it.
    for (int i = 0; i < 6; i++)
        for (int j = 0; j < 6; j++)
            if (j != i && portals[i]->winding)
                ClipWinding(&portals[i]->winding, portals[j]->plane.normal, portals[j]->plane.dist,
                            PORTAL_CLIP_EPSILON);
}

// The node's plane cut by every plane above it; null when nothing remains.
static winding_t *NodeBaseWinding(const tree_node_t *node)
{
    const map_plane_t *plane = &mapplanes[node->planenum];
    winding_t *w = BaseWindingForPlane(plane->normal, plane->dist);
    const tree_node_t *child = node;
    // The child trails one step behind the walk, so comparing it with children[0] tells which side
    // of the ancestor the node is on. The back side is kept by clipping with the flipped plane.
    for (const tree_node_t *n = node->parent; n && w; child = n, n = n->parent)
    {
        const map_plane_t *np = &mapplanes[n->planenum];
        if (n->children[0] == child)
            ClipWinding(&w, np->normal, np->dist, PORTAL_SPLIT_EPSILON);
        else
        {
            vec3_t normal;
            Vec3Negate(np->normal, normal);
            ClipWinding(&w, normal, -np->dist, PORTAL_SPLIT_EPSILON);
        }
    }
    return w;
}

static void CutNodePortals_r(tree_node_t *node)
{
    winding_t *w = NodeBaseWinding(node);
    // The planes above bound the node only inside the tree; clipping by its current portals also
    // confines the winding to the outside box.
    for (tree_portal_t *p = node->portals; p && w;)
    {
        int side = PortalSide(p, node);
        if (side < 0)
            FatalError("CutNodePortals_r: mislinked portal");
        if (side == 0)
            ClipWinding(&w, p->plane.normal, p->plane.dist, PORTAL_CLIP_EPSILON);
        else
        {
            vec3_t normal;
            Vec3Negate(p->plane.normal, normal);
            ClipWinding(&w, normal, -p->plane.dist, PORTAL_CLIP_EPSILON);
        }
        p = p->next[side];
    }
    if (!w)
        return;
    // A tiny winding yields no portal, so the two children are not joined across this plane.
    if (IsWindingTiny(w))
    {
        c_tinyportals++;
        FreeWinding(w);
        return;
    }
    tree_portal_t *np = NewPortal();
    np->plane = mapplanes[node->planenum];
    // Marks the portal as made by a tree node, which Portal_EntityFlood requires before it lets
    // anything through.
    np->onnode = node;
    np->winding = w;
    np->compileFlags = node->compileFlags;
    AddPortalToNode(np, node->children[0], node->children[1]);
}

// Drops a tiny split piece, counting it on the child and on the node across the portal.
static void DropTinyPiece(winding_t **piece, tree_node_t *child, tree_node_t *other)
{
    if (!*piece || !IsWindingTiny(*piece))
        return;
    tree_node_t *counted[2] = {child, other};
    for (tree_node_t *n : counted)
    {
        // The first dropped piece supplies the reference point, and later ones only raise the
        // count. BuildTreePortals prints both when a node turns out to have no volume.
        if (!n->tinyportals)
            Vec3Copy((*piece)->p[0], n->referencepoint);
        n->tinyportals++;
    }
    FreeWinding(*piece);
    *piece = nullptr;
    c_tinyportals++;
}

// Links the portal between the child and the other node, keeping the orientation of the split node.
static void LinkSplitPortal(tree_portal_t *p, int side, tree_node_t *child, tree_node_t *other)
{
    // The other node keeps the side it had, so the portal's plane still faces nodes[0] and needs
    // no flipping.
    if (side == 0)
        AddPortalToNode(p, child, other);
    else
        AddPortalToNode(p, other, child);
}

static void SplitNodePortals(tree_node_t *node)
{
    const map_plane_t *plane = &mapplanes[node->planenum];
    tree_node_t *f = node->children[0];
    tree_node_t *b = node->children[1];

    tree_portal_t *next;
    for (tree_portal_t *p = node->portals; p; p = next)
    {
        int side = PortalSide(p, node);
        if (side < 0)
            FatalError("SplitNodePortals: mislinked portal");
        // The successor and the node across must be read now, because the removals below clear the
        // links and node pointers.
        next = p->next[side];
        tree_node_t *other = p->nodes[!side];
        RemovePortalFromNode(p, p->nodes[0]);
        RemovePortalFromNode(p, p->nodes[1]);

        winding_t *front, *back;
        SplitWindingByPlane(p->winding, plane->normal, plane->dist, PORTAL_SPLIT_EPSILON, &front, &back);
        DropTinyPiece(&front, f, other);
        DropTinyPiece(&back, b, other);

        if (!front && !back)
        {
            ReleasePortal(p);
            continue;
        }
        // With one piece left, the portal keeps its original winding and the piece is thrown away.
        // A sliver dropped as tiny therefore does not shave the portal.
        if (!front)
        {
            FreeWinding(back);
            LinkSplitPortal(p, side, b, other);
            continue;
        }
        if (!back)
        {
            FreeWinding(front);
            LinkSplitPortal(p, side, f, other);
            continue;
        }
        // The copy takes over the plane, onnode and compile flags. Its node pointers and links are
        // null because the portal was just removed from both lists, which is what AddPortalToNode
        // demands.
        tree_portal_t *copy = NewPortal();
        *copy = *p;
        // Each portal must get its own piece: the struct copy left both pointing at one winding,
        // which would be freed twice.
        copy->winding = back;
        FreeWinding(p->winding);
        p->winding = front;
        LinkSplitPortal(p, side, f, other);
        LinkSplitPortal(copy, side, b, other);
    }
    node->portals = nullptr;
}

// Bounds come only from the windings of the node's portals, so the parent must have handed out all
// of its portals first.
static void ComputeNodeBounds(tree_node_t *node)
{
    BoundsReset(node->mins, node->maxs);
    for (tree_portal_t *p = node->portals; p;)
    {
        int side = PortalSide(p, node);
        for (int i = 0; p->winding && i < p->winding->numpoints; i++)
            BoundsInclude(p->winding->p[i], node->mins, node->maxs);
        p = p->next[side < 0 ? 0 : side];
    }
}

static void BuildTreePortals(tree_node_t *node)
{
    ComputeNodeBounds(node);
    if (node->mins[0] >= node->maxs[0])
    {
        LevelPrintf(PRINT_INFO, "WARNING: node without a volume\n");
        LevelPrintf(PRINT_INFO, "node has %d tiny portals\n", node->tinyportals);
        LevelPrintf(PRINT_INFO, "node reference point %1.2f %1.2f %1.2f\n", node->referencepoint[0],
                    node->referencepoint[1], node->referencepoint[2]);
    }
    for (int i = 0; i < 3; i++)
        if (node->mins[i] < -MAX_WORLD_COORD || node->maxs[i] > MAX_WORLD_COORD)
        {
            if (node->portals && node->portals->winding)
                ReportWindingProblem("WARNING: Node With Unbounded Volume", node->portals->winding->p,
                                     node->portals->winding->numpoints, false);
            // One report per node is enough, even when several axes are out of range.
            break;
        }
    if (IsLeaf(node))
        return;
    // The cut must come first, since it clips against the node's portals and the split then
    // empties that list. Both must finish before the children are visited, as their bounds and
    // cuts depend on the portals they receive here.
    CutNodePortals_r(node);
    SplitNodePortals(node);
    BuildTreePortals(node->children[0]);
    BuildTreePortals(node->children[1]);
}

void MakeTreePortals(bsp_tree_t *tree)
{
    LevelPrintf(PRINT_VERBOSE, "--- MakeTreePortals ---\n");
    c_tinyportals = 0;
    c_badportals = 0;
    BuildHeadnodePortals(tree);
    BuildTreePortals(tree->headnode);
    LevelPrintf(PRINT_VERBOSE, "%9d tiny portals\n", c_tinyportals);
    LevelPrintf(PRINT_VERBOSE, "%9d bad portals\n", c_badportals);
}

// Enters a node of the flood: false when it stops there.
static bool EnterFloodNode(tree_node_t *node, int distance, bool skybox)
{
    // The mark is set before the stop test, so opaque and already occupied leaves touched by a
    // sky-box flood carry it too, although the flood goes no further.
    if (skybox)
        node->skybox = true;
    if (node->occupied || node->opaque)
        return false;
    c_floodedleafs++;
    // Distances start at 1, because 0 means not reached.
    node->occupied = distance;
    return true;
}

// Depth first through every portal, in list order; an explicit stack keeps deep floods off the
// thread stack while giving the same distances as the recursive walk.
static void FloodLeafDistances(tree_node_t *node, int distance, bool skybox)
{
    struct frame_t
    {
        tree_node_t *node;
        tree_portal_t *next;
    };
    if (!EnterFloodNode(node, distance, skybox))
        return;
    std::vector<frame_t> stack;
    stack.push_back({node, node->portals});
    while (!stack.empty())
    {
        // The reference is valid only until the push below, which may move the stack's storage.
        // The frame's next portal is therefore stored before that.
        frame_t &top = stack.back();
        tree_portal_t *p = top.next;
        if (!p)
        {
            stack.pop_back();
            continue;
        }
        int side = PortalSide(p, top.node);
        top.next = p->next[side];
        tree_node_t *other = p->nodes[!side];
        // Distances follow the depth-first path and need not be the shortest. If A touches B and
        // then C, and B also touches C, then A is 1, B is 2 and C becomes 3.
        int d = top.node->occupied + 1;
        if (EnterFloodNode(other, d, skybox))
            stack.push_back({other, other->portals});
    }
}

// False when the point lies in an opaque leaf.
static bool PlaceEntityInLeaf(tree_node_t *headnode, const vec3_t point, map_entity_t *entity, bool skybox)
{
    tree_node_t *node = headnode;
    while (!IsLeaf(node))
    {
        const map_plane_t *plane = &mapplanes[node->planenum];
        vec_t d = Vec3Dot(point, plane->normal) - plane->dist;
        // A point exactly on the plane goes to the front child.
        node = d >= 0 ? node->children[0] : node->children[1];
    }
    if (node->opaque)
        return false;
    node->occupant = entity;
    node->skybox = skybox;
    // When an earlier flood already reached this leaf, the call returns at once, and the entity
    // still counts as placed.
    FloodLeafDistances(node, 1, skybox);
    return true;
}

// Up to count numbers separated by blanks, as "%f %f %f" reads them; returns how many were read.
static int ScanFloats(const char *text, float *out, int count)
{
    int n = 0;
    const char *end = text + strlen(text);
    while (n < count)
    {
        while (text < end && (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r'))
            text++;
        // from_chars does not accept a leading plus sign, so it is skipped by hand.
        if (text < end && *text == '+')
            text++;
        float v;
        auto [stop, ec] = std::from_chars(text, end, v);
        // The remaining outputs are left untouched, so callers can preset defaults: "2 x" stores 2
        // and returns 1.
        if (ec != std::errc())
            break;
        out[n++] = v;
        text = stop;
    }
    return n;
}

// The sky-box entity's transform: scale and rotate about its origin, moved to the world origin.
static void SetSkyboxTransform(const map_entity_t *e, const vec3_t origin)
{
    vec3_t scale = {64, 64, 64};
    const char *value = EntityKeyValue(e, "_scale");
    if (value[0])
    {
        int n = ScanFloats(value, scale, 3);
        // A single number scales all axes alike: "16" gives 16 16 16, while "16 32" leaves the
        // third at its default, 16 32 64.
        if (n == 1)
            scale[1] = scale[2] = scale[0];
    }
    vec3_t angles = {0, 0, EntityKeyFloat(e, "angle")};
    value = EntityKeyValue(e, "angles");
    // Values read here replace the one from "angle", component by component. "10 20 30" ends up as
    // {30, 10, 20}, while a lone "10" sets only the second component and keeps "angle" in the
    // third.
    if (value[0])
    {
        float read[3];
        int n = ScanFloats(value, read, 3);
        // "angles" is read into the second, third and first components in that order
        if (n > 0)
            angles[1] = read[0];
        if (n > 1)
            angles[2] = read[1];
        if (n > 2)
            angles[0] = read[2];
    }
    vec3_t offset;
    Vec3Negate(origin, offset);
    Matrix4Identity(skyboxTransform);
    Matrix4PivotTransform(skyboxTransform, offset, angles, ROTATION_XYZ, scale, origin);
}

bool FloodEntities(bsp_tree_t *tree)
{
    LevelPrintf(PRINT_VERBOSE, "--- FloodEntities ---\n");
    tree->outside_node.occupied = 0;
    c_floodedleafs = 0;
    floodFoundSkybox = false;
    bool inside = false;
    bool tripped = false;
    static const vec3_t zero = {0, 0, 0};

    // Entity 0 is the world itself and has no place to flood from.
    for (int i = 1; i < numEntities; i++)
    {
        map_entity_t *e = &entities[i];
        vec3_t origin;
        EntityKeyVector(e, "origin", origin);
        // An origin at or very near zero is treated as no position, so such an entity neither
        // floods nor counts as leaked.
        if (VectorsNearlyEqual(origin, zero))
            continue;

        bool skybox = false;
        if (!StrCaseCompare(EntityKeyValue(e, "classname"), "_skybox"))
        {
            skybox = true;
            floodFoundSkybox = true;
            SetSkyboxTransform(e, origin);
        }

        // Lifts the test point off a floor the entity stands on exactly. The sky-box transform
        // above has already used the unraised origin.
        origin[2] += 1.0f;
        bool placed = PlaceEntityInLeaf(tree->headnode, origin, e, skybox);
        if (placed)
            inside = true;
        // Only the first entity that lies in an opaque leaf or is followed by a reached outside
        // node is reported. The loop goes on so that the remaining entities still flood and a
        // later sky-box entity is still found.
        if ((!placed || tree->outside_node.occupied) && !tripped)
        {
            tripped = true;
            ReportBrushProblem("Entity leaked", e->mapEntityNum, 0, false);
        }
    }

    LevelPrintf(PRINT_VERBOSE, "%9d flooded leafs\n", c_floodedleafs);
    if (!inside)
    {
        LevelPrintf(PRINT_VERBOSE, "no entities in open -- no filling\n");
        return false;
    }
    // The outside node was set to 0 at the start, so any other value means a flood crossed the
    // outside box. Inside and outside are then connected, and false tells the caller not to fill.
    if (tree->outside_node.occupied)
    {
        LevelPrintf(PRINT_VERBOSE, "entity reached from outside -- no filling\n");
        return false;
    }
    return true;
}

bool FloodFoundSkybox()
{
    return floodFoundSkybox;
}

static void FillOutsideLeaves(tree_node_t *node)
{
    if (!IsLeaf(node))
    {
        FillOutsideLeaves(node->children[0]);
        FillOutsideLeaves(node->children[1]);
        return;
    }
    // Occupied leaves are never opaque at this point of the flood's result, since EnterFloodNode
    // refuses opaque ones, so each leaf falls under one count.
    if (node->occupied)
        c_inside++;
    else if (node->opaque)
        c_solid++;
    else
    {
        // Once opaque, the leaf makes Portal_EntityFlood refuse all of its portals.
        node->opaque = true;
        c_outside++;
    }
}

// Needs the occupied marks of a FloodEntities call that returned true. Without them every open
// leaf would count as outside and be closed.
void FillOutside(tree_node_t *headnode)
{
    c_outside = 0;
    c_inside = 0;
    c_solid = 0;
    LevelPrintf(PRINT_VERBOSE, "--- FillOutside ---\n");
    FillOutsideLeaves(headnode);
    LevelPrintf(PRINT_VERBOSE, "%9d solid leafs\n", c_solid);
    LevelPrintf(PRINT_INFO, "%9d leafs filled\n", c_outside);
    LevelPrintf(PRINT_VERBOSE, "%9d inside leafs\n", c_inside);
}
